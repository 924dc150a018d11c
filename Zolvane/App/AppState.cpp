/*
 * Sets up the engine settings in a fixed order, catalog first, then the store that uses it, then
 * the selector over both, and announces changes of the selected settings tab.
 */
#include "App/AppState.h"

#include "Core/Settings/ZolvaneShared.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

namespace Zolvane {
namespace {
const lk::Logger log("app.Zolvane", "lifecycle");
}

AppState::AppState(QObject* parent)
    : AppState(std::make_shared<Core::ArchiveTypeCatalog>(), Platform::UserDefaults::standard(), Core::zolvaneShared(),
               parent) {}

AppState::AppState(std::shared_ptr<Core::ArchiveTypeCatalog> catalog, Platform::UserDefaults& standard,
                   Platform::UserDefaults& shared, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)) {
    configStore_ = makeEngineConfigStore(catalog_, standard, shared);
    engineSelector_ = std::make_shared<Core::ArchiveEngineSelector>(*catalog_, configStore_);
    log.notice("AppState ready (catalog + engine selector initialised)");
}

std::shared_ptr<Core::ArchiveEngineConfigStore> AppState::makeEngineConfigStore(
    std::shared_ptr<Core::ArchiveTypeCatalog> catalog, Platform::UserDefaults& standard, Platform::UserDefaults& shared) {
    // Migration runs before the store is built, because the store is given only the shared domain
    // and would otherwise start without the moved settings.
    Core::ArchiveEngineConfigStore::migrateToSharedDefaults(standard, shared);
    return std::make_shared<Core::ArchiveEngineConfigStore>(std::move(catalog), shared);
}

void AppState::setSelectedSettingsTab(SettingsViewTab tab) {
    // Selecting the current tab again emits nothing, so listeners hear only real changes.
    if (tab == selectedSettingsTab_) return;
    selectedSettingsTab_ = tab;
    emit selectedSettingsTabChanged(tab);
}

}  // namespace Zolvane
