/*
 * Plays the user's part for the application's questions. A question is first recorded, then takes
 * the front of its script queue; without a script it ends as cancelled or parks a callback in its
 * held queue and suspends. The answer methods take the oldest callback and complete its reply,
 * which lets the suspended coroutine finish.
 */
#include "RecordingQuestions.h"

#include "Core/Async/ThreadRequest.h"

#include <QCoreApplication>

namespace AppTest {

namespace {
// Waits for the test to answer: the coroutine is parked on a Reply that
// answer*() completes.
template <typename Answer, typename Held>
QCoro::Task<std::optional<Answer>> hold(Held& held) {
    std::function<void(Core::Reply<Answer>)> park = [&held](Core::Reply<Answer> reply) {
        // std::function copies its target, so the reply sits behind a shared pointer and copies of
        // the callback complete the same one. The held queue is captured by reference and must
        // still exist when park runs.
        auto shared = std::make_shared<Core::Reply<Answer>>(std::move(reply));
        held.push_back([shared](Answer a) { shared->answer(std::move(a)); });
    };
    // The task is made outside the co_await: g++ 12 destroys the temporaries
    // of an awaited expression twice.
    auto asked = Core::ask<Answer>(QCoreApplication::instance(), std::move(park));
    std::optional<Answer> answer = co_await std::move(asked);
    co_return answer;
}
}  // namespace

QCoro::Task<int> RecordingQuestions::alert(Zolvane::AlertSpec spec) {
    alerts.push_back(spec);
    const int cancel = cancelIndex(spec);
    if (!alertAnswers.empty()) {
        const int a = alertAnswers.front();
        alertAnswers.pop_front();
        co_return a;
    }
    if (!holdUnscripted) co_return cancel;
    auto answer = co_await hold<int>(heldAlerts_);
    // No value means the wait ended without an answer, which counts as cancel.
    co_return answer.value_or(cancel);
}

QCoro::Task<std::optional<std::filesystem::path>> RecordingQuestions::chooseFolder(Zolvane::FolderChooserSpec spec) {
    folderChoosers.push_back(spec);
    if (!folderAnswers.empty()) {
        auto a = folderAnswers.front();
        folderAnswers.pop_front();
        co_return a;
    }
    if (!holdUnscripted) co_return std::nullopt;
    auto answer = co_await hold<std::optional<std::filesystem::path>>(heldFolders_);
    // Two optionals are nested: the outer is empty when no answer came, the inner when the test
    // chose no folder. Both end as nullopt.
    co_return answer.value_or(std::nullopt);
}

QCoro::Task<std::vector<std::filesystem::path>> RecordingQuestions::chooseFiles(Zolvane::FileChooserSpec spec) {
    fileChoosers.push_back(spec);
    if (!fileAnswers.empty()) {
        auto a = fileAnswers.front();
        fileAnswers.pop_front();
        co_return a;
    }
    if (!holdUnscripted) co_return std::vector<std::filesystem::path>{};
    auto answer = co_await hold<std::vector<std::filesystem::path>>(heldFiles_);
    co_return answer.value_or(std::vector<std::filesystem::path>{});
}

bool RecordingQuestions::answerAlert(int button) {
    if (heldAlerts_.empty()) return false;
    // Taken off the queue before the call, since the answer may lead the application to ask, and
    // hold, another question.
    auto f = std::move(heldAlerts_.front());
    heldAlerts_.pop_front();
    f(button);
    return true;
}

bool RecordingQuestions::answerFolder(std::optional<std::filesystem::path> folder) {
    if (heldFolders_.empty()) return false;
    auto f = std::move(heldFolders_.front());
    heldFolders_.pop_front();
    f(std::move(folder));
    return true;
}

bool RecordingQuestions::answerFiles(std::vector<std::filesystem::path> files) {
    if (heldFiles_.empty()) return false;
    auto f = std::move(heldFiles_.front());
    heldFiles_.pop_front();
    f(std::move(files));
    return true;
}

int RecordingQuestions::buttonIndex(const Zolvane::AlertSpec& spec, const QString& title) {
    for (size_t i = 0; i < spec.buttons.size(); ++i)
        if (spec.buttons[i].title == title) return static_cast<int>(i);
    return -1;
}

RecordingQuestions::Installed RecordingQuestions::install() {
    auto q = std::make_shared<RecordingQuestions>();
    Zolvane::Questions::setShared(q);
    // Built directly in the caller's variable, so the destructor that clears the shared factory
    // runs once. A discarded result would uninstall the factory at once.
    return Installed{q};
}

}  // namespace AppTest
