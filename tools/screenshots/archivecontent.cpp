// The archive window's content: a sample archive at its root and one folder
// down with "..", with the path bar at the top, the bottom or nowhere; the
// status bar empty, busy, idle with badges and with a selection; the password
// sheet at a second attempt; and the open-error alert.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveContentViewer/PasswordRequestQueue.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/StatusBar/StatusBarView.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <filesystem>

namespace {

using Path = std::filesystem::path;

// Builds widgets for the screenshot program from one application state and one sample zip, both
// made on first use and then shared. A content shot opens the zip in a real window, waits until
// the model is idle, applies an optional tweak and keeps a pixmap of the window under a drawn
// title. A status bar shot returns the live bar over a state of its own. The model works through
// the event loop, so the code has to wait between starting something and reading or grabbing its
// result.
Zolvane::AppState& appState() {
    static auto* state = [] {
        // The start-up defaults (in memory only), so listings sort as the
        // application sorts them.
        Core::Keys::registerDefaults();
        return new Zolvane::AppState;
    }();
    return *state;
}

// A zip with folders, a hidden file, an archive inside, dates and modes.
Path sampleArchive() {
    // Removed when the program ends.
    static QTemporaryDir sampleDir;
    // The static initializer runs the script once, so the light and the dark picture show the same
    // file; part of its content is random and would differ between two runs.
    static QTemporaryDir* dir = [] {
        QTemporaryDir* d = &sampleDir;
        // A file is one quarter random bytes and three quarters the letter x, so it packs to less
        // than its size but not to almost nothing: main.cpp with 4200 bytes gets 1050 random ones
        // and 3150 times x. An entry without a size becomes a folder, marked by the Unix mode in
        // the upper 16 bits of external_attr and by the DOS directory bit 0x10.
        QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile, os
entries = [
    ("Project/", None), ("Project/src/", None), ("Project/docs/", None),
    ("Project/src/main.cpp", 4200), ("Project/src/util.cpp", 1800), ("Project/docs/guide.pdf", 250000),
    ("Project/README.md", 1200), ("Project/.gitignore", 60), ("Project/Makefile", 900),
    ("Project/release.tar.gz", 520000), ("Photos/", None), ("Photos/beach.jpg", 2400000),
    ("Photos/dunes.jpg", 1900000), ("notes.txt", 3100), ("budget.xlsx", 48000),
]
with zipfile.ZipFile(os.path.join(sys.argv[1], "Sample.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for n, (name, size) in enumerate(entries):
        info = zipfile.ZipInfo(name, date_time=(2024, 3, 1 + n, 9 + n % 8, 15, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = ((0o40755 if size is None else 0o100644) << 16) | (0x10 if size is None else 0)
        z.writestr(info, b"" if size is None else os.urandom(size // 4) + b"x" * (size - size // 4))
)"), d->path()});
        return d;
    }();
    return Path(QFile::encodeName(dir->filePath(QStringLiteral("Sample.zip"))).toStdString());
}

// A model whose status values a state may set directly.
struct ShotState : Core::ArchiveState {
    ShotState() : ArchiveState(*appState().catalog(), appState().engineSelector()) {}
    using ArchiveState::setIsBusy;
    using ArchiveState::setIsEncrypted;
    using ArchiveState::setProgress;
    using ArchiveState::updateStatusText;
};

// Gives up after 400 rounds of 10 ms, about 4 seconds, without reporting it; the caller then goes
// on with whatever the state holds.
void waitIdle(const Core::ArchiveState& state) {
    for (int i = 0; i < 400 && (state.isBusy() || state.isSaving() || state.isReloadNeeded()); ++i)
        Screenshots::settle(10);
}

// Sets standard settings for as long as it lives, then puts back what was there.
class TemporarySettings {
public:
    explicit TemporarySettings(std::vector<std::pair<const char*, Platform::DefaultsValue>> values) {
        auto& defaults = Platform::UserDefaults::standard();
        for (auto& [key, value] : values) {
            // Has to be read before the set below overwrites it. An empty optional records that
            // there was no value, and the destructor then removes the key instead of setting it.
            // Pass a key only once: a second entry would save the temporary value of the first.
            saved_.emplace_back(key, defaults.object(key));
            defaults.set(key, value);
        }
    }
    ~TemporarySettings() {
        auto& defaults = Platform::UserDefaults::standard();
        for (auto& [key, value] : saved_) {
            if (value)
                defaults.set(key, *value);
            else
                defaults.remove(key);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<Platform::DefaultsValue>>> saved_;
};

// A window with the content, drawn with its title (Xvfb has no window
// manager to draw one) and grabbed while the settings it needs are in place.
class ContentShot : public QWidget {
public:
    ContentShot(const char* breadcrumb, const char* folder, const std::function<void(ShotState&, Zolvane::ContentView&)>& tweak = {}) {
        // Lives to the end of the constructor, so past the grab. The settings are back before the
        // caller gets the widget, which no longer matters to a pixmap.
        TemporarySettings settings({{Core::Keys::settingBreadcrumbPosition, breadcrumb},
                                    {Core::Keys::showParentRow, true}});
        state_ = std::make_unique<ShotState>();
        window_ = std::make_unique<Zolvane::ArchiveWindow>();
        window_->resize(960, 560);
        Zolvane::ArchiveWindowEnvironment environment;
        environment.appState = &appState();
        environment.archiveState = state_.get();
        environment.window = window_.get();
        auto* content = new Zolvane::ContentView(environment);
        window_->setCentralWidget(content);
        state_->setShowsHiddenFiles(true);
        state_->open(sampleArchive());
        waitIdle(*state_);
        if (folder) {
            // value_or returns a list of its own, so opening an item cannot change the list under
            // the loop. Without a listing the loop has nothing to visit and the shot stays at the
            // root.
            for (const auto& item : state_->childItems().value_or(Core::ArchiveState::ItemList{}))
                if (item->name() == folder) state_->open(item);
            // waitIdle returns at once if no flag is up yet, so work that open has only queued
            // gets 30 ms to start first.
            Screenshots::settle(30);
            waitIdle(*state_);
        }
        window_->show();
        Screenshots::settle(80);
        // Runs on the shown window, after loading, so it can rely on the rows being there; the
        // settle after it lets the views follow before the grab.
        if (tweak) tweak(*state_, *content);
        Screenshots::settle(80);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* title = new QLabel(this);
        title->setAlignment(Qt::AlignCenter);
        title->setAutoFillBackground(true);
        title->setBackgroundRole(QPalette::Mid);
        title->setMinimumHeight(30);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        QString text = window_->windowTitle();
        // windowTitle returns Qt's placeholder for the edited mark unreplaced: "Sample.zip[*]" has
        // to become "Sample.zip*" when modified and "Sample.zip" otherwise.
        text.replace(QStringLiteral("[*]"), window_->isWindowModified() ? QStringLiteral("*") : QString());
        title->setText(text);
        auto* body = new QLabel(this);
        body->setPixmap(window_->grab());
        layout->addWidget(title);
        layout->addWidget(body);
        window_->hide();
    }

private:
    // Declared before window_ so that it is destroyed after it: the content in the window holds a
    // plain pointer to this state.
    std::unique_ptr<ShotState> state_;
    std::unique_ptr<Zolvane::ArchiveWindow> window_;
};

// The status bar alone, 720 wide, over a sample archive.
QWidget* statusBarShot(const std::function<void(ShotState&)>& tweak, bool withArchive = true) {
    auto* host = new QWidget;
    auto* state = new ShotState;
    // The host owns the state, so deleting the returned widget frees it too.
    state->setParent(host);
    if (withArchive) {
        state->open(sampleArchive());
        waitIdle(*state);
    }
    // Comes after the wait, because a tweak that sets the busy flag would hold waitIdle for all
    // its rounds, and before the bar is made, so the bar starts from the tweaked values.
    if (tweak) tweak(*state);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new Zolvane::StatusBarView(state, host);
    layout->addWidget(bar);
    host->setFixedWidth(720);
    return host;
}

}  // namespace

ZOLVANE_SCREENSHOT("archivecontent", "root-bottom") { return new ContentShot("bottom", nullptr); }

ZOLVANE_SCREENSHOT("archivecontent", "folder-top") { return new ContentShot("top", "Project"); }

ZOLVANE_SCREENSHOT("archivecontent", "folder-bottom") { return new ContentShot("bottom", "Project"); }

ZOLVANE_SCREENSHOT("archivecontent", "folder-none") { return new ContentShot("none", "Project"); }

ZOLVANE_SCREENSHOT("archivecontent", "root-selection") {
    return new ContentShot("bottom", nullptr, [](ShotState&, Zolvane::ContentView& content) {
        auto* table = content.archiveView()->table();
        auto* model = table->tableModel();
        QItemSelection selection;
        // A range goes from column 0 to the last column, since a selection of whole rows is wanted
        // and not of single cells.
        for (int row : {2, 3})
            selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
        model->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    });
}

ZOLVANE_SCREENSHOT("statusbar", "empty") { return statusBarShot({}, false); }

ZOLVANE_SCREENSHOT("statusbar", "busy") {
    return statusBarShot([](ShotState& state) {
        // Set by hand with no operation behind it, so nothing finishes and clears it before the
        // picture is taken.
        state.setIsBusy(true);
        state.updateStatusText(std::string("Reading entries\u2026"));
        state.setProgress(0);
    });
}

ZOLVANE_SCREENSHOT("statusbar", "idle-badges") {
    // The sample zip is not encrypted, so the flag has to be set here.
    return statusBarShot([](ShotState& state) { state.setIsEncrypted(true); });
}

ZOLVANE_SCREENSHOT("statusbar", "idle-selection") {
    return statusBarShot([](ShotState& state) {
        Core::ArchiveState::ItemList some;
        // Takes the first two items that are not folders, or fewer if there are fewer. At the root
        // of the sample these are notes.txt and budget.xlsx.
        for (const auto& item : state.childItems().value_or(Core::ArchiveState::ItemList{}))
            if (!item->isFolder() && some.size() < 2) some.push_back(item);
        state.setSelectedItems(some);
    });
}

ZOLVANE_SCREENSHOT("archivecontent", "password-sheet") {
    auto* window = new Zolvane::ArchiveWindow;
    auto* state = new ShotState;
    state->setParent(window);
    Zolvane::ArchiveWindowEnvironment environment;
    environment.archiveState = state;
    environment.window = window;
    auto* content = new Zolvane::ContentView(environment);
    window->setCentralWidget(content);
    window->show();
    Screenshots::settle(30);
    Core::ArchivePasswordRequest request;
    request.url = sampleArchive();
    request.attempt = 2;
    // Called directly with a made-up request, so no encrypted archive is needed to bring up the
    // sheet.
    state->passwordProvider(request);
    Screenshots::settle(80);
    auto* label = new QLabel;
    if (!content->passwordSheet()) return nullptr;
    label->setPixmap(content->passwordSheet()->grab());
    // Ends the request without a password. It has to follow the grab, which needs the sheet still
    // open.
    content->passwordRequests()->answer(std::nullopt);
    window->hide();
    // Deleted later from the event loop, not here, so that whatever the answer sets off still
    // finds the window, its content and the state alive.
    window->deleteLater();
    return label;
}

ZOLVANE_SCREENSHOT("archivecontent", "open-error") {
    return Zolvane::Questions::makeAlert(Zolvane::contentErrorAlert(
        true, "\u201cSample.zip\u201d is damaged: the central directory could not be read.", nullptr));
}
