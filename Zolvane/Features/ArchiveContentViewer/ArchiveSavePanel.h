#pragma once
// The save panel: where and how an archive is written under a new name.
// A file dialog (Qt's own, so it can hold the accessory row) with the format
// and level pickers and an Options button that opens a sheet of every
// compression option. Each run edits fresh save-panel options read from the
// standard settings; only a completed save remembers them.
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/OperationTask.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

namespace ArchiveSavePanel {

using OnSave = std::function<void(std::optional<Core::OperationTask>)>;

// Returns once the panel is shown: window-modal on `window` when given, else
// on its own. Save remembers the options, starts the state's save to the
// chosen file and hands `onSave` its task; any other end hands it none.
// Callers check first that the state can be edited and is not saving.
void runAndSave(Core::ArchiveState& state, QWidget* window, OnSave onSave = {});

// Shows the options sheet, window-modal over the panel.
QDialog* presentOptions(QWidget* panel, Core::ArchiveSaveOptions& options);

// The name the panel proposes without its extension: the state's name, else
// "New Archive", with its last extension removed ("backup.tar.gz" -> "backup.tar").
QString proposedBaseName(const std::optional<std::string>& stateName);
// The format the panel starts with: the file's own when it is a 7z or zip
// file, else `remembered`.
Core::ArchiveSaveOptions::Format presetFormat(const std::optional<std::filesystem::path>& url,
                                              Core::ArchiveSaveOptions::Format remembered);
// The file a chosen path is written to: the path, with "." and the format's
// extension appended unless it already ends so (in any case).
std::filesystem::path withFormatExtension(const std::filesystem::path& chosen, Core::ArchiveSaveOptions::Format format);

}  // namespace ArchiveSavePanel

// The panel itself. Its accessory row sits under the file browser:
// "saveFormatPicker", "saveLevelPicker", "saveOptionsButton".
class ArchiveSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    // The options are the run's own; the dialog does not take them.
    ArchiveSaveDialog(Core::ArchiveSaveOptions& options, const QString& baseName, QWidget* parent = nullptr);

    Core::ArchiveSaveOptions& options() const { return *options_; }
    QLineEdit* nameField() const;
    QString fileName() const;
    // The file to write once the panel was accepted.
    const std::optional<std::filesystem::path>& chosenFile() const { return chosenFile_; }
    QPushButton* optionsButton() const { return optionsButton_; }
    // The options sheet while it is open.
    QDialog* optionsSheet() const { return optionsSheet_; }
    void showOptions();

    // Sets the allowed type and renames to base + "." + the format's extension.
    void applyFormat(Core::ArchiveSaveOptions::Format format, const QString& baseName);

public slots:
    // Save: refuses while the password has a problem (telling why), appends
    // the format's extension, asks before replacing that file, then accepts.
    void accept() override;

private:
    static QCoro::Task<void> confirm(QPointer<ArchiveSaveDialog> self, std::filesystem::path chosen);
    void formatChanged();

    QPointer<Core::ArchiveSaveOptions> options_;
    Core::ArchiveSaveOptions::Format shownFormat_;
    QPushButton* optionsButton_ = nullptr;
    QPointer<QDialog> optionsSheet_;
    std::optional<std::filesystem::path> chosenFile_;
    bool confirming_ = false;
};

// The content of the options sheet: every option row and a Done button
// ("saveOptionsDoneButton"), disabled while the password has a problem.
class ArchiveSaveOptionsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    ArchiveSaveOptionsView(Core::ArchiveSaveOptions& options, std::function<void()> onDone, QWidget* parent = nullptr);

    QPushButton* doneButton() const { return done_; }

private:
    QPointer<Core::ArchiveSaveOptions> options_;
    QPushButton* done_ = nullptr;
};

}  // namespace Zolvane
