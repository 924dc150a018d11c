#pragma once
// The one application-wide model every window shares: the format catalog, the
// per-format engine settings (in the settings shared with the helpers) with
// the engine selector over them, and the tab the settings window shows.
// Made once at start-up; lives on the GUI thread until the process ends.
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Features/Settings/SettingsViewTab.h"

#include <QObject>

#include <memory>

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class AppState : public QObject {
    Q_OBJECT
public:
    // Moves the engine settings from the standard domain into the shared one
    // (once, never overwriting) and reads them from there.
    explicit AppState(QObject* parent = nullptr);
    // With explicit settings domains and catalog (tests).
    AppState(std::shared_ptr<Core::ArchiveTypeCatalog> catalog, Platform::UserDefaults& standard,
             Platform::UserDefaults& shared, QObject* parent = nullptr);

    const std::shared_ptr<Core::ArchiveTypeCatalog>& catalog() const { return catalog_; }
    const std::shared_ptr<Core::ArchiveEngineSelector>& engineSelector() const { return engineSelector_; }
    const std::shared_ptr<Core::ArchiveEngineConfigStore>& archiveEngineConfigStore() const { return configStore_; }

    SettingsViewTab selectedSettingsTab() const { return selectedSettingsTab_; }
    void setSelectedSettingsTab(SettingsViewTab tab);

signals:
    void selectedSettingsTabChanged(Zolvane::SettingsViewTab tab);

private:
    static std::shared_ptr<Core::ArchiveEngineConfigStore> makeEngineConfigStore(
        std::shared_ptr<Core::ArchiveTypeCatalog> catalog, Platform::UserDefaults& standard,
        Platform::UserDefaults& shared);

    std::shared_ptr<Core::ArchiveTypeCatalog> catalog_;
    SettingsViewTab selectedSettingsTab_ = SettingsViewTab::general;
    std::shared_ptr<Core::ArchiveEngineConfigStore> configStore_;
    std::shared_ptr<Core::ArchiveEngineSelector> engineSelector_;
};

}  // namespace Zolvane
