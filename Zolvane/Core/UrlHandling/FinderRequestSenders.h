#pragma once
// Who sent an app URL. The application carries out an app-URL action only
// when the file-manager helper sent it: the request channel's peer runs the
// installed helper program (same user, that file: Core::TrustedSenders), or a
// one-shot token for that exact URL was recorded within the last 30 seconds.
//
// Tokens stand in where there is no peer to check: the URLs of a launch's own
// arguments, and those a later launch of this same program relays. A URL
// from any other program is refused even when a token for it exists (the
// token is used up): a token is only as good as "some process of this user
// wrote a file", the peer's program file says more.
//
// Order for one request: the channel's observer notes the sender of each
// app-URL argument before the message is delivered; routing then parses the
// first URL and asks sentByFinderExtension() with all URLs of the request.
// GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Platform/CodeSignature.h"

namespace Zolvane {

class FinderRequestSenders {
public:
    FinderRequestSenders() = delete;

    // Notes the sender of every app-URL argument of each message the server
    // takes, before the message is delivered.
    static void install(RequestChannel::Server& server);

    // Whether the first URL of one open request came from the helper; every
    // URL's note, approval and token is used up either way. An empty list
    // answers no.
    static bool sentByFinderExtension(const std::vector<std::string>& firstOf);

    // <prefix>/libexec/zolvane/zolvane-fm-helper, <prefix> being the folder
    // above the running program's bin/.
    static std::filesystem::path helperProgram();

    // Forgets everything noted and trusts `helper` (helperProgram() when
    // none) from now on (tests).
    static void resetForTesting(std::optional<std::filesystem::path> helper = std::nullopt);

private:
    static void noteSender(const std::string& url, const RequestChannel::Server::Peer& peer);
    static bool consumeAppGroupApproval(const std::string& url);
};

}  // namespace Zolvane
