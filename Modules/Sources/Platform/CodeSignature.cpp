/*
 * Identifies a socket peer by its kernel-reported credentials and the file it executes.
 * designatedRequirement() captures the device and inode of an installed program, and process()
 * later compares them with the running executable and with the file now at that path. Failed
 * lookups give no value or false.
 */
#include "Platform/CodeSignature.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace Platform::CodeSignature {

namespace {
std::string procExe(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

bool trustworthyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_mode & S_IXUSR) != 0;
}
}  // namespace

std::optional<AuditToken> peerToken(int socketFd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return AuditToken{cred.pid, cred.uid, cred.gid};
}

std::optional<CodeRequirement> designatedRequirement(const std::filesystem::path& codeAt) {
    struct stat st {};
    if (::stat(codeAt.c_str(), &st) != 0 || !trustworthyFile(st)) return std::nullopt;
    return CodeRequirement{codeAt, st.st_dev, st.st_ino};
}

bool process(const AuditToken& token, const CodeRequirement& requirement) {
    if (token.pid <= 0 || token.uid != ::getuid()) return false;
    struct stat running {};
    // stat follows the /proc link to the file really being executed, even if its old path now
    // holds another one.
    if (::stat(procExe(token.pid).c_str(), &running) != 0) return false;
    if (running.st_dev != requirement.device || running.st_ino != requirement.inode) return false;
    // The installed file must still be the one the requirement was made from:
    // a replaced helper is no longer trusted, even while an old copy runs.
    struct stat installed {};
    if (::stat(requirement.path.c_str(), &installed) != 0 || !trustworthyFile(installed)) return false;
    return installed.st_dev == requirement.device && installed.st_ino == requirement.inode;
}

std::optional<std::string> identifier(const AuditToken& token) {
    if (token.pid <= 0) return std::nullopt;
    std::error_code ec;
    // The error_code form turns a process that has already exited into an empty result instead of
    // an exception.
    auto target = std::filesystem::read_symlink(procExe(token.pid), ec);
    if (ec) return std::nullopt;
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    // Linux appends this suffix once the executable is unlinked: "helper (deleted)" is cut from 16
    // to 6 characters, "helper".
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace Platform::CodeSignature
