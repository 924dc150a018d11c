#include "Features/ArchiveContentViewer/ArchiveView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/Home/HomeView.h"
#include "Platform/UserDefaults.h"


namespace Zolvane {


ArchiveView::ArchiveView(Core::ArchiveState* state, QWidget* parent)
    : ArchiveView(ArchiveWindowEnvironment{.archiveState = state}, parent) {}

ArchiveView::ArchiveView(const ArchiveWindowEnvironment& environment, QWidget* parent)
    : QStackedWidget(parent),
      state_(environment.archiveState),
      table_(new ArchiveTableView(environment.archiveState, this)),
      environment_(environment),
      showParentRow_(Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow)),
      showHiddenFiles_(Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared())) {
    setObjectName(QStringLiteral("archive.view"));
    addWidget(table_);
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

void ArchiveView::showContent() {
    if (state_ && state_->hasArchive()) {
        setCurrentWidget(table_);
        return;
    }
    if (home_ && currentWidget() == home_) return;
    if (home_) {
        removeWidget(home_);
        home_->deleteLater();
    }
    home_ = new HomeView(environment_, this);
    addWidget(home_);
    setCurrentWidget(home_);
}

}  // namespace Zolvane
