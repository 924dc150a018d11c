/*
 * Shows the archive formats in a table, where the user picks an engine for each format or leaves
 * the choice to the application. A refresh builds rows_ from the catalog, the engine store and the
 * default handler query, then fills the table in the same order, so an index into rows_ is also a
 * table row. Engine choices and the automatic switch are written to the store at once.
 * isAutomatic_ mirrors the store's flag and must be set before the check box, whose signal handler
 * compares against it.
 */
#include "Features/Settings/FormatSettingsView.h"

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"  // AppMenus.h needs it whole
#include "App/AppMenus.h"
#include "AppInfo.h"
#include "Core/Questions/Questions.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Locale.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/DefaultApplication.h"
#include "Features/Settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

QString nameOf(Core::ArchiveEngineType type) {
    const auto name = Core::displayName(type);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Makes a wrapped label in the placeholder colour, with its font scaled from the label's own size:
// 10 points become 9 at the default scale.
QLabel* secondary(const QString& content, QWidget* parent, qreal scale = 0.9) {
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    return label;
}

}  // namespace

// Each call reads the list files anew, which is how a refresh notices a changed default. The
// shared pointer lets copies of the returned function use one lookup and its remembered answers.
FormatRows::DefaultHandlerQuery FormatSettingsView::systemDefaultHandlers() {
    auto lookup = std::make_shared<DefaultApplication>();
    return [lookup](const std::string& mimeType) { return lookup->isDefault(mimeType, AppInfo::kDesktopFileId); };
}

FormatSettingsView::FormatSettingsView(AppState& appState, QWidget* parent)
    : FormatSettingsView(appState, &FormatSettingsView::systemDefaultHandlers, userLocale(), parent) {}

// Takes the handler source and the locale from outside, so the pane can run without the desktop's
// settings. It builds the widgets only; the rows wait for the first show or refresh.
FormatSettingsView::FormatSettingsView(AppState& appState, DefaultHandlerSource defaultHandlers, icu::Locale locale,
                                       QWidget* parent)
    : QWidget(parent), appState_(appState), defaultHandlers_(std::move(defaultHandlers)), locale_(std::move(locale)) {
    setObjectName(QStringLiteral("settings.formats"));
    setMinimumHeight(400);
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(20, 16, 20, 16);
    pane->setSpacing(8);

    automatic_ = new QCheckBox(text("settingsAutomaticEngineSelection"), this);
    automatic_->setObjectName(QStringLiteral("settings.automaticEngineSelection"));
    pane->addWidget(automatic_);
    auto* automaticHint = secondary(text("settingsAutomaticEngineSelectionHint"), this);
    automaticHint->setContentsMargins(24, 0, 0, 4);
    pane->addWidget(automaticHint);
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
        // The signal also fires when code sets the box. The comparison lets only a real change
        // through, so syncing the box from the store doesn't write back to it or rebuild the
        // table.
        if (on != isAutomatic_) setAutomatic(on);
    });

    pane->addWidget(divider(this));
    auto* status = new QLabel(text("settingsDefaultStatusEngineSettings"), this);
    status->setWordWrap(true);
    pane->addWidget(status);

    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("settings.formatsTable"));
    table_->setHorizontalHeaderLabels({QString(), text("settingsFileFormat"), text("settingsExtensions"), text("settingsEngine")});
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->setAlternatingRowColors(true);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table_->setColumnWidth(0, 28);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    table_->setColumnWidth(1, 170);
    // The extensions column takes the spare width, while the engine column follows its contents
    // and the name column can be dragged.
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    table_->setMinimumHeight(260);
    pane->addWidget(table_, 1);

    auto* bar = new QHBoxLayout;
    auto* refresh = new QPushButton(text("commonRefresh"), this);
    SettingsForm::setSymbol(refresh, "arrow.clockwise");
    refresh->setObjectName(QStringLiteral("settings.formats.refresh"));
    connect(refresh, &QPushButton::clicked, this, &FormatSettingsView::refreshFormatConfig);
    auto* howTo = new QPushButton(text("settingsHowToSetAsDefault", Bundle::displayName()), this);
    SettingsForm::setSymbol(howTo, "info.circle");
    howTo->setObjectName(QStringLiteral("settings.formats.howToSetAsDefault"));
    connect(howTo, &QPushButton::clicked, this, [this] { showInfoToSetAsDefault(); });
    infoButton_ = new QPushButton(text("settingsInfoOnEngines"), this);
    infoButton_->setObjectName(QStringLiteral("settings.formats.engineInfo"));
    infoButton_->setIcon(QIcon(Icons::tintedSymbol("info.circle", QColor(0xFF, 0x95, 0x00), 16, devicePixelRatioF())));
    infoButton_->setFlat(true);
    connect(infoButton_, &QPushButton::clicked, this, [this] { setShowEngineInfo(!showEngineInfo_); });
    bar->addWidget(refresh);
    bar->addWidget(howTo);
    bar->addStretch(1);
    bar->addWidget(infoButton_);
    pane->addLayout(bar);
    // The member goes first, so that the toggled signal from setChecked finds equal values and
    // does nothing.
    isAutomatic_ = appState_.archiveEngineConfigStore()->isAutomatic();
    automatic_->setChecked(isAutomatic_);
}

void FormatSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The store's flag is read again at each show, as it may have changed while the pane was
    // hidden.
    isAutomatic_ = appState_.archiveEngineConfigStore()->isAutomatic();
    automatic_->setChecked(isAutomatic_);
    // Rows are built at the first show, not in the constructor, which spares reading the desktop's
    // lists for a pane nobody opens. Later shows keep the rows that exist.
    if (rows_.empty()) refreshFormatConfig();
}

// Serves both the check box and callers in code. Setting isAutomatic_ first stops the box's signal
// from calling back in here. The store must be updated before the refresh, which reads the
// selected engines from it and enables or disables the menus by isAutomatic_.
void FormatSettingsView::setAutomatic(bool automatic) {
    isAutomatic_ = automatic;
    if (automatic_->isChecked() != automatic) automatic_->setChecked(automatic);
    appState_.archiveEngineConfigStore()->setAutomatic(automatic);
    refreshFormatConfig();
}

void FormatSettingsView::refreshFormatConfig() {
    // Calling the source at each refresh gives a fresh query. Without a source the query is empty
    // and no format is marked as default.
    const auto query = defaultHandlers_ ? defaultHandlers_() : FormatRows::DefaultHandlerQuery();
    rows_ = FormatRows::build(*appState_.catalog(), *appState_.archiveEngineConfigStore(), query, locale_);
    fillTable();
}

// Gives the position in rows_, which is also the table row, or -1 for a format without a row.
int FormatSettingsView::rowIndex(const std::string& formatId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == formatId) return static_cast<int>(i);
    }
    return -1;
}

// Changes the row and the store together, so both agree without a rebuild. A format that has no
// row is ignored and nothing is stored for it. The menu that calls this already shows the new
// engine.
void FormatSettingsView::selectEngine(const std::string& formatId, Core::ArchiveEngineType engine) {
    const int index = rowIndex(formatId);
    if (index < 0) return;
    rows_[static_cast<std::size_t>(index)].selectedEngine = engine;
    appState_.archiveEngineConfigStore()->setSelectedEngine(engine, formatId);
}

// Replaces all cells from rows_, including the check boxes and menus, so pointers from engineMenu
// and defaultBox must not be kept across a refresh.
void FormatSettingsView::fillTable() {
    table_->clearContents();
    table_->setRowCount(static_cast<int>(rows_.size()));
    const int menuWidth = FormatRows::engineMenuWidth();
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& row = rows_[i];
        const int r = static_cast<int>(i);
        // A cell widget fills its whole cell; the box sits in a plain container so that the layout
        // can centre it.
        auto* cell = new QWidget(table_);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(cell);
        box->setObjectName(QStringLiteral("settings.formats.default.") + QString::fromStdString(row.id));
        box->setChecked(row.defaultOpen);
        // Shows the desktop's choice; the pane never changes it.
        box->setEnabled(false);
        cellLayout->addWidget(box, 0, Qt::AlignCenter);
        table_->setCellWidget(r, 0, cell);
        table_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.name)));
        table_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.extensions)));

        auto* menu = new QComboBox(table_);
        menu->setObjectName(QStringLiteral("settings.formats.engine.") + QString::fromStdString(row.id));
        menu->setFont(small);
        // All menus share one minimum, so they line up: a measured width of 79 gives 107.
        menu->setMinimumWidth(menuWidth + 28);
        for (auto engine : row.engines) {
            // The pencil marks engines that can edit the format, as the engine info explains below
            // its list.
            const QIcon icon = row.editors.contains(engine) ? Icons::symbol("pencil") : QIcon();
            menu->addItem(icon, nameOf(engine), static_cast<int>(engine));
        }
        // The engine is stored as an int in the item data, so it is found by value and not by
        // position. If the selected engine isn't among the entries, findData gives -1 and the menu
        // shows no choice.
        menu->setCurrentIndex(menu->findData(static_cast<int>(row.selectedEngine)));
        // While the automatic choice is on, the menus only display the engine.
        menu->setEnabled(!isAutomatic_);
        // Copied for the lambda, because row refers into rows_, which the next refresh replaces.
        const std::string id = row.id;
        // Unlike currentIndexChanged, activated fires only when the user picks an entry, so the
        // setCurrentIndex call above can't write to the store.
        connect(menu, &QComboBox::activated, this, [this, menu, id](int index) {
            selectEngine(id, static_cast<Core::ArchiveEngineType>(menu->itemData(index).toInt()));
        });
        table_->setCellWidget(r, 3, menu);
    }
}

QComboBox* FormatSettingsView::engineMenu(const std::string& formatId) const {
    const int index = rowIndex(formatId);
    return index < 0 ? nullptr : qobject_cast<QComboBox*>(table_->cellWidget(index, 3));
}

// Column 0 holds the container made in fillTable, so the box is looked up among its children.
QCheckBox* FormatSettingsView::defaultBox(const std::string& formatId) const {
    const int index = rowIndex(formatId);
    if (index < 0) return nullptr;
    QWidget* cell = table_->cellWidget(index, 0);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

// The same frame can be made as a popup or as a plain child, depending on the flags. Its width is
// 284: 260 for the content and a margin of 12 on either side. The height is computed last, when
// all texts are in the layout.
QFrame* FormatSettingsView::makeEngineInfo(QWidget* parent, Qt::WindowFlags flags) {
    auto* frame = new QFrame(parent, flags);
    frame->setObjectName(QStringLiteral("settings.formats.engineInfoPopover"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFixedWidth(260 + 2 * 12);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    auto* hint = new QLabel(text("settingsEngineChoiceHint"), frame);
    hint->setWordWrap(true);
    stack->addWidget(hint);
    stack->addWidget(divider(frame));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    int r = 0;
    for (auto type : Core::allArchiveEngineTypes) {
        auto* name = new QLabel(nameOf(type), frame);
        name->setObjectName(QStringLiteral("settings.formats.engineName"));
        auto* version = secondary(QString::fromStdString(Core::libraryVersion(type)), frame, 0.85);
        QFont f = name->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        name->setFont(f);
        grid->addWidget(name, r, 0, Qt::AlignLeft);
        grid->addWidget(version, r, 1, Qt::AlignLeft);
        ++r;
    }
    grid->setColumnStretch(1, 1);
    stack->addLayout(grid);
    stack->addWidget(divider(frame));
    auto* editsRow = new QHBoxLayout;
    auto* pencil = new QLabel(frame);
    pencil->setPixmap(Icons::symbol("pencil").pixmap(12, 12));
    editsRow->addWidget(pencil, 0, Qt::AlignTop);
    editsRow->addWidget(secondary(text("settingsEditsArchivesHint"), frame, 0.85), 1);
    stack->addLayout(editsRow);
    // Wrapped texts: the height for the fixed width.
    frame->setFixedHeight(stack->totalHeightForWidth(frame->width()));
    return frame;
}

// Gives the popover only while it is shown, though the frame itself is kept after closing.
QFrame* FormatSettingsView::engineInfo() const { return showEngineInfo_ ? popover_.data() : nullptr; }

// Does nothing when the state already matches. The popover is made at the first opening and
// reused; hiding it keeps the frame for the next time.
void FormatSettingsView::setShowEngineInfo(bool shown) {
    if (shown == showEngineInfo_) return;
    showEngineInfo_ = shown;
    if (!shown) {
        if (popover_) popover_->hide();
        return;
    }
    if (!popover_) {
        popover_ = makeEngineInfo(this, Qt::Popup);
        popover_->installEventFilter(this);
    }
    popover_->adjustSize();
    // Centres the popover above the button with a gap of 4. For a button whose top centre is at
    // (500, 700) and a popover of 284 by 200, the corner lands at (358, 496).
    const QPoint anchor = infoButton_->mapToGlobal(QPoint(infoButton_->width() / 2, 0));
    popover_->move(anchor.x() - popover_->width() / 2, anchor.y() - popover_->height() - 4);
    popover_->show();
}

// Without this the flag would stay true after an outside click, and the next press of the info
// button would only reset it. The event is passed on, not consumed.
bool FormatSettingsView::eventFilter(QObject* watched, QEvent* event) {
    // The popover closes itself on a click outside: the state follows.
    if (watched == popover_.data() && event->type() == QEvent::Hide) showEngineInfo_ = false;
    return QWidget::eventFilter(watched, event);
}

// The message names the same desktop file id that systemDefaultHandlers compares with, so the user
// sets the very entry that the table checks for.
AlertSpec FormatSettingsView::defaultAppAlert(QWidget* parent) {
    AlertSpec alert;
    alert.title = text("settingsDravolithAsDefault", Bundle::displayName());
    alert.message = text("settingsDefaultAppHint", Bundle::displayName(), QString::fromUtf8(AppInfo::kDesktopFileId));
    alert.style = AlertSpec::Style::informational;
    alert.icon = appIcon(64);
    alert.parent = parent;
    return alert;
}

// The alert is complete before the wait and no member is used after it, so the pane may close
// meanwhile.
QCoro::Task<void> FormatSettingsView::showInfoToSetAsDefault() {
    auto showing = Questions::shared().alert(defaultAppAlert(window()));
    co_await std::move(showing);
}

}  // namespace Zolvane
