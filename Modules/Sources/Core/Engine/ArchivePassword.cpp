/*
 * Counts the password requests of one operation and hands each to the resolver; next() builds on
 * nextIfOffered(), so both draw on the same counter.
 */
#include "Core/Engine/ArchivePassword.h"

#include "Core/ArchiveError.h"

namespace Core {

ArchivePasswordAttempts::ArchivePasswordAttempts(std::filesystem::path url, ArchivePasswordResolver resolver)
    : url_(std::move(url)), resolver_(std::move(resolver)) {}

QCoro::Task<std::optional<std::string>> ArchivePasswordAttempts::nextIfOffered() {
    // Counted before asking, so request 20 still reaches the resolver and request 21 throws. A
    // cancelled request uses up a number too.
    ++attempt_;
    if (attempt_ > limit) {
        throw ArchiveError::extractionFailed("Could not decrypt " + url_.filename().string() + " after " +
                                             std::to_string(limit) +
                                             " attempts. The password may be wrong, or the archive may be damaged.");
    }
    ArchivePasswordRequest request{url_, attempt_, std::nullopt};
    auto answer = co_await resolver_(std::move(request));
    co_return answer;
}

QCoro::Task<std::string> ArchivePasswordAttempts::next() {
    auto answer = co_await nextIfOffered();
    if (!answer) throw ArchiveError::passwordCancelled();
    co_return std::move(*answer);
}

}  // namespace Core
