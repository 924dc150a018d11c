/*
 * Records how each app URL that arrives over the request channel was vouched for, and later turns
 * those records into one yes or no per open request. The observer sorts matching arguments by
 * their peer: the senders object notes the URL, and failing trust there, it goes to the foreign
 * list or, with a valid token, to the approved list. The later query takes entries back out of the
 * same lists, so noting has to come before asking. Both sides share one static state without a
 * lock.
 */
#include "Core/UrlHandling/FinderRequestSenders.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Core/Sandbox/TrustedSenders.h"
#include "Core/UrlHandling/UrlParser.h"
#include "FinderMenu/FinderRequestAuth.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "url");

namespace {

struct State {
    std::optional<fs::path> helper;
    std::unique_ptr<Core::TrustedSenders> senders;
    // Our own program: a later launch relaying its arguments.
    std::optional<Platform::CodeRequirement> relay;
    // Set before the look, so a failed look is not tried again and isRelay() keeps answering no
    // until the state is reset.
    bool relayLooked = false;
    std::vector<std::string> appGroupApprovedURLs;
    // URLs whose peer was some other program: no token may pass them.
    std::vector<std::string> foreignURLs;
};

State& state() {
    static State s;
    return s;
}

// The helper path is read only when the object is first built; a later change of it needs the
// object dropped too, as resetForTesting() does.
Core::TrustedSenders& senders() {
    State& s = state();
    if (!s.senders)
        s.senders = std::make_unique<Core::TrustedSenders>(
            Core::TrustedSenders::requirementsForHelper(s.helper.value_or(FinderRequestSenders::helperProgram())));
    return *s.senders;
}

bool isRelay(const Platform::AuditToken& peer) {
    State& s = state();
    if (!s.relayLooked) {
        s.relayLooked = true;
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) s.relay = Platform::CodeSignature::designatedRequirement(self);
    }
    return s.relay && Platform::CodeSignature::process(peer, *s.relay);
}

FinderMenu::Date now() { return std::chrono::system_clock::now(); }

// Takes out a single entry, so a URL noted twice can be answered for twice.
bool takeFirst(std::vector<std::string>& list, const std::string& url) {
    const auto found = std::find(list.begin(), list.end(), url);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

}  // namespace

fs::path FinderRequestSenders::helperProgram() {
    // With the program in /opt/z/bin this gives /opt/z/libexec/zolvane/zolvane-fm-helper.
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    return bin.parent_path() / "libexec" / "zolvane" / "zolvane-fm-helper";
}

void FinderRequestSenders::resetForTesting(std::optional<fs::path> helper) {
    state() = State{};
    state().helper = std::move(helper);
}

void FinderRequestSenders::install(RequestChannel::Server& server) {
    server.addObserver([](const RequestChannel::Message& message, const RequestChannel::Server::Peer& peer) {
        // The colon keeps out an argument whose scheme merely begins with the same letters.
        const std::string prefix = UrlParser::appScheme() + ":";
        for (const std::string& arg : message.args)
            if (arg.starts_with(prefix)) noteSender(arg, peer);
    });
    log.info("Checking who sends get-url events", {{"installed", "true"}});
}

void FinderRequestSenders::noteSender(const std::string& url, const RequestChannel::Server::Peer& peer) {
    const bool trusted = senders().note(url, peer);
    std::string name = "unknown or gone";
    if (peer) {
        if (auto identifier = Platform::CodeSignature::identifier(*peer)) name = *identifier;
    }
    if (trusted) {
        log.info("Url from the Finder extension", {{"sender", name}});
        return;
    }
    // The token is not touched here; consumeAppGroupApproval() uses it up when it meets the
    // foreign entry. A missing peer skips this branch and has to show a token.
    if (peer && !isRelay(*peer)) {
        state().foreignURLs.push_back(url);
        log.warning("Url from another sender", {{"sender", name}});
        return;
    }
    // This spends the one-shot token, so the approval must be kept in the list for the query that
    // follows.
    if (FinderMenu::FinderRequestAuth::consumeIfValid(url, now())) {
        state().appGroupApprovedURLs.push_back(url);
        log.info("Url verified via App Group request token", {{"sender", name}});
    } else {
        log.warning("Url from another sender", {{"sender", name}});
    }
}

bool FinderRequestSenders::consumeAppGroupApproval(const std::string& url) {
    State& s = state();
    if (takeFirst(s.appGroupApprovedURLs, url)) return true;
    if (takeFirst(s.foreignURLs, url)) {
        // Used up, so that it cannot pass the same URL later.
        FinderMenu::FinderRequestAuth::consumeIfValid(url, now());
        return false;
    }
    // Reached by URLs in neither list, such as those of this launch's own arguments.
    return FinderMenu::FinderRequestAuth::consumeIfValid(url, now());
}

bool FinderRequestSenders::sentByFinderExtension(const std::vector<std::string>& firstOf) {
    if (firstOf.empty()) return false;
    const bool trusted = senders().sentByTrustedSender(firstOf);
    bool firstApproved = false;
    // No early exit, because the calls use up the records of the later URLs as well. If only the
    // second of three URLs has an approval, firstApproved stays false.
    for (size_t i = 0; i < firstOf.size(); ++i) {
        const bool approved = consumeAppGroupApproval(firstOf[i]);
        if (i == 0) firstApproved = approved;
    }
    return trusted || firstApproved;
}

}  // namespace Zolvane
