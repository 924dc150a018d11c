// Archive windows: empty, with an archive, edited, the unsaved-changes
// question, the File menu with its encoding submenu, and the drop window and
// settings stand-ins.
#include "Screenshots.h"

#include "App/AppMenus.h"
#include "App/AppState.h"
#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Features/Settings/SettingsWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <filesystem>

namespace {

using Path = std::filesystem::path;

Zolvane::AppState& appState() {
    static auto* state = new Zolvane::AppState;
    return *state;
}

Zolvane::AppCommands& commands() {
    static auto* commands = new Zolvane::AppCommands(appState());
    return *commands;
}

// Sample files, made once: a zip with a few entries, one with names in code
// page 437 as old archivers wrote them, and a file to add.
const QTemporaryDir& samples() {
    // A static object: removed with its contents when the program ends.
    static QTemporaryDir made;
    static QTemporaryDir* dir = [] {
        QTemporaryDir* d = &made;
        QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile, os
class Cp437(zipfile.ZipInfo):
    def _encodeFilenameFlags(self): return self.filename.encode("cp437"), self.flag_bits
folder = sys.argv[1]
with zipfile.ZipFile(os.path.join(folder, "Holiday photos.zip"), "w") as z:
    for n in ["beach.jpg", "dunes.jpg", "notes/route.txt", "notes/packing list.txt"]:
        z.writestr(n, "x" * 2000)
with zipfile.ZipFile(os.path.join(folder, "Résumés.zip"), "w") as z:
    z.writestr(Cp437("résumé.txt"), "x")
open(os.path.join(folder, "added.txt"), "w").write("added")
)"), d->path()});
        return d;
    }();
    return *dir;
}

Path sample(const char* name) { return Path(QFile::encodeName(samples().filePath(QString::fromUtf8(name))).toStdString()); }

void waitIdle(const Core::ArchiveState& state) {
    for (int i = 0; i < 400 && (state.isBusy() || state.isSaving()); ++i) Screenshots::settle(10);
}

// A host that owns a window's controller and shows the window as a
// screenshot cannot: with a title bar drawn from its title, the edited marker
// as the desktop shows it.
class WindowShot : public QWidget {
public:
    explicit WindowShot(std::optional<Path> archive, bool edited = false) {
        auto state = std::make_unique<Core::ArchiveState>(*appState().catalog(), appState().engineSelector());
        Core::ArchiveState* model = state.get();
        controller_ = new Zolvane::ArchiveWindowController(std::move(state), {.appState = &appState()}, nullptr, this);
        window()->setMenuBar(commands().makeMenuBar(window()));
        // A screenshot is no place the user left a window.
        window()->frameChanged = nullptr;
        if (archive) model->open(*archive);
        waitIdle(*model);
        if (edited) {
            model->add(sample("added.txt"));
            waitIdle(*model);
        }
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        title_ = new QLabel(this);
        title_->setAlignment(Qt::AlignCenter);
        title_->setAutoFillBackground(true);
        title_->setBackgroundRole(QPalette::Mid);
        title_->setMinimumHeight(30);
        QFont bold = title_->font();
        bold.setBold(true);
        title_->setFont(bold);
        body_ = new QLabel(this);
        layout->addWidget(title_);
        layout->addWidget(body_);
        refresh();
    }

    Zolvane::ArchiveWindow* window() const { return controller_->window(); }

    void refresh() {
        Zolvane::ArchiveWindow* w = window();
        w->show();
        Screenshots::settle(60);
        QString title = w->windowTitle();
        title.replace(QStringLiteral("[*]"), w->isWindowModified() ? QStringLiteral("*") : QString());
        title_->setText(title);
        body_->setPixmap(w->grab());
        w->hide();
    }

private:
    Zolvane::ArchiveWindowController* controller_;
    QLabel* title_;
    QLabel* body_;
};

}  // namespace

ZOLVANE_SCREENSHOT("archivewindow", "empty") { return new WindowShot(std::nullopt); }

ZOLVANE_SCREENSHOT("archivewindow", "opened") { return new WindowShot(sample("Holiday photos.zip")); }

ZOLVANE_SCREENSHOT("archivewindow", "edited") { return new WindowShot(sample("Holiday photos.zip"), true); }

ZOLVANE_SCREENSHOT("archivewindow", "unsaved-question") {
    static Core::ArchiveState state(*appState().catalog(), appState().engineSelector());
    state.open(sample("Holiday photos.zip"));
    return Zolvane::Questions::makeAlert(Zolvane::unsavedChangesQuestion(state, nullptr));
}

ZOLVANE_SCREENSHOT("archivewindow", "file-menu") {
    auto* shot = new WindowShot(sample("Résumés.zip"));
    Zolvane::ArchiveWindow* window = shot->window();
    // The encoding submenu follows the main window: make it this one.
    window->show();
    window->activateWindow();
    Screenshots::settle(100);
    QMenu* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("menu.file"));
    auto* encodings = window->menuBar()->findChild<Zolvane::FilenameEncodingMenu*>();
    if (!file || !encodings) return nullptr;
    file->ensurePolished();
    file->adjustSize();
    encodings->ensurePolished();
    encodings->adjustSize();
    const QPixmap fileShot = file->grab();
    const QPixmap encodingShot = encodings->grab();
    const QRect item = file->actionGeometry(encodings->menuAction());
    window->hide();

    QPixmap both(fileShot.width() + encodingShot.width(), std::max(fileShot.height(), item.top() + encodingShot.height()));
    both.fill(Qt::transparent);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, fileShot);
    painter.drawPixmap(fileShot.width(), item.top(), encodingShot);
    painter.end();
    auto* label = new QLabel;
    label->setPixmap(both);
    delete shot;
    return label;
}

ZOLVANE_SCREENSHOT("archivewindow", "settings") {
    appState().setSelectedSettingsTab(Zolvane::SettingsViewTab::about);
    return new Zolvane::SettingsWindow(appState());
}
