#pragma once
// Password requests. Engines never ask the user themselves: the caller hands
// down a resolver, and the engines count their requests with
// ArchivePasswordAttempts so that one archive is asked about at most 20 times
// per operation.
//
// A resolver answers with the password exactly as typed, or with nothing when
// the user cancelled. An empty text is a password, not a cancel. A resolver
// may be called from any thread; one that needs the GUI posts its question
// there (see Core/Async/ThreadRequest.h). A resolver written as a coroutine
// lambda keeps its captures inside the resolver object, so the resolver must
// outlive the request it is answering.
//
// Passwords are never logged or stored.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Core {

struct ArchivePasswordRequest {
    // The archive the password is for; askers show its file name.
    std::filesystem::path url;
    // 1 for the first request of an operation; above 1 an earlier answer was refused.
    int attempt = 1;
    // Text for the asker; every request of this system leaves it absent.
    std::optional<std::string> message;
};

using ArchivePasswordResolver = std::function<QCoro::Task<std::optional<std::string>>(ArchivePasswordRequest)>;

// One counter per engine operation (each listing or extraction), never
// shared between operations, so it needs no lock.
class ArchivePasswordAttempts {
public:
    static constexpr int limit = 20;

    ArchivePasswordAttempts(std::filesystem::path url, ArchivePasswordResolver resolver);

    // Asks for the next password; nothing means the user cancelled. Past the
    // 20th request it fails with ArchiveError::extractionFailed without asking.
    QCoro::Task<std::optional<std::string>> nextIfOffered();
    // The same, but a cancel fails with ArchiveError::passwordCancelled.
    QCoro::Task<std::string> next();

    int attempt() const { return attempt_; }
    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
    ArchivePasswordResolver resolver_;
    int attempt_ = 0;
};

}  // namespace Core
