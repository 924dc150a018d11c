#include <QApplication>
#include <QLabel>

#include "AppInfo.h"
#include "Core/Utilities/TimerService.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/ProcessMemory.h"
#include "lk/Logger.h"

int main(int argc, char** argv) {
    Platform::tuneMemoryAllocator();
    lk::start("app.Zolvane");
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::kDisplayName);
    // The windows arrive with the application shell; until then the program
    // shows only that it was built and starts.
    QLabel label(QStringLiteral("Zolvane %1").arg(AppInfo::kShortVersion));
    label.setMinimumSize(360, 120);
    label.setAlignment(Qt::AlignCenter);
    label.show();
    // Once the launch has settled, so the first window is never held up.
    Zolvane::TimerService::main().scheduleOnce(std::chrono::milliseconds(2500), [] {
        Zolvane::UpdateManager::shared().checkForUpdates(false);
    });
    return app.exec();
}
