#pragma once
// Modal questions (alerts, folder choosers, file choosers) behind one
// injectable factory. Each question is awaited as a task and answered exactly
// once; closing its window answers "cancel" (no button, no path). Nothing here
// blocks in exec(): the dialog is opened window-modal and the caller's
// coroutine resumes when it finishes.
//
//     int chosen = co_await Questions::shared().alert({.title = text("..."),
//         .buttons = {{text("commonOk"), AlertButton::Role::accept}, {text("commonCancel"), AlertButton::Role::cancel}}});
//
// Tests install a recording answerer (Zolvane/Tests/Support) with setShared().
// The make* functions build the unshown dialog (screenshots).
#include <QCoro/QCoroTask>
#include <QKeySequence>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class QMessageBox;
class QFileDialog;

namespace Zolvane {

struct AlertButton {
    enum class Role { normal, accept, cancel, destructive };
    AlertButton(QString title, Role role = Role::normal, QKeySequence key = {})
        : title(std::move(title)), role(role), key(std::move(key)) {}
    QString title;
    Role role = Role::normal;
    // A key equivalent besides the role's own (Return for accept, Escape for cancel).
    QKeySequence key;
};

struct AlertSpec {
    enum class Style { informational, warning, critical };
    QString title;
    QString message;
    Style style = Style::warning;
    // In order, left to right as read; an empty list gives one OK button.
    std::vector<AlertButton> buttons;
    // Shown instead of the style's icon when set (the application icon).
    QPixmap icon;
    QWidget* parent = nullptr;  // the window the alert belongs to, or none
};

struct FolderChooserSpec {
    QString title;
    QString message;
    QString prompt;  // the accept button's text; empty: the platform's own
    std::filesystem::path directory;
    bool canCreateDirectories = true;
    // Above every other window: asked for work that came from outside the
    // application (the file manager), which may have no window in front.
    bool floating = false;
    QWidget* parent = nullptr;
};

struct FileChooserSpec {
    QString title;
    QString message;
    QString prompt;
    std::filesystem::path directory;
    QStringList nameFilters;  // "Archives (*.zip *.7z)"; empty: all files
    bool allowsMultipleSelection = false;
    // Folders may be chosen as well as files (Qt's own dialog, taking what is
    // selected in its list).
    bool canChooseDirectories = false;
    // A save chooser: one new or existing file, offered under `proposedName`
    // in `directory`.
    bool forSaving = false;
    QString proposedName;
    QWidget* parent = nullptr;
};

class Questions {
public:
    virtual ~Questions() = default;

    // The index of the chosen button; the cancel-role button's index when the
    // window is closed, or -1 when there is none.
    virtual QCoro::Task<int> alert(AlertSpec spec) = 0;
    // The chosen folder, or none.
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChooserSpec spec) = 0;
    // The chosen files; empty when cancelled.
    virtual QCoro::Task<std::vector<std::filesystem::path>> chooseFiles(FileChooserSpec spec) = 0;

    static Questions& shared();
    // Replaces the shared factory (tests); nullptr restores the production one.
    static void setShared(std::shared_ptr<Questions> questions);

    // The dialogs the production factory shows, built but not shown.
    static QMessageBox* makeAlert(const AlertSpec& spec);
    static QFileDialog* makeFolderChooser(const FolderChooserSpec& spec);
    static QFileDialog* makeFileChooser(const FileChooserSpec& spec);
    // The answer a closed alert gives.
    static int cancelIndex(const AlertSpec& spec);
};

// The production factory: window-modal Qt dialogs.
class DialogQuestions : public Questions {
public:
    QCoro::Task<int> alert(AlertSpec spec) override;
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChooserSpec spec) override;
    QCoro::Task<std::vector<std::filesystem::path>> chooseFiles(FileChooserSpec spec) override;
};

}  // namespace Zolvane
