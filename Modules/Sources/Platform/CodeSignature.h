#pragma once
// Stands in for the platform's code-signing checks of a sending process. On
// Linux a request arrives over a Unix socket; its "audit token" is the peer's
// credentials (SO_PEERCRED), and the "code requirement" of the file-manager
// helper is the identity (device and inode) of the installed helper program.
// A check therefore proves "same user, running this helper file" — not a
// cryptographic signature.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

struct AuditToken {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct CodeRequirement {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace CodeSignature {

// The peer credentials of a connected Unix socket; none when unavailable.
std::optional<AuditToken> peerToken(int socketFd);

// The requirement a program file sets: none when the file is missing, is not a
// regular executable file, or is writable by group or others (anyone could
// then make it say anything).
std::optional<CodeRequirement> designatedRequirement(const std::filesystem::path& codeAt);

// True when the process runs as this user and executes exactly the required
// file, and that file is still in place unchanged.
bool process(const AuditToken& token, const CodeRequirement& requirement);

// The executable's file name of the process, for log records.
std::optional<std::string> identifier(const AuditToken& token);

}  // namespace CodeSignature
}  // namespace Platform
