/*
 * Shows whether file-manager menus are installed, installs or removes them, and edits the settings
 * they are generated from. The environment is a function that is called again for each operation,
 * so results follow the current state instead of a copy made at construction. Installing and
 * removing end in refresh, which recomputes isEnabled_ and repaints the pill through showStatus.
 * The checkboxes and the icon picker only write to the store; the store's change signal then
 * triggers regenerate, which rewrites the menu files.
 */
#include "Features/Settings/IntegrationSettingsView.h"

#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Theme/Icons.h"
#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsForm.h"
#include "FinderMenu/FinderMenuSettings.h"
#include "lk/Logger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace Zolvane {

namespace FMI = FileManagerIntegration;
using FinderMenu::FinderMenuItem;
namespace FinderMenuSettings = FinderMenu::FinderMenuSettings;

namespace {

const lk::Logger log("app.Zolvane", "settings");

const QColor kGreen(0x34, 0xC7, 0x59);
const QColor kRed(0xFF, 0x3B, 0x30);

// Draws a circle 7 logical pixels wide at the screen's density: a ratio of 2 gives a 14 by 14
// pixmap. The ratio must be set before the painter opens, so that the ellipse can be given in
// logical units.
QPixmap dot(const QColor& color, qreal ratio) {
    const int side = static_cast<int>(7 * ratio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 7, 7));
    return pixmap;
}

// Filters the store's change signal, so that unrelated keys in the same store do not cause the
// menu files to be rewritten. The dot belongs to the prefix: a key has to continue after
// "finderMenu." to name something.
bool isPaneKey(const std::string& key) {
    return key == FinderMenuSettings::cascadedKey || key == FinderMenuSettings::toolbarIconKey ||
           key.starts_with("finderMenu.");
}

}  // namespace

// Gives a key for text(), not the translated label. The checkboxes and the environment's label
// function both use it, so the pane and the environment name an item with the same words. A new
// item needs a case here.
const char* IntegrationSettingsView::labelKey(FinderMenuItem item) {
    switch (item) {
    case FinderMenuItem::open: return "commonOpenArchive";
    case FinderMenuItem::extractHere: return "commonExtractHere";
    case FinderMenuItem::extractToFolder: return "settingsExtractToFolder";
    case FinderMenuItem::extractToChosenFolder: return "settingsExtractToChosenFolder";
    case FinderMenuItem::addToArchive: return "commonAddToArchive";
    case FinderMenuItem::compressToZip: return "settingsCompressToZip";
    case FinderMenuItem::compressToDatedZip: return "settingsCompressToZipDateTime";
    case FinderMenuItem::compressForWindows: return "settingsCompressToZipForWindows";
    case FinderMenuItem::compressTo7z: return "settingsCompressTo7z";
    case FinderMenuItem::compressEachSeparately: return "settingsCompressEachItemSeparately";
    case FinderMenuItem::compressFolderContents: return "settingsCompressFolderContents";
    }
    return "";
}

FMI::Environment IntegrationSettingsView::currentEnvironment() {
    // The label function captures nothing, so it stays valid however long the environment is kept.
    auto env = FMI::Environment::current(FinderRequestSenders::helperProgram(),
                                         [](FinderMenuItem item) { return text(labelKey(item)).toStdString(); });
    env.previewLabel = text("commonPreview").toStdString();
    // Every archive type of the catalog, as the desktop file lists them.
    std::set<std::string> types;
    const Core::ArchiveTypeCatalog catalog;
    // Going through a set removes duplicates and sorts: if two formats both list application/zip,
    // it appears once, and the order does not depend on the catalog's order.
    for (const auto& format : catalog.getAllTypes()) types.insert(format.mime.begin(), format.mime.end());
    env.archiveMimeTypes.assign(types.begin(), types.end());
    return env;
}

// Passes the function itself rather than its result, which is what lets later operations see a
// changed environment.
IntegrationSettingsView::IntegrationSettingsView(QWidget* parent)
    : IntegrationSettingsView(FinderMenuSettings::defaults(), &IntegrationSettingsView::currentEnvironment, parent) {}

// The view keeps a reference to the store, which must therefore outlive it. The environment
// function must not be empty, since it is already called here. The file system is not asked about
// installed menus yet: isEnabled_ is still false, so the pill reads as disabled until showEvent
// refreshes it.
IntegrationSettingsView::IntegrationSettingsView(Platform::UserDefaults& store, EnvironmentSource environment,
                                                 QWidget* parent)
    : QWidget(parent), store_(store), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("settings.integration"));
    auto* pane = SettingsForm::paneLayout(this);

    // Section 1: the status and the icon style.
    auto* first = SettingsForm::addSection(pane, this);
    auto* statusRow = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(10);
    pill_ = new QWidget(statusRow);
    pill_->setObjectName(QStringLiteral("settings.integration.pill"));
    // Asks Qt to paint the style sheet background that showStatus gives this otherwise plain
    // widget.
    pill_->setAttribute(Qt::WA_StyledBackground);
    auto* pillLayout = new QHBoxLayout(pill_);
    pillLayout->setContentsMargins(8, 3, 8, 3);
    pillLayout->setSpacing(5);
    dot_ = new QLabel(pill_);
    pillText_ = new QLabel(pill_);
    pillText_->setObjectName(QStringLiteral("settings.integration.status"));
    pillText_->setForegroundRole(QPalette::PlaceholderText);
    pillLayout->addWidget(dot_);
    pillLayout->addWidget(pillText_);
    auto* refreshButton = new QToolButton(statusRow);
    refreshButton->setObjectName(QStringLiteral("settings.integration.refresh"));
    SettingsForm::setSymbol(refreshButton, "arrow.clockwise");
    refreshButton->setAutoRaise(true);
    connect(refreshButton, &QToolButton::clicked, this, &IntegrationSettingsView::refresh);
    manage_ = new QPushButton(text("settingsManageInSystemSettings"), statusRow);
    manage_->setObjectName(QStringLiteral("settings.integration.manage"));
    connect(manage_, &QPushButton::clicked, this, [this] {
        QMenu* menu = makeManageMenu();
        // A new menu is made for each click so that its check marks are current. Without this
        // attribute the closed menus would pile up as children of the view until it is destroyed.
        // popup returns at once, so the menu cannot be a local object either.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(manage_->mapToGlobal(QPoint(0, manage_->height())));
    });
    status->addWidget(pill_);
    status->addWidget(refreshButton);
    status->addWidget(manage_);
    status->addStretch(1);
    first->addRow(text("settingsFileProviderExtension"), statusRow);

    auto* iconPicker = new QComboBox(this);
    iconPicker->setObjectName(QStringLiteral("settings.integration.toolbarIcon"));
    iconPicker->addItem(text("settingsToolbarIconColored"), QStringLiteral("colored"));
    iconPicker->addItem(text("settingsToolbarIconSubtle"), QStringLiteral("subtle"));
    SettingsBinding::choice(iconPicker, store_, FinderMenuSettings::toolbarIconKey, "colored");
    auto* iconRow = new QWidget(this);
    auto* iconStack = new QVBoxLayout(iconRow);
    iconStack->setContentsMargins(0, 0, 0, 0);
    iconStack->setSpacing(6);
    iconStack->addWidget(iconPicker, 0, Qt::AlignLeft);
    iconStack->addWidget(SettingsForm::hint(text("settingsToolbarIconHint"), iconRow));
    first->addRow(text("settingsFinderToolbarIcon"), iconRow);

    // Section 2: nesting and the items.
    auto* second = SettingsForm::addSection(pane, this);
    auto* cascaded = new QCheckBox(this);
    cascaded->setObjectName(QStringLiteral("settings.integration.cascaded"));
    SettingsBinding::toggle(cascaded, store_, FinderMenuSettings::cascadedKey, true);
    second->addRow(text("settingsNestInSubmenu"), cascaded);
    auto* items = new QWidget(this);
    auto* itemStack = new QVBoxLayout(items);
    itemStack->setContentsMargins(0, 0, 0, 0);
    itemStack->setSpacing(6);
    for (auto item : FinderMenuItem::allCases()) {
        auto* box = new QCheckBox(text(labelKey(item)), items);
        // The length is passed along because the raw value is not assumed to end in a zero byte.
        box->setObjectName(QStringLiteral("settings.integration.item.") + QString::fromUtf8(item.rawValue().data(), static_cast<qsizetype>(item.rawValue().size())));
        SettingsBinding::toggle(box, store_, FinderMenuSettings::key(item), item.isEnabledByDefault());
        itemStack->addWidget(box);
    }
    second->addRow(text("settingsContextMenu"), items);
    pane->addStretch(1);

    // Listening to the store instead of the controls also catches changes made by other code.
    // Setting up the bindings above writes nothing, so opening the pane does not rewrite files.
    connect(&store_, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (isPaneKey(key.toStdString())) regenerate();
    });
    // Without a data directory there is nowhere to manage menus, so the button stays disabled;
    // refresh repeats this test because the environment may differ by then.
    manage_->setEnabled(!environment_().dataHome.empty());
    showStatus();
}

// Menus may have been installed or removed while the pane was hidden, so the state is read again
// whenever it appears.
void IntegrationSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Takes one environment for both tests, so the pill and the button describe the same moment.
void IntegrationSettingsView::refresh() {
    const auto env = environment_();
    isEnabled_ = FMI::isEnabled(env);
    manage_->setEnabled(!env.dataHome.empty());
    showStatus();
}

void IntegrationSettingsView::showStatus() {
    const QColor color = isEnabled_ ? kGreen : kRed;
    dot_->setPixmap(dot(color, devicePixelRatioF()));
    pillText_->setText(text(isEnabled_ ? "commonEnabled" : "commonDisabled"));
    QFont f = pillText_->font();
    // Scales the application's default font size, not the label's own. With a default of 10 points
    // the result is 9 on every call, whereas scaling the label's size would shrink it to 9, then
    // 8.1, and so on.
    f.setPointSizeF(QFont().pointSizeF() * 0.9);
    pillText_->setFont(f);
    // Half the height, rounded up, makes the ends round: 21 gives 11 and 20 gives 10. The size
    // hint is read after the text and font are set because it depends on them.
    const int radius = (pill_->sizeHint().height() + 1) / 2;
    // The dots of the object name are escaped, since a bare dot in a selector would start a class
    // name. Selecting by name keeps the background off the labels inside. For green this yields
    // rgba(52,199,89,0.12).
    pill_->setStyleSheet(QStringLiteral("QWidget#settings\\.integration\\.pill { background: rgba(%1,%2,%3,0.12); border-radius: %4px; }")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue())
                             .arg(radius));
}

// The menu is a child of the view, so a caller that does not delete it leaves it alive as long as
// the view.
QMenu* IntegrationSettingsView::makeManageMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("settings.integration.manageMenu"));
    const auto env = environment_();
    for (auto manager : FMI::allFileManagers) {
        const auto name = FMI::displayName(manager);
        QAction* action = menu->addAction(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        action->setCheckable(true);
        // Must come before the connect below: otherwise marking an installed manager as checked
        // would itself run setInstalled.
        action->setChecked(!FMI::markedFiles(manager, env).empty());
        action->setEnabled(!env.dataHome.empty());
        connect(action, &QAction::toggled, this, [this, manager](bool on) { setInstalled(manager, on); });
    }
    return menu;
}

// A failure is only logged, not reported to the caller. refresh runs in both cases, so the pill
// shows what is really installed, not what was asked for. The menu settings are read from the
// store at this moment, so an install uses the latest choices.
void IntegrationSettingsView::setInstalled(FMI::FileManager manager, bool installed) {
    const auto env = environment_();
    const auto error = installed ? FMI::install(manager, env, FMI::MenuSettings::read(store_)) : FMI::remove(manager, env);
    const auto name = FMI::displayName(manager);
    if (error) {
        log.error(installed ? "Could not install the file-manager menu" : "Could not remove the file-manager menu",
                  {{"fileManager", std::string(name)}, {"error", error.message()}});
    } else {
        log.info(installed ? "File-manager menu installed" : "File-manager menu removed", {{"fileManager", std::string(name)}});
    }
    refresh();
}

// Rewrites from the settings now in the store and logs a failure. It does not call refresh, so the
// pill and isEnabled_ keep their values.
void IntegrationSettingsView::regenerate() {
    const auto env = environment_();
    if (auto error = FMI::regenerate(env, FMI::MenuSettings::read(store_))) {
        log.error("Could not rewrite the file-manager menus", {{"error", error.message()}});
    }
}

}  // namespace Zolvane
