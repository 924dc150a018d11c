/*
 * Drives the password attempt counter with a scripted resolver that logs each request and gives
 * the same answer every time. The tests wait on the two ways to ask, one that hands back a cancel
 * as nothing and one that throws on it, and then read the log. Both ways draw on one count of
 * twenty, and once it is used up the next call throws before the resolver is reached.
 */
#include "Core/ArchiveError.h"
#include "Core/Engine/ArchivePassword.h"

#include "CoroWait.h"

#include <gtest/gtest.h>

#include <vector>

using Core::ArchiveError;
using Core::ArchivePasswordAttempts;
using Core::ArchivePasswordRequest;
using TestSupport::wait;

namespace {

// Records every request and answers with `answer`.
struct RecordingResolver {
    std::vector<ArchivePasswordRequest> requests;
    std::optional<std::string> answer;

    Core::ArchivePasswordResolver resolver() {
        // Captures this, so the recorder has to outlive the attempts objects that hold the
        // resolver.
        return [this](ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
            requests.push_back(request);
            co_return std::optional<std::string>(answer);  // a copy: co_return moves from lvalues
        };
    }
};

}  // namespace

TEST(ArchivePasswordAttempts, AsksTwentyTimesThenFailsWithoutAsking) {
    RecordingResolver recorder{{}, std::string("wrong")};
    ArchivePasswordAttempts attempts("/data/secret files/photos.7z", recorder.resolver());
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(wait(attempts.nextIfOffered()), std::optional<std::string>("wrong"));
    ASSERT_EQ(recorder.requests.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(recorder.requests[i].attempt, i + 1);
        EXPECT_EQ(recorder.requests[i].url, "/data/secret files/photos.7z");
        EXPECT_EQ(recorder.requests[i].message, std::nullopt);
    }
    try {
        wait(attempts.next());
        FAIL() << "a 21st attempt was allowed";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::extractionFailed);
        EXPECT_STREQ(e.what(), "Could not decrypt photos.7z after 20 attempts. The password may be wrong, or the archive may be damaged.");
    }
    // Still twenty: the limit is checked before the resolver is called, so the user sees no
    // further question.
    EXPECT_EQ(recorder.requests.size(), 20u);
}

TEST(ArchivePasswordAttempts, EmptyTextIsAPasswordAndNothingIsACancel) {
    RecordingResolver empty{{}, std::string()};
    ArchivePasswordAttempts offered("/a.zip", empty.resolver());
    EXPECT_EQ(wait(offered.nextIfOffered()), std::optional<std::string>(""));
    EXPECT_EQ(wait(offered.next()), "");

    RecordingResolver declining{{}, std::nullopt};
    ArchivePasswordAttempts cancelled("/a.zip", declining.resolver());
    EXPECT_EQ(wait(cancelled.nextIfOffered()), std::nullopt);  // accepted where a cancel is allowed
    // A fresh object with its own count, so the cancelled question below is its number 1.
    ArchivePasswordAttempts strict("/a.zip", declining.resolver());
    try {
        wait(strict.next());
        FAIL() << "a cancel was taken for a password";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::passwordCancelled);
        EXPECT_STREQ(e.what(), "Password entry was cancelled.");
    }
    EXPECT_EQ(strict.attempt(), 1);
}
