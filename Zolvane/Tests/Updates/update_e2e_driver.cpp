// The application's part of an update, as a process of its own so that the
// hand-off helper can wait for it to end: a manual check against the given
// site, "Update Now", then the quit (or a declined quit, then the quit two
// seconds later). Prints each state on its own line; exits 0 once it has
// quit after a hand-off, 3 after a failure (the message printed), 4 when
// nothing happens in time.
//
//   update_e2e_driver ORIGIN PROGRAM-FILE UPDATE-FOLDER [--decline-quit] [--elevation PROGRAM]
#include "Core/Utilities/TimerService.h"
#include "Features/Updates/UpdateInstaller.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace Zolvane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    bool declineQuit = false;
    std::string elevation;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--decline-quit") declineQuit = true;
        if (std::string(argv[i]) == "--elevation" && i + 1 < argc) elevation = argv[++i];
    }

    UpdaterConfig::Sources sources;
    sources.version = "1.4.0";
    sources.originsArgument = argv[1];
    sources.allowLoopbackArgument = "YES";
    Platform::UserDefaults defaults(std::filesystem::path(argv[3]).parent_path() / "driver-settings.json");
    UpdateManager manager(UpdaterConfig::from(sources), TimerService::main(), defaults);

    UpdateInstaller::Environment environment;
    environment.programFile = argv[2];
    environment.updateFolder = argv[3];
    environment.elevationCommand = elevation;
    environment.allowLoopbackHTTP = true;
    environment.userAgent = updateUserAgent(QStringLiteral("1.4.0"));
    int declines = declineQuit ? 1 : 0;
    environment.requestQuit = [&](std::function<void()> declined) {
        if (declines-- > 0) {
            declined();
            QTimer::singleShot(2000, &app, [&] {
                std::printf("quitting\n");
                std::fflush(stdout);
                app.exit(0);
            });
            return;
        }
        QTimer::singleShot(0, &app, [&] { app.exit(0); });
    };
    manager.setDownloader(std::make_shared<UpdateInstaller>(manager, environment));

    QObject::connect(&manager, &UpdateManager::stateChanged, &app, [&](const UpdateState& state) {
        std::printf("%s\n", describe(state).c_str());
        std::fflush(stdout);
        if (const auto* offered = std::get_if<UpdateStates::Available>(&state)) {
            const UpdateInfo update = offered->update;
            QTimer::singleShot(0, &app, [&manager, update] { manager.startAutoUpdate(update); });
        } else if (std::holds_alternative<UpdateStates::Failed>(state)) {
            QTimer::singleShot(0, &app, [&] { app.exit(3); });
        } else if (std::holds_alternative<UpdateStates::UpToDate>(state)) {
            QTimer::singleShot(0, &app, [&] { app.exit(5); });
        }
    });
    QTimer::singleShot(40000, &app, [&] { app.exit(4); });
    manager.checkForUpdates(true);
    return app.exec();
}
