// The main of every application test program.
#include "AppTestSupport.h"
#include "DrainEvents.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AppTheme.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Every XDG folder in one fresh scratch folder, set before anything reads
// them: the settings, the log store and the caches are made once per process
// from these variables.
std::filesystem::path isolateXdgFolders() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zolvane-apptest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const std::filesystem::path root = tmpl;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_DATA_HOME", "data"},  {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_CONFIG_DIRS", "config-dirs"}, {"XDG_DATA_DIRS", "data-dirs"},
    };
    for (auto [variable, name] : folders) {
        const auto dir = root / name;
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        setenv(variable, dir.c_str(), 1);
    }
    setenv("ZOLVANE_TEST_SCRATCH", root.c_str(), 1);
    // No test talks to the user's session bus: tests that need a bus start
    // their own.
    const auto noBus = "unix:path=" + (root / "runtime" / "no-bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ZOLVANE_LOG_DEBUG", "1", 1);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    const auto root = isolateXdgFolders();
    testing::InitGoogleTest(&argc, argv);
    int result;
    {
        QApplication app(argc, argv);
        // The installed themes, with the variables above pointing elsewhere.
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        Core::Keys::registerDefaults();
        AppTest::swallowDesktopUrls();
        Zolvane::AppTheme::applyAppearance(Core::AppAppearance::light);
        testing::UnitTest::GetInstance()->listeners().Append(new TestSupport::DrainEvents);
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return result;
}
