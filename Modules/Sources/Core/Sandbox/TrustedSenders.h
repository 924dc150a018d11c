#pragma once
// Remembers app URLs sent by the trusted file-manager helper so that each can
// be claimed exactly once when it is delivered.
#include "Platform/CodeSignature.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Core {

class TrustedSenders {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A noted URL that nobody claims does not stay forever.
    static constexpr std::chrono::seconds noteLifetime{30};
    static constexpr std::size_t maxNoted = 64;

    explicit TrustedSenders(std::vector<Platform::CodeRequirement> requirements, Clock clock = {});

    // The requirement list of the installed helper program; empty (and one
    // error record) when there is none to trust.
    static std::vector<Platform::CodeRequirement> requirementsForHelper(const std::filesystem::path& helper);

    bool note(const std::string& url, const std::optional<Platform::AuditToken>& sentBy);
    bool sentByTrustedSender(const std::string& url);
    bool sentByTrustedSender(const std::vector<std::string>& firstOf);

    std::vector<std::string> sent() const;

private:
    struct Noted {
        std::string url;
        std::chrono::steady_clock::time_point at;
    };
    void prune();

    std::vector<Platform::CodeRequirement> requirements_;
    Clock clock_;
    std::deque<Noted> sent_;
};

}  // namespace Core
