// The archive window's toolbar over the home view and over an archive with a
// selection, and its More menu.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"

#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolBar>

#include <filesystem>

namespace {

using Path = std::filesystem::path;

// Made on the first call rather than at program start, and shared by all the toolbar pictures. It
// is not deleted, so its destructor does not run at exit.
Zolvane::AppState& appState() {
    static auto* state = new Zolvane::AppState;
    return *state;
}

// Returns the path of a small zip with two files at the top level and one in a folder. The first
// call writes it and later calls reuse it.
Path sample() {
    // A static object: removed with its contents when the program ends.
    static QTemporaryDir made;
    static QTemporaryDir* dir = [] {
        QTemporaryDir* d = &made;
        // execute() waits for the Python process to end, so the script has finished before the
        // path is handed out.
        QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile, os
with zipfile.ZipFile(os.path.join(sys.argv[1], "Reports.zip"), "w") as z:
    for n in ["q1.pdf", "q2.pdf", "notes/summary.txt"]:
        z.writestr(n, "x" * 2000)
)"), d->path()});
        return d;
    }();
    return Path(QFile::encodeName(dir->filePath(QStringLiteral("Reports.zip"))).toStdString());
}

// A window (never shown as a screenshot itself) whose toolbar is grabbed.
struct ToolbarWindow {
    // Builds the window, optionally opens the sample and selects one entry, then shows the window
    // so that its toolbar is laid out before anyone grabs it.
    explicit ToolbarWindow(bool withArchive) {
        auto state = std::make_unique<Core::ArchiveState>(*appState().catalog(), appState().engineSelector());
        // The pointer is taken before the state moves into the controller, because the unique_ptr
        // is empty afterwards.
        model = state.get();
        controller = new Zolvane::ArchiveWindowController(std::move(state), {.appState = &appState()}, nullptr);
        // Cleared before the resize below, so that the resize does not reach the callback.
        controller->window()->frameChanged = nullptr;
        controller->window()->resize(1120, 680);
        if (withArchive) {
            model->open(sample());
            // Opening may go on after open() returns, so this lets events run until the model is
            // neither busy nor due for a reload. It gives up after 400 rounds instead of hanging.
            for (int i = 0; i < 400 && (model->isBusy() || model->isReloadNeeded()); ++i) Screenshots::settle(10);
            // If there are no child items, the empty list makes the loop do nothing and the
            // selection stays as it was.
            for (const auto& item : model->childItems().value_or(Core::ArchiveState::ItemList{}))
                if (item->name() == "q1.pdf") model->setSelectedItems({item});
        }
        controller->window()->show();
        Screenshots::settle(80);
    }
    ~ToolbarWindow() { delete controller; }

    Zolvane::ArchiveContentToolbar* items() const {
        return controller->window()->findChild<Zolvane::ContentView*>()->toolbarItems();
    }

    // Not owned: the state was moved into the controller, so this pointer must not be used after
    // the controller is deleted.
    Core::ArchiveState* model = nullptr;
    Zolvane::ArchiveWindowController* controller = nullptr;
};

// The label keeps a grabbed picture, not the toolbar itself, so the window can be destroyed on
// return.
QWidget* toolbarShot(bool withArchive) {
    ToolbarWindow window(withArchive);
    auto* label = new QLabel;
    label->setPixmap(window.controller->window()->toolbar()->grab());
    return label;
}

}  // namespace

ZOLVANE_SCREENSHOT("toolbar", "home") { return toolbarShot(false); }

ZOLVANE_SCREENSHOT("toolbar", "archive-selection") { return toolbarShot(true); }

ZOLVANE_SCREENSHOT("toolbar", "more-menu") {
    ToolbarWindow window(true);
    QMenu* menu = window.items()->moreMenu();
    // The menu is never opened, so its style is applied here by hand. This comes before
    // adjustSize() because the style can change the size the menu needs.
    menu->ensurePolished();
    menu->adjustSize();
    auto* label = new QLabel;
    label->setPixmap(menu->grab());
    return label;
}
