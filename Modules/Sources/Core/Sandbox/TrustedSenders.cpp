/*
 * Holds a short queue of URLs sent by a process that meets one of the code requirements, and lets
 * each entry be claimed once. A URL has to be noted before it is claimed, and expired entries are
 * dropped before either step. With no requirements nothing is noted, so every claim fails.
 */
#include "Core/Sandbox/TrustedSenders.h"

#include "lk/Logger.h"

namespace Core {

namespace {
const lk::Logger log("app.Zolvane", "sandbox");
}

TrustedSenders::TrustedSenders(std::vector<Platform::CodeRequirement> requirements, Clock clock)
    : requirements_(std::move(requirements)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::vector<Platform::CodeRequirement> TrustedSenders::requirementsForHelper(const std::filesystem::path& helper) {
    if (auto r = Platform::CodeSignature::designatedRequirement(helper)) return {*r};
    log.error("No Finder extension to trust \xE2\x80\x94 every Finder action will be refused", {{"file", helper.string()}});
    return {};
}

bool TrustedSenders::note(const std::string& url, const std::optional<Platform::AuditToken>& sentBy) {
    if (!sentBy) return false;
    for (const auto& requirement : requirements_) {
        if (Platform::CodeSignature::process(*sentBy, requirement)) {
            prune();
            if (sent_.size() >= maxNoted) sent_.pop_front();
            sent_.push_back({url, clock_()});
            return true;
        }
    }
    return false;
}

bool TrustedSenders::sentByTrustedSender(const std::string& url) {
    prune();
    for (auto it = sent_.begin(); it != sent_.end(); ++it) {
        if (it->url == url) {
            // Removes one entry only: a URL noted twice can be claimed twice.
            sent_.erase(it);
            return true;
        }
    }
    return false;
}

bool TrustedSenders::sentByTrustedSender(const std::vector<std::string>& firstOf) {
    bool first = false;
    for (std::size_t i = 0; i < firstOf.size(); ++i) {
        // Claims the whole list even after a miss, so no later URL stays claimable; an empty list
        // gives false.
        const bool claimed = sentByTrustedSender(firstOf[i]);
        if (i == 0) first = claimed;
    }
    return first;
}

std::vector<std::string> TrustedSenders::sent() const {
    std::vector<std::string> out;
    for (const auto& n : sent_) out.push_back(n.url);
    return out;
}

void TrustedSenders::prune() {
    // Entries are appended in time order, so the loop can stop at the first one still young
    // enough.
    const auto now = clock_();
    while (!sent_.empty() && now - sent_.front().at > noteLifetime) sent_.pop_front();
}

}  // namespace Core
