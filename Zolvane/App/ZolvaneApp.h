#pragma once
// The application value: prepares logging and settings, owns the delegate,
// the menus' commands, the settings window and the request channel, and
// turns signals, the session's end and the last closed window into quit
// requests. The process quits only through the delegate's quit request.
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>

#include "App/LaunchArguments.h"

class QSocketNotifier;

namespace Zolvane {

class AppCommands;
class AppDelegate;
class SettingsWindow;

namespace RequestChannel {
class Server;
}

class ZolvaneApp : public QObject {
    Q_OBJECT
public:
    // Logging ("app.Zolvane"), the registered defaults, the carry-over of
    // older settings, and the argument domain from this launch's words.
    static void init(const LaunchArguments& own);

    // With the QApplication made.
    ZolvaneApp(LaunchArguments own, std::filesystem::path cwd);
    ~ZolvaneApp() override;

    // Will-finish now, did-finish once the event loop runs, then the loop.
    int run();

    AppDelegate& delegate() { return *delegate_; }

private:
    void installSignalHandlers();

    LaunchArguments own_;
    std::filesystem::path cwd_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<AppCommands> commands_;
    std::unique_ptr<RequestChannel::Server> server_;
    QPointer<SettingsWindow> settings_;
    QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace Zolvane
