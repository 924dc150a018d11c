/*
 * Builds a settings form whose controls hold no state of their own: a SettingsBinding ties them to
 * a key, in either the standard or the shared store, and shows the stored value or a fallback. All
 * the work happens in the constructor, so the class keeps no members and nothing has to be called
 * afterwards. User changes go from the control through its binding to the store, while changes
 * made elsewhere in the store come back the same way and update the control. Two settings also act
 * at once, through callbacks that run after the write.
 */
#include "Features/Settings/GeneralSettingsView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/BreadcrumbPosition.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace Zolvane {

using Core::Keys;

namespace {

// The binding sets the box to the stored value before it starts listening to it, so building the
// pane neither writes to the store nor calls changed. Later, changed runs only for a toggle made
// at the control, after the new value has been written; a change coming from the store moves the
// box without it.
QCheckBox* toggle(const char* label, const char* name, Platform::UserDefaults& store, const char* key, bool fallback,
                  QWidget* parent, std::function<void(bool)> changed = {}) {
    auto* box = new QCheckBox(text(label), parent);
    box->setObjectName(QString::fromUtf8(name));
    SettingsBinding::toggle(box, store, key, fallback, std::move(changed));
    return box;
}

QString breadcrumbPositionLabel(Core::BreadcrumbPosition position) {
    switch (position) {
    case Core::BreadcrumbPosition::top: return text("commonTop");
    case Core::BreadcrumbPosition::bottom: return text("commonBottom");
    case Core::BreadcrumbPosition::none: return text("commonNone");
    }
    // Reached only for a value outside the enumerators. There is no default case, so compilers
    // that check switches can warn when a position is added without a label.
    return {};
}

}  // namespace

GeneralSettingsView::GeneralSettingsView(QWidget* parent)
    : GeneralSettingsView(Platform::UserDefaults::standard(), Core::zolvaneShared(), parent) {}

GeneralSettingsView::GeneralSettingsView(Platform::UserDefaults& standard, Platform::UserDefaults& shared,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settings.general"));
    auto* pane = SettingsForm::paneLayout(this);

    // Section 1.
    auto* first = SettingsForm::addSection(pane, this);
    auto* segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("settings.appearance"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // Owned by the row widget, so the group and the binding attached to it go away together with
    // the buttons.
    auto* group = new QButtonGroup(segments);
    std::vector<std::string> raws;
    // Matched by index to Core::allAppAppearances: the order must be the same, and a fourth
    // appearance needs a fourth label here, or the loop reads past the end of this array.
    const char* segmentLabels[] = {"settingAppearanceSystem", "settingAppearanceLight", "settingAppearanceDark"};
    for (std::size_t i = 0; i < Core::allAppAppearances.size(); ++i) {
        auto* button = new QPushButton(text(segmentLabels[i]), segments);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("settings.appearance.%1")
                                  .arg(QString::fromUtf8(Core::rawValue(Core::allAppAppearances[i]).data())));
        segmentRow->addWidget(button);
        // The id must equal the index in raws, because SettingsBinding::segments translates
        // between the two: the button with id 1 stands for raws[1].
        group->addButton(button, static_cast<int>(i));
        raws.emplace_back(Core::rawValue(Core::allAppAppearances[i]));
    }
    segmentRow->addStretch(1);
    // Runs only when the user picks a segment. An appearance written to the store by other code
    // moves the segment but does not apply the theme from here.
    SettingsBinding::segments(group, raws, standard, Keys::appAppearance, "system", [](const std::string& raw) {
        AppTheme::applyAppearance(Core::appAppearanceFromRaw(raw).value_or(Core::AppAppearance::system));
    });
    first->addRow(text("settingAppearance"), segments);

    auto* breadcrumb = new QComboBox(this);
    breadcrumb->setObjectName(QStringLiteral("settings.breadcrumbPosition"));
    for (auto position : Core::allBreadcrumbPositions)
        breadcrumb->addItem(breadcrumbPositionLabel(position), QString::fromUtf8(Core::rawValue(position).data()));
    // The fallback must be the data of one of the items added above. It is also shown, without
    // being written, when the stored text matches no item.
    SettingsBinding::choice(breadcrumb, standard, Keys::settingBreadcrumbPosition, "bottom");
    first->addRow(text("settingsBreadcrumbPosition"), breadcrumb);

    first->addRow(toggle("settingsShowInMenuBar", "settings.showMenuBarItem", standard, Keys::showMenuBarItem, false, this));
    first->addRow(toggle("settingsQuitOnLastWindowClosed", "settings.quitOnLastWindowClosed", standard,
                         Keys::quitOnLastWindowClosed, true, this));
    first->addRow(toggle("settingsRememberRecentArchives", "settings.rememberRecentArchives", standard,
                         Keys::rememberRecentArchives, true, this, [](bool on) {
                             // Only switching off clears the list, and by then the setting is
                             // already stored as off.
                             if (!on) RecentArchives::clear();
                         }));

    // Section 2.
    auto* second = SettingsForm::addSection(pane, this);
    second->addRow(toggle("settingsShowParentFolderEntry", "settings.showParentRow", standard, Keys::showParentRow,
                          false, this));
    second->addRow(toggle("settingsShowHiddenFiles", "settings.showHiddenFiles", shared, Keys::showHiddenFiles, false, this));
    // The column boxes share one widget so that the form can give them a single label. Permissions
    // is the only column that starts switched off.
    auto* columns = new QWidget(this);
    auto* columnStack = new QVBoxLayout(columns);
    columnStack->setContentsMargins(0, 0, 0, 0);
    columnStack->setSpacing(6);
    columnStack->addWidget(toggle("columnPackedSize", "settings.column.compressedSize", standard,
                                  Keys::showColumnCompressedSize, true, columns));
    columnStack->addWidget(toggle("columnSize", "settings.column.uncompressedSize", standard,
                                  Keys::showColumnUncompressedSize, true, columns));
    columnStack->addWidget(toggle("columnDateModified", "settings.column.modificationDate", standard,
                                  Keys::showColumnModificationDate, true, columns));
    columnStack->addWidget(toggle("columnPermissions", "settings.column.permissions", standard,
                                  Keys::showColumnPosixPermissions, false, columns));
    second->addRow(text("settingsColumns"), columns);

    // Section 3.
    auto* third = SettingsForm::addSection(pane, this);
    third->addRow(toggle("settingsSmartExtraction", "settings.smartExtraction", shared, Keys::smartExtraction, true, this));
    third->addRow(toggle("settingsExtractOnOpen", "settings.extractOnOpen", standard, Keys::extractOnOpen, false, this));
    // The info button sits beside its box in one form row; the stretch keeps both at the left.
    auto* macRow = new QWidget(this);
    auto* macLayout = new QHBoxLayout(macRow);
    macLayout->setContentsMargins(0, 0, 0, 0);
    macLayout->addWidget(toggle("archiveSaveExcludeMacData", "settings.excludeMacData", standard, Keys::excludeMacData,
                                false, macRow));
    macLayout->addWidget(new MacDataInfoButton(macRow));
    macLayout->addStretch(1);
    third->addRow(macRow);
    // Takes up the spare height, so the sections stay together at the top of the pane.
    pane->addStretch(1);
}

}  // namespace Zolvane
