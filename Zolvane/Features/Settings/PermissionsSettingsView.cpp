/*
 * Shows two folders, each with either a granted mark or a button that asks for access. Two flags
 * hold the state, and showGrants is the one place that turns them into visible widgets. refresh
 * sets both flags from the shared FolderAccessStore, while the grant coroutines set only their own
 * flag once the store reports success. The flags start as false and are first read from the store
 * when the pane is shown.
 */
#include "Features/Settings/PermissionsSettingsView.h"

#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/SettingsForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Zolvane {

// Without a home folder its row is still built, but the button is disabled and the flag stays
// false.
PermissionsSettingsView::PermissionsSettingsView(std::optional<std::filesystem::path> home,
                                                 std::filesystem::path volumes, QWidget* parent)
    : QWidget(parent), home_(std::move(home)), volumes_(std::move(volumes)) {
    setObjectName(QStringLiteral("settings.permissions"));
    auto* pane = SettingsForm::paneLayout(this);
    auto* intro = SettingsForm::addSection(pane, this);
    intro->addRow(SettingsForm::hint(text("settingsFolderAccessHint", "Zolvane"), this, 1.0));
    auto* rows = SettingsForm::addSection(pane, this);
    homeRow_ = makeRow(rows, "settingsHomeFolder", "settingsHomeFolderScopeHint", "settings.grant.home", home_.has_value());
    volumesRow_ = makeRow(rows, "settingsExternalVolumes", "settingsExternalVolumesScopeHint", "settings.grant.volumes", true);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
    // without its handle.
    connect(homeRow_.button, &QPushButton::clicked, this, [this] { grantHome(); });
    connect(volumesRow_.button, &QPushButton::clicked, this, [this] { grantVolumes(); });
    pane->addStretch(1);
    // Needs both rows to exist already, because it uses their widget pointers.
    showGrants();
}

// Puts the mark and the button side by side in one layout, where showGrants hides one of them. The
// button takes the given object name and the mark adds a suffix, as in settings.grant.home and
// settings.grant.home.granted. The returned pointers do not own anything; the widgets belong to
// their Qt parents.
PermissionsSettingsView::Row PermissionsSettingsView::makeRow(QFormLayout* form, const char* label, const char* help,
                                                             const char* name, bool hasFolder) {
    Row row;
    auto* content = new QWidget(this);
    auto* stack = new QHBoxLayout(content);
    stack->setContentsMargins(0, 2, 0, 2);
    row.granted = new QWidget(content);
    row.granted->setObjectName(QString::fromUtf8(name) + QStringLiteral(".granted"));
    auto* grantedLayout = new QHBoxLayout(row.granted);
    grantedLayout->setContentsMargins(0, 0, 0, 0);
    grantedLayout->setSpacing(5);
    auto* check = new QLabel(row.granted);
    check->setPixmap(Icons::tintedSymbol("checkmark.circle.fill", QColor(0x34, 0xC7, 0x59), 16, devicePixelRatioF()));
    auto* grantedText = new QLabel(text("settingsAccessGranted"), row.granted);
    QFont medium = grantedText->font();
    medium.setWeight(QFont::Medium);
    grantedText->setFont(medium);
    grantedLayout->addWidget(check);
    grantedLayout->addWidget(grantedText);
    row.button = new QPushButton(text("commonGrantAccess"), content);
    row.button->setObjectName(QString::fromUtf8(name));
    row.button->setEnabled(hasFolder);
    stack->addWidget(row.granted);
    stack->addWidget(row.button);
    stack->addStretch(1);
    form->addRow(text(label), content);
    // The empty label places the hint in the field column, under the control it explains.
    form->addRow(QString(), SettingsForm::hint(text(help), this));
    return row;
}

void PermissionsSettingsView::refresh() {
    auto& store = FolderAccessStore::shared();
    // An absent home folder counts as not granted and is never dereferenced.
    homeGranted_ = home_ ? store.hasAccess(*home_) : false;
    volumesGranted_ = store.hasAccess(volumes_);
    showGrants();
}

// The pane can be destroyed while the request is pending, so after the co_await members are
// reached only through the guarded pointer. A refusal changes nothing: a flag that was already
// true is not cleared.
QCoro::Task<void> PermissionsSettingsView::grantHome() {
    // The disabled button does not cover direct calls to this public method.
    if (!home_) co_return;
    QPointer<PermissionsSettingsView> self(this);
    auto asking = FolderAccessStore::shared().grantAccess(*home_);
    const bool granted = co_await std::move(asking);
    if (granted && self) {
        self->homeGranted_ = true;
        self->showGrants();
    }
}

// Works like grantHome, but needs no test for a missing folder because the volumes path is not
// optional.
QCoro::Task<void> PermissionsSettingsView::grantVolumes() {
    QPointer<PermissionsSettingsView> self(this);
    auto asking = FolderAccessStore::shared().grantAccess(volumes_);
    const bool granted = co_await std::move(asking);
    if (granted && self) {
        self->volumesGranted_ = true;
        self->showGrants();
    }
}

// Access may have changed since the pane was last visible, so the store is asked again.
void PermissionsSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void PermissionsSettingsView::showGrants() {
    homeRow_.granted->setVisible(homeGranted_);
    homeRow_.button->setVisible(!homeGranted_);
    volumesRow_.granted->setVisible(volumesGranted_);
    volumesRow_.button->setVisible(!volumesGranted_);
}

}  // namespace Zolvane
