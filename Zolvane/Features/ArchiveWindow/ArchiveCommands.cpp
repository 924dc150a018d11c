/*
 * Carries out the save and find commands on the front archive window, and offers a menu for the
 * encoding of that archive's file names. The commands look up the window at each call and quietly
 * do nothing when the archive cannot take them. FrontArchiveNames follows whichever archive is in
 * front and boils its state down to the chosen encoding and whether choosing is possible. The menu
 * only mirrors those two values and sends picks back through choose().
 */
#include "Features/ArchiveWindow/ArchiveCommands.h"

#include "Core/Models/NaturalSortKey.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"

#include <QActionGroup>
#include <QLineEdit>
#include <QToolBar>

#include <algorithm>

namespace Zolvane {

namespace ArchiveCommands {

ArchiveWindow* frontArchiveWindow() { return MainArchiveWindow::front(); }

Core::ArchiveState* frontArchiveState() {
    ArchiveWindow* window = frontArchiveWindow();
    return window ? window->archiveState() : nullptr;
}

void save() {
    Core::ArchiveState* state = frontArchiveState();
    if (!state || !state->canBeEdited() || !state->hasPendingChanges() || state->isSaving()) return;
    // An archive without a URL has no place to be written to yet, so the panel asks for one.
    if (!state->url()) {
        ArchiveSavePanel::runAndSave(*state, frontArchiveWindow());
        return;
    }
    state->save(std::nullopt, std::nullopt);
}

// Unlike save(), this does not ask for pending changes: an unchanged archive can be saved again
// elsewhere.
void saveAs() {
    Core::ArchiveState* state = frontArchiveState();
    if (!state || !state->canBeEdited() || state->isSaving()) return;
    ArchiveSavePanel::runAndSave(*state, frontArchiveWindow());
}

void find() {
    ArchiveWindow* window = frontArchiveWindow();
    if (!window) return;
    publishAccessibilityIdentifiers(window);
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("archive.searchField"));
    // A field hidden within the window is left alone instead of getting the focus unseen.
    if (!field || !field->isVisibleTo(window)) return;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

}  // namespace ArchiveCommands

FrontArchiveNames::FrontArchiveNames(QObject* parent) : QObject(parent) {
    // Connected first and then read once, because the signal tells only of later changes.
    connect(&MainArchiveWindow::shared(), &MainArchiveWindow::changed, this,
            [this](ArchiveWindow* window) { follow(window ? window->archiveState() : nullptr); });
    ArchiveWindow* main = MainArchiveWindow::shared().window();
    follow(main ? main->archiveState() : nullptr);
}

void FrontArchiveNames::follow(Core::ArchiveState* state) {
    // The old archive's connections go first, so that an archive no longer in front cannot trigger
    // update().
    for (const auto& connection : names_) disconnect(connection);
    names_.clear();
    state_ = state;
    if (state) {
        for (auto signal : {&Core::ArchiveState::nameEncodingChanged, &Core::ArchiveState::chosenNameEncodingChanged,
                            &Core::ArchiveState::diffChanged, &Core::ArchiveState::isBusyChanged})
            names_.push_back(connect(state, signal, this, &FrontArchiveNames::update));
        // Once the archive is destroyed, only the connection handles are used, not the object
        // itself, and update() falls back to no choice.
        names_.push_back(connect(state, &QObject::destroyed, this, [this] { follow(nullptr); }));
    }
    update();
}

void FrontArchiveNames::update() {
    std::optional<Core::ArchiveNameEncoding> chosen;
    bool canChoose = false;
    if (state_) {
        chosen = state_->chosenNameEncoding();
        auto encoding = state_->nameEncoding();
        // One engine reports the UTF-8 it found, the other nothing: found
        // UTF-8 is no legacy encoding unless the user picked it.
        if (encoding == Core::ArchiveNameEncoding::utf8 && chosen != Core::ArchiveNameEncoding::utf8)
            encoding = std::nullopt;
        // With UTF-8 reported and nothing chosen, encoding was emptied above and choosing is off;
        // with UTF-8 picked by the user it stays, so the pick can be undone. Pending changes or a
        // running task also switch it off.
        canChoose = encoding.has_value() && state_->diff().empty() && !state_->isBusy();
    }
    if (chosen == chosen_ && canChoose == canChoose_) return;
    // Stored before the signal, so listeners that read the values back get the new ones.
    chosen_ = chosen;
    canChoose_ = canChoose;
    emit changed();
}

// chosen_ is not touched here; it changes only when the archive reports the new choice and
// update() runs.
void FrontArchiveNames::choose(std::optional<Core::ArchiveNameEncoding> encoding) {
    if (state_) state_->readNames(encoding);
}

const std::vector<Core::ArchiveNameEncoding>& FilenameEncodingMenu::encodings() {
    static const std::vector<Core::ArchiveNameEncoding> sorted = [] {
        std::vector<std::pair<std::string, Core::ArchiveNameEncoding>> keyed;
        for (auto encoding : Core::ArchiveNameEncoding::allCases())
            keyed.emplace_back(Core::naturalSortKey(encoding.localizedName()), encoding);
        // A stable sort keeps encodings with equal keys in their allCases() order.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Core::ArchiveNameEncoding> list;
        for (const auto& [key, encoding] : keyed) list.push_back(encoding);
        return list;
    }();
    return sorted;
}

FilenameEncodingMenu::FilenameEncodingMenu(FrontArchiveNames& front, QWidget* parent)
    : QMenu(text("archiveFilenameEncoding"), parent), front_(front) {
    setObjectName(QStringLiteral("menu.filenameEncoding"));
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    automatic_ = addAction(actionTitle(text("archiveFilenameEncodingDetectAutomatically")));
    automatic_->setCheckable(true);
    automatic_->setActionGroup(group);
    // triggered fires for the user's pick but not for setChecked(), so refresh() does not start
    // another reading of the names.
    connect(automatic_, &QAction::triggered, this, [this] { front_.choose(std::nullopt); });
    addSeparator();
    for (auto encoding : encodings()) {
        const auto name = encoding.localizedName();
        QAction* item = addAction(actionTitle(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        item->setCheckable(true);
        item->setActionGroup(group);
        connect(item, &QAction::triggered, this, [this, encoding] { front_.choose(encoding); });
        // items_ runs parallel to encodings(): action() finds an encoding's item by the same
        // index, so both must keep one order.
        items_.push_back(item);
    }
    connect(&front_, &FrontArchiveNames::changed, this, &FilenameEncodingMenu::refresh);
    refresh();
}

QAction* FilenameEncodingMenu::action(std::optional<Core::ArchiveNameEncoding> encoding) const {
    if (!encoding) return automatic_;
    const auto& list = encodings();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == *encoding) return items_[i];
    return nullptr;
}

void FilenameEncodingMenu::refresh() {
    // Disables the entry in the parent menu; the next line does the same for the menu itself.
    menuAction()->setEnabled(front_.canChoose());
    setEnabled(front_.canChoose());
    // The group is exclusive, so checking one item unchecks the one before. An encoding missing
    // from the list gives null and leaves the mark alone.
    if (QAction* checked = action(front_.chosen())) checked->setChecked(true);
}

}  // namespace Zolvane
