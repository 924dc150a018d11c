/*
 * Decides what the toolbar offers and carries out its commands on the window's archive state.
 * Signals of that state are merged into changed(), after which the view asks isEnabled() and
 * backHelp() again. Commands that act on the archive check their conditions themselves, so they
 * may be called without asking first. Choosing files or folders suspends a coroutine, and both the
 * model and the state may be gone when it resumes; hence the guarded pointers.
 */
#include "Features/ArchiveContentViewer/ArchiveContentToolbarModel.h"

#include "App/AppMenus.h"
#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Questions/Questions.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveContentService.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace {
const lk::Logger log("app.Zolvane", "archive");
}  // namespace

// environment_ is declared before state_, so it is already filled when state_ reads from it.
ArchiveContentToolbarModel::ArchiveContentToolbarModel(ArchiveWindowEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), state_(environment_.archiveState) {
    if (!state_) return;
    using S = Core::ArchiveState;
    // The braced list compiles only while these signals share one signature; one with other
    // parameters needs its own connect().
    for (auto signal : {&S::hasArchiveChanged, &S::canBeEditedChanged, &S::isSavingChanged, &S::urlChanged,
                        &S::selectedItemChanged, &S::selectedItemsChanged, &S::entriesChanged, &S::diffChanged,
                        &S::isBusyChanged})
        connect(state_, signal, this, &ArchiveContentToolbarModel::changed);
}

// A null state turns off whatever needs an archive. Home and Back are blocked only by a running
// save, Donate and More by nothing.
bool ArchiveContentToolbarModel::isEnabled(Item item) const {
    const Core::ArchiveState* s = state_;
    switch (item) {
    case Item::home:
    case Item::back: return !s || !s->isSaving();
    case Item::add: return s && s->canAddHere();
    case Item::remove: return s && s->canRemove(s->selectedItems());
    case Item::preview:
    case Item::extractSelected: return s && !s->selectedItems().empty();
    case Item::extractArchive: return s && s->hasArchive();
    case Item::archiveInfo: return s && s->url().has_value();
    case Item::donate:
    case Item::more: return true;
    }
    return false;
}

QString ArchiveContentToolbarModel::backHelp() const {
    return state_ && state_->canGoUp() ? text("archiveBrowseEnclosingFolder") : text("Back to Home");
}

void ArchiveContentToolbarModel::home() {
    if (!isEnabled(Item::home)) return;
    goHome();
}

void ArchiveContentToolbarModel::back() {
    if (!isEnabled(Item::back) || !state_) return;
    // Below the root, Back climbs one folder and leaves the archive open; at the root it does the
    // same as Home.
    if (state_->canGoUp()) {
        state_->openParent();
        return;
    }
    goHome();
}

void ArchiveContentToolbarModel::goHome() {
    if (!state_) return;
    // The edits would go with the archive: the window asks about them first.
    environment_.resolvePendingChanges([state = state_] {
        // This may run after a question to the user, so it holds its own guarded pointer to the
        // state instead of `this`, and checks again that no save is running before it clears the
        // archive.
        if (state && !state->isSaving()) state->clean();
    });
}

// The coroutine is static and takes a guarded pointer, which lives in its frame; a member
// coroutine would hold a bare `this` that could dangle while the chooser is open.
QCoro::Task<void> ArchiveContentToolbarModel::add() { return chooseAndAdd(QPointer<ArchiveContentToolbarModel>(this)); }

QCoro::Task<void> ArchiveContentToolbarModel::chooseAndAdd(QPointer<ArchiveContentToolbarModel> self) {
    FileChooserSpec spec;
    spec.prompt = text("commonAdd");
    spec.allowsMultipleSelection = true;
    spec.canChooseDirectories = true;
    // On its own, not on the window, as the add panel always was.
    spec.parent = nullptr;
    auto chosen = Questions::shared().chooseFiles(std::move(spec));
    std::vector<std::filesystem::path> urls = co_await std::move(chosen);
    if (!self || !self->state_ || urls.empty()) co_return;
    // Progress and outcome show in the status bar and the table.
    self->state_->add(std::move(urls));
}

void ArchiveContentToolbarModel::remove() {
    if (!state_ || !isEnabled(Item::remove)) return;
    state_->remove(state_->selectedItems());
}

void ArchiveContentToolbarModel::preview() {
    if (!state_ || !isEnabled(Item::preview)) return;
    state_->updateSelectedItemForQuickLook();
}

QCoro::Task<void> ArchiveContentToolbarModel::extractSelected() {
    return chooseAndExtract(QPointer<ArchiveContentToolbarModel>(this), true);
}

QCoro::Task<void> ArchiveContentToolbarModel::extractArchive() {
    return chooseAndExtract(QPointer<ArchiveContentToolbarModel>(this), false);
}

QCoro::Task<void> ArchiveContentToolbarModel::chooseAndExtract(QPointer<ArchiveContentToolbarModel> self,
                                                               bool selectionOnly) {
    FolderChooserSpec spec;
    spec.title = text(selectionOnly ? "commonExtractSelected" : "commonExtractArchive");
    spec.prompt = text("commonExtract");
    // A QCoro task starts at once, so `self` is still the caller's live object here. It needs its
    // check only after the co_await.
    spec.parent = self->environment_.window;
    auto chosen = Questions::shared().chooseFolder(std::move(spec));
    const std::optional<std::filesystem::path> folder = co_await std::move(chosen);
    if (!self || !self->state_ || !folder) co_return;
    const bool smart = Core::Keys::smartExtractionEnabled(Core::zolvaneShared());
    if (selectionOnly) {
        // The entries selected when the folder was chosen, not when the button was pressed.
        const auto items = self->state_->selectedItems();
        if (!items.empty()) self->state_->extract(items, *folder, smart);
    } else if (self->state_->hasArchive()) {
        self->state_->extract(*folder, smart);
    }
}

std::optional<QUrl> ArchiveContentToolbarModel::supportUrl() { return AppCommands::websiteUrl(QStringLiteral("support")); }

// Does nothing when there is no support address.
void ArchiveContentToolbarModel::donate() {
    if (const auto url = supportUrl()) Desktop::shared().open(*url);
}

void ArchiveContentToolbarModel::openQuickCompressWindow() {
    if (environment_.openQuickCompressWindow) environment_.openQuickCompressWindow();
}

// The tab is selected before the window is opened, so that it comes up on the right page.
// openAbout() opens the same window on another tab.
void ArchiveContentToolbarModel::openSettings() {
    if (environment_.appState) environment_.appState->setSelectedSettingsTab(SettingsViewTab::general);
    if (environment_.openSettings) environment_.openSettings();
}

void ArchiveContentToolbarModel::openAbout() {
    if (environment_.appState) environment_.appState->setSelectedSettingsTab(SettingsViewTab::about);
    if (environment_.openSettings) environment_.openSettings();
}

// Needs the archive's path as well as the content service, and does nothing if either is absent.
void ArchiveContentToolbarModel::showArchiveInfo() {
    if (!state_ || !state_->url() || !environment_.contentService) return;
    environment_.contentService->openGetInfoWnd({*state_->url()});
}

}  // namespace Zolvane
