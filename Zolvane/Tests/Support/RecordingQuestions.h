#pragma once
// A question factory for tests: records every question the application asks
// and answers it from a script, without showing anything. A question with no
// scripted answer is answered as if its window were closed (cancel / none),
// unless holdUnscripted is set: then it waits until the test answers it with
// answerAlert / answerFolder / answerFiles (let the event loop run once after
// the question is asked, e.g. TestSupport::spin(), before answering).
#include "Core/Questions/Questions.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace AppTest {

class RecordingQuestions : public Zolvane::Questions {
public:
    QCoro::Task<int> alert(Zolvane::AlertSpec spec) override;
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(Zolvane::FolderChooserSpec spec) override;
    QCoro::Task<std::vector<std::filesystem::path>> chooseFiles(Zolvane::FileChooserSpec spec) override;

    // Scripted answers, used in order.
    std::deque<int> alertAnswers;
    std::deque<std::optional<std::filesystem::path>> folderAnswers;
    std::deque<std::vector<std::filesystem::path>> fileAnswers;
    bool holdUnscripted = false;

    // What was asked, in order.
    std::vector<Zolvane::AlertSpec> alerts;
    std::vector<Zolvane::FolderChooserSpec> folderChoosers;
    std::vector<Zolvane::FileChooserSpec> fileChoosers;

    // Answers the oldest held question of that kind; false when none waits.
    bool answerAlert(int button);
    bool answerFolder(std::optional<std::filesystem::path> folder);
    bool answerFiles(std::vector<std::filesystem::path> files);
    // The alert's button index of the first button with that title, or -1.
    static int buttonIndex(const Zolvane::AlertSpec& spec, const QString& title);

    struct Installed {
        std::shared_ptr<RecordingQuestions> questions;
        ~Installed() { Zolvane::Questions::setShared(nullptr); }
        RecordingQuestions* operator->() const { return questions.get(); }
    };
    static Installed install();

private:
    std::deque<std::function<void(int)>> heldAlerts_;
    std::deque<std::function<void(std::optional<std::filesystem::path>)>> heldFolders_;
    std::deque<std::function<void(std::vector<std::filesystem::path>)>> heldFiles_;
};

}  // namespace AppTest
