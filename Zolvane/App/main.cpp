// The program: the shared models, the quick-compress objects, the window
// manager with the menus, and a window for each file named on the command
// line (else one empty window).
#include "App/AppMenus.h"
#include "App/AppState.h"
#include "AppInfo.h"
#include "Core/AppStorageKeys.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/TimerService.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/DropWindow/DropCompressor.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/Settings/SettingsWindow.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/LocalTimeZone.h"
#include "Platform/ProcessMemory.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <vector>

namespace {

// The files named on the command line: plain paths and file URLs ("--open"
// comes before those the desktop hands over). "-Key value" pairs are launch
// settings, not files.
std::vector<std::filesystem::path> filesToOpen(const QStringList& arguments) {
    std::vector<std::filesystem::path> files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--open")) continue;
        if (argument.startsWith(QLatin1Char('-'))) {
            ++i;
            continue;
        }
        if (argument.contains(QLatin1String("://"))) {
            // Only file URLs name files; the application's own URLs are
            // routed by the start-up code that replaces this one.
            const QUrl url(argument);
            if (url.isLocalFile()) files.push_back(Zolvane::Desktop::pathFromFileUrl(url));
            continue;
        }
        std::error_code ec;
        files.push_back(std::filesystem::absolute(QFile::encodeName(argument).toStdString(), ec));
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    Platform::tuneMemoryAllocator();
    Platform::pinLocalTimeZone();
    lk::start("app.Zolvane");
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::kDisplayName);
    QApplication::setApplicationDisplayName(AppInfo::kDisplayName);
    QApplication::setQuitOnLastWindowClosed(false);
    auto& defaults = Platform::UserDefaults::standard();
    Core::Keys::registerDefaults();
    Core::Keys::carryOverExcludeDSStore(defaults);
    Zolvane::AppTheme::applySavedAppearance();

    Zolvane::AppState appState;
    Zolvane::DropCompressor compressor(appState.catalog(), appState.engineSelector(),
                                       Zolvane::FolderAccessStore::shared().fileInProvider());
    Core::ArchiveSaveOptions quickCompressOptions(defaults, Core::ArchiveSaveOptions::Storage::quickCompress);
    Zolvane::DropWindowController dropWindow(&compressor, &quickCompressOptions);
    Zolvane::ArchiveWindowManager manager(appState, &compressor, &quickCompressOptions, [&] { dropWindow.show(); });

    QPointer<Zolvane::SettingsWindow> settings;
    Zolvane::AppCommands commands(appState);
    commands.windowManager = &manager;
    commands.dropWindowController = &dropWindow;
    commands.openSettings = [&] {
        if (!settings) settings = new Zolvane::SettingsWindow(appState);
        settings->present();
    };
    manager.openSettings = [&] { commands.showSettings(); };
    commands.quit = [&] {
        // Each window with unsaved changes asks first; one kept open keeps the application.
        for (auto* controller : std::vector(manager.windowControllers())) controller->window()->close();
        if (manager.windowControllers().empty()) QApplication::quit();
    };
    manager.onWindowCreated = [&](Zolvane::ArchiveWindowController& controller) {
        controller.window()->setMenuBar(commands.makeMenuBar(controller.window()));
    };
    manager.onLastWindowClosed = [&] {
        if (defaults.boolValue(Core::Keys::quitOnLastWindowClosed) &&
            !Core::ExtractionProgressCenter::shared().isRunningAction())
            QApplication::quit();
    };

    const auto files = filesToOpen(QApplication::arguments());
    for (const auto& file : files) manager.openArchiveWindow(file);
    if (files.empty()) manager.openLaunchArchiveWindow();
    // Once the launch has settled, so the first window is never held up.
    Zolvane::TimerService::main().scheduleOnce(std::chrono::milliseconds(2500), [] {
        Zolvane::UpdateManager::shared().checkForUpdates(false);
    });

    const int result = app.exec();
    delete settings;
    return result;
}
