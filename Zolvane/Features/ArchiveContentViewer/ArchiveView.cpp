#include "Features/ArchiveContentViewer/ArchiveView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Platform/UserDefaults.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

// Stands where the home view's explorer goes.
QWidget* makeHome(QWidget* parent) {
    auto* home = new QWidget(parent);
    home->setObjectName(QStringLiteral("archive.home"));
    auto* layout = new QVBoxLayout(home);
    layout->addStretch(1);
    auto* title = new QLabel(Bundle::displayName(), home);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(text("Open an archive, or make a new one, from the File menu."), home);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch(2);
    return home;
}

}  // namespace

ArchiveView::ArchiveView(Core::ArchiveState* state, QWidget* parent)
    : QStackedWidget(parent),
      state_(state),
      table_(new ArchiveTableView(state, this)),
      home_(makeHome(this)),
      showParentRow_(Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow)),
      showHiddenFiles_(Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared())) {
    setObjectName(QStringLiteral("archive.view"));
    addWidget(table_);
    addWidget(home_);
    if (state_) connect(state_, &Core::ArchiveState::hasArchiveChanged, this, &ArchiveView::showContent);
    showContent();

    connect(&Platform::UserDefaults::standard(), &Platform::UserDefaults::valueChanged, this,
            [this](const QString& key) {
                if (key != QLatin1String(Core::Keys::showParentRow)) return;
                const bool shown = Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow);
                if (shown == showParentRow_) return;
                showParentRow_ = shown;
                if (state_) state_->setIsReloadNeeded(true);
            });
    connect(&Core::zolvaneShared(), &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key != QLatin1String(Core::Keys::showHiddenFiles)) return;
        const bool shown = Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared());
        if (shown == showHiddenFiles_) return;
        showHiddenFiles_ = shown;
        if (state_) state_->setShowsHiddenFiles(shown);
    });
}

void ArchiveView::showContent() { setCurrentWidget(state_ && state_->hasArchive() ? static_cast<QWidget*>(table_) : home_); }

}  // namespace Zolvane
