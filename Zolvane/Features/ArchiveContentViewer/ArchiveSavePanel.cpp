/*
 * Runs the save panel: a file dialog with format and compression controls, an options sheet, and
 * the checks made before a file is accepted. runAndSave builds the options and the dialog, and the
 * dialog's accept hands the chosen path to the coroutine confirm. That one checks the password,
 * completes the extension and asks before replacing, then stores the path and finishes the dialog.
 * The finished handler starts the save and reports to the caller. The options object is shared by
 * the pickers, the sheet and the dialog, which keeps its name and filter in step with the format.
 */
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"

#include "Core/ArchiveSupport/CatalogText.h"
#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Zolvane {

using SaveOptions = Core::ArchiveSaveOptions;
namespace fs = std::filesystem;

namespace {

const lk::Logger log("app.Zolvane", "archive");

// The format's raw value serves as its file extension, here and in withFormatExtension.
QString extensionOf(SaveOptions::Format format) {
    const std::string_view raw = SevenZipKit::CompressionOptions::rawValue(format);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Goes through Qt's own encoding for file names, so the path holds the bytes Qt would use for the
// same file.
fs::path pathOf(const QString& file) { return fs::path(QFile::encodeName(file).toStdString()); }

}  // namespace

// MARK: - Names and formats

QString ArchiveSavePanel::proposedBaseName(const std::optional<std::string>& stateName) {
    const std::string name = stateName ? *stateName : text("commonNewArchive").toStdString();
    return QString::fromStdString(Core::CatalogText::deletingPathExtension(name));
}

// An archive that already has a file proposes that file's format. Without a file, or with an
// extension that names no known format, the remembered format is used.
SaveOptions::Format ArchiveSavePanel::presetFormat(const std::optional<fs::path>& url, SaveOptions::Format remembered) {
    if (!url) return remembered;
    const std::string ext = Core::CatalogText::lowercased(Core::CatalogText::pathExtension(url->filename().string()));
    return SevenZipKit::CompressionOptions::formatFromRawValue(ext).value_or(remembered);
}

// For the extension zip, "photos" becomes "photos.zip", "photos.ZIP" stays as typed and
// "photos.7z" becomes "photos.7z.zip". A bare ".zip" does not count as having the extension, since
// nothing stands before it, and becomes ".zip.zip".
fs::path ArchiveSavePanel::withFormatExtension(const fs::path& chosen, SaveOptions::Format format) {
    const std::string suffix = "." + std::string(SevenZipKit::CompressionOptions::rawValue(format));
    const std::string name = chosen.filename().string();
    const bool hasIt = name.size() > suffix.size() &&
                       Core::CatalogText::lowercased(name.substr(name.size() - suffix.size())) == suffix;
    if (hasIt) return chosen;
    fs::path result = chosen;
    result.replace_filename(name + suffix);
    return result;
}

// MARK: - Running the panel

void ArchiveSavePanel::runAndSave(Core::ArchiveState& state, QWidget* window, OnSave onSave) {
    // Created without a parent because the dialog needs the options in its constructor; the dialog
    // takes ownership just after that and deletes them with itself.
    auto* options = new SaveOptions(Platform::UserDefaults::standard(), SaveOptions::Storage::savePanel);
    const SaveOptions::Format format = presetFormat(state.url(), options->format());
    // Set before the dialog exists, so that its pickers, filter and proposed name start out with
    // this format.
    if (format != options->format()) options->setFormat(format);

    auto* dialog = new ArchiveSaveDialog(*options, proposedBaseName(state.name()), window);
    options->setParent(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (state.url()) dialog->setDirectory(QString::fromStdString(state.url()->parent_path().string()));

    // Answered once: when the panel finishes, or with none when it goes away unfinished.
    auto answered = std::make_shared<bool>(false);
    // The state is held by a guarded pointer, since it may be destroyed while the panel is open.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answered, onSave, statePtr = QPointer<Core::ArchiveState>(&state)](int result) {
                         if (*answered) return;
                         *answered = true;
                         // Stays empty when the panel was cancelled, no file or valid compression
                         // is at hand, the state is gone, or the state refuses. The callback hears
                         // of all these cases in the same way.
                         std::optional<Core::OperationTask> task;
                         const auto compression = dialog->options().compressionOptions();
                         if (result == QDialog::Accepted && dialog->chosenFile() && compression && statePtr) {
                             // Choices are remembered only when a save is about to be tried, so a
                             // cancelled panel does not store them here.
                             dialog->options().remember();
                             task = statePtr->save(*dialog->chosenFile(), *compression);
                             if (!task) log.notice("The archive state refused the save");
                         }
                         if (onSave) onSave(task);
                     });
    // Covers a dialog that is deleted without finishing, for instance along with its parent
    // window. The dialog is partly torn down by then, so this handler must not use it and captures
    // only the flag and the callback.
    QObject::connect(dialog, &QObject::destroyed, [answered, onSave] {
        if (*answered) return;
        *answered = true;
        if (onSave) onSave(std::nullopt);
    });
    // Window-modal on the archive's window; without one it stands on its own.
    dialog->open();
}

// The sheet deletes itself when closed, so a caller that keeps the returned pointer must guard it.
QDialog* ArchiveSavePanel::presentOptions(QWidget* panel, SaveOptions& options) {
    auto* sheet = new QDialog(panel);
    sheet->setObjectName(QStringLiteral("saveOptionsSheet"));
    sheet->setWindowTitle(text("commonOptions"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sheet's height follows the rows as they come and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new ArchiveSaveOptionsView(options, [guard = QPointer<QDialog>(sheet)] {
        if (guard) guard->accept();
    }, sheet));
    sheet->open();
    return sheet;
}

// MARK: - ArchiveSaveDialog

ArchiveSaveDialog::ArchiveSaveDialog(SaveOptions& options, const QString& baseName, QWidget* parent)
    : QFileDialog(parent), options_(&options), shownFormat_(options.format()) {
    setObjectName(QStringLiteral("savePanel"));
    // Qt's own dialog: the desktop's cannot hold the accessory row.
    setOption(QFileDialog::DontUseNativeDialog);
    // The replace question is asked for the final name, after the extension.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(text("commonNewArchive"));

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("saveAccessoryRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 10, 10, 10);
    h->setSpacing(16);
    auto labelled = [row, h](const char* titleKey, QWidget* control) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(6);
        auto* label = new QLabel(text(titleKey), row);
        label->setBuddy(control);
        pair->addWidget(label);
        pair->addWidget(control);
        h->addLayout(pair);
    };
    auto* format = new FormatPicker(options, row);
    format->setObjectName(QStringLiteral("saveFormatPicker"));
    labelled("archiveSaveFormat", format);
    auto* level = new LevelPicker(options, row);
    level->setObjectName(QStringLiteral("saveLevelPicker"));
    labelled("commonCompression", level);
    optionsButton_ = new QPushButton(actionTitle(text("commonOptions")), row);
    optionsButton_->setObjectName(QStringLiteral("saveOptionsButton"));
    // Keeps Options from becoming the default button, so that Return in the name field goes to
    // saving.
    optionsButton_->setAutoDefault(false);
    h->addWidget(optionsButton_);
    h->addStretch(1);
    // Adds the row below the last one, across all columns. This relies on Qt's own dialog being
    // laid out in a grid, hence the checked cast.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(row, grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        log.error("The save panel has no grid for its options row");
    }
    connect(optionsButton_, &QPushButton::clicked, this, &ArchiveSaveDialog::showOptions);

    // Fills in the filter and name before formatChanged is connected; from then on shownFormat_
    // tells which format they stand for.
    applyFormat(shownFormat_, baseName);
    connect(&options, &SaveOptions::formatChanged, this, &ArchiveSaveDialog::formatChanged);
}

// Finds the field by the object name Qt gives it inside its own dialog. It can be null, so each
// caller has to check.
QLineEdit* ArchiveSaveDialog::nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

QString ArchiveSaveDialog::fileName() const {
    QLineEdit* field = nameField();
    return field ? field->text() : QString();
}

void ArchiveSaveDialog::showOptions() {
    // Only one sheet at a time: a second click brings the open one to the front.
    if (optionsSheet_) {
        optionsSheet_->raise();
        return;
    }
    if (options_) optionsSheet_ = ArchiveSavePanel::presentOptions(this, *options_);
}

// For zip and the base name "photos", the filter pattern is *.zip and the name becomes
// "photos.zip". Without a name field the name is set through selectFile instead.
void ArchiveSaveDialog::applyFormat(SaveOptions::Format format, const QString& baseName) {
    const QString ext = extensionOf(format);
    setNameFilter(QStringLiteral("%1 (*.%2)").arg(text("{0} archive", ext.toUpper()), ext));
    const QString name = baseName + QLatin1Char('.') + ext;
    if (QLineEdit* field = nameField()) field->setText(name);
    else selectFile(name);
}

void ArchiveSaveDialog::formatChanged() {
    // A signal that brings no new format is ignored, or it would rewrite the name the user has
    // typed.
    if (!options_ || options_->format() == shownFormat_) return;
    shownFormat_ = options_->format();
    // The typed name stays; only its extension follows the format.
    applyFormat(shownFormat_, QString::fromStdString(Core::CatalogText::deletingPathExtension(fileName().toStdString())));
}

void ArchiveSaveDialog::accept() {
    // A question from an earlier attempt may still be open; a second attempt would ask it again.
    if (confirming_) return;
    const QStringList files = selectedFiles();
    if (files.isEmpty() || fileName().trimmed().isEmpty()) return;
    // A folder's name: Qt's dialog goes into it.
    if (QFileInfo(files.first()).isDir()) {
        QFileDialog::accept();
        return;
    }
    // The task is not awaited: the coroutine runs on by itself across its questions, and accept
    // returns at its first wait.
    confirm(QPointer<ArchiveSaveDialog>(this), pathOf(files.first()));
}

// Decides whether the chosen path is taken. The dialog may be deleted while a question is open, so
// self must be tested after each wait before it is used. Each way out with a living dialog has to
// clear confirming_, or accept would refuse every later attempt.
QCoro::Task<void> ArchiveSaveDialog::confirm(QPointer<ArchiveSaveDialog> self, fs::path chosen) {
    self->confirming_ = true;
    // The password comes first, so nobody is asked about replacing a file for a save that cannot
    // go ahead.
    if (const auto problem = self->options_->passwordProblem()) {
        AlertSpec spec;
        spec.title = passwordProblemMessage(*problem);
        spec.message = text("archiveContentViewerChangeThePasswordUnderOptions");
        spec.parent = self;
        auto asked = Questions::shared().alert(std::move(spec));
        co_await std::move(asked);
        if (self) self->confirming_ = false;
        co_return;
    }
    // The checks below use the completed name: "photos" may be free while "photos.zip" already
    // exists.
    const fs::path target = ArchiveSavePanel::withFormatExtension(chosen, self->options_->format());
    std::error_code ec;
    // Links are not followed, so a link at the target counts as an existing entry even if it
    // points nowhere, and a link to a folder gets the replace question. With the error code given,
    // a missing file is reported as a status and does not throw.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::is_directory(status)) {
        // A folder carries the archive's name: nothing can replace it, so go into it.
        self->confirming_ = false;
        self->setDirectory(QString::fromStdString(target.string()));
        co_return;
    }
    if (fs::exists(status)) {
        AlertSpec spec;
        spec.title = text("archiveSaveReplacePrompt", target.filename().string());
        spec.message = text("archiveSaveReplaceWarning", target.parent_path().filename().string());
        spec.buttons = {AlertButton(text("commonCancel"), AlertButton::Role::cancel),
                        AlertButton(text("commonReplace"), AlertButton::Role::destructive)};
        spec.parent = self;
        auto asked = Questions::shared().alert(std::move(spec));
        const int answer = co_await std::move(asked);
        if (!self) co_return;
        self->confirming_ = false;
        // The answer is the index into the buttons above: 0 is Cancel, 1 is Replace. Anything but
        // 1 leaves the panel open for another name.
        if (answer != 1) co_return;
    }
    self->confirming_ = false;
    // Stored before done, because the finished handler that done triggers reads it to start the
    // save. Calling accept here would lead back into this class's override.
    self->chosenFile_ = target;
    self->done(QDialog::Accepted);
}

// MARK: - ArchiveSaveOptionsView

ArchiveSaveOptionsView::ArchiveSaveOptionsView(SaveOptions& options, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), options_(&options) {
    setObjectName(QStringLiteral("saveOptionsView"));
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* rows = new SaveOptionsRows(options, true, this);
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(16, 16, 16, 16);
    inset->addWidget(rows);
    layout->addLayout(inset);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    done_ = new QPushButton(actionTitle(text("commonDone")), this);
    done_->setObjectName(QStringLiteral("saveOptionsDoneButton"));
    // Return closes the sheet through this button, as long as it is enabled.
    done_->setDefault(true);
    buttons->addWidget(done_);
    layout->addLayout(buttons);
    connect(done_, &QPushButton::clicked, this, [onDone = std::move(onDone)] {
        if (onDone) onDone();
    });
    // Done is available only while the options allow a save, so this button cannot close the sheet
    // over a password that still has a problem.
    auto update = [this] {
        if (options_) done_->setEnabled(options_->canSave());
    };
    // The four signals must have the same type for the braced list to compile; one with other
    // parameters needs its own connect.
    for (auto signal : {&SaveOptions::formatChanged, &SaveOptions::passwordChanged, &SaveOptions::passwordConfirmationChanged,
                        &SaveOptions::encryptionChanged})
        connect(&options, signal, this, update);
    // Run once by hand, since no signal reports the state the options are in when the sheet opens.
    update();
}

}  // namespace Zolvane
