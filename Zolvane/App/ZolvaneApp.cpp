/*
 * Wires the application's life together, from the settings of this launch to the quit. `init` has
 * to run before an instance is made, since it feeds the launch words into the settings; the
 * constructor then joins the delegate, the menu commands and the sources of a quit, and `run`
 * opens the request channel and enters the event loop. The last closed window, the session's end
 * and the signals all end in the delegate's `requestQuit`. A signal takes a detour through a
 * socket pair, so that the delegate is called from the event loop and not from inside the handler.
 */
#include "App/ZolvaneApp.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>

#include "App/AppDelegate.h"
#include "Core/State/ArchiveState.h"
#include "App/AppMenus.h"
#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Features/Settings/SettingsWindow.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "lifecycle");

namespace {

// The write end of the self-pipe: a signal handler may only write a byte.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as `write` are allowed; logging
// or touching Qt here could deadlock. The signal number fits one byte: SIGTERM is sent as 15. The
// write end is non-blocking, so a full buffer drops the byte and does not hang the process.
void onSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void ZolvaneApp::init(const LaunchArguments& own) {
    lk::start("app.Zolvane");
    auto& defaults = Platform::UserDefaults::standard();
    // The launch settings are the words before the items, not Qt's view of argv.
    defaults.setArguments(own.argumentDomain());
    Core::Keys::registerDefaults();
    Core::Keys::carryOverExcludeDSStore(defaults);
    log.notice("ZolvaneApp.init — app process starting");
}

ZolvaneApp::ZolvaneApp(LaunchArguments own, std::filesystem::path cwd)
    : own_(std::move(own)), cwd_(std::move(cwd)), delegate_(std::make_unique<AppDelegate>()) {
    // Left on, Qt would end the loop by itself when the last window closes, before the delegate is
    // asked below.
    QApplication::setQuitOnLastWindowClosed(false);
    // Likewise, a QEventLoopLocker being released must not quit the application behind the
    // delegate's back.
    QCoreApplication::setQuitLockEnabled(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("zolvane"));

    commands_ = std::make_unique<AppCommands>(delegate_->appState());
    // The settings window is made on first use and kept. `settings_` is a QPointer, so if the
    // window gets deleted it turns null and the next request makes a new one.
    commands_->openSettings = [this] {
        if (!settings_) settings_ = new SettingsWindow(delegate_->appState());
        settings_->present();
    };
    delegate_->commands = commands_.get();

    AppDelegate* delegate = delegate_.get();
    // The delegate is also the context object here and in the connections below: they are cut when
    // it is destroyed, so the raw pointer is not used after that.
    connect(qApp, &QGuiApplication::lastWindowClosed, delegate, [delegate] {
        if (delegate->applicationShouldTerminateAfterLastWindowClosed())
            delegate->requestQuit(AppDelegate::QuitSource::lastWindowClosed);
    });
    connect(qApp, &QGuiApplication::commitDataRequest, delegate, [delegate](QSessionManager&) {
        log.notice("The session ends");
        delegate->requestQuit(AppDelegate::QuitSource::session);
    });
    installSignalHandlers();
}

// The order matters: the settings window was built on the delegate's state, and the server's
// receiver holds a raw pointer to the delegate, so both go before it. `commands_`, which the
// delegate points to, is a member and outlives this body.
ZolvaneApp::~ZolvaneApp() {
    delete settings_;
    server_.reset();
    delegate_.reset();
    // Questions still open when the quit came are answered by their windows
    // going away; their tasks end only once the loop runs a last time.
    for (int i = 0; i < 3; ++i) {
        // `processEvents` does not deliver deferred deletions outside a running loop, so they are
        // sent by hand. Several rounds let work finished in one round post deletions for the next;
        // each waits at most about 20 ms.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The handlers go in last, once the pipe and its reader exist. If the pair cannot be made, the
// three signals keep their default action.
void ZolvaneApp::installSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        log.error("No signal pipe; signals end the process at once");
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    AppDelegate* delegate = delegate_.get();
    connect(signalNotifier_, &QSocketNotifier::activated, delegate, [delegate] {
        unsigned char byte = 0;
        // Takes one byte per activation; the notifier fires again while more are waiting.
        if (::read(signalPipe[0], &byte, 1) != 1) return;
        log.notice("Signal received", {{"signal", std::to_string(byte)}});
        delegate->requestQuit(AppDelegate::QuitSource::signal);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by a signal are resumed where possible, so other code sees fewer
    // EINTR failures.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int ZolvaneApp::run() {
    if (!AppDelegate::isRunningInPreview()) {
        server_ = std::make_unique<RequestChannel::Server>();
        if (server_->listen()) {
            AppDelegate* delegate = delegate_.get();
            server_->setReceiver([delegate](const RequestChannel::Message& message, const RequestChannel::Server::Peer&) {
                delegate->receive(message);
            });
        } else {
            log.error("Not serving requests of later launches");
        }
    }
    // The server pointer is null in a preview, but not after a failed `listen`, where the object
    // still exists.
    delegate_->applicationWillFinishLaunching(own_, cwd_, server_.get());
    QTimer::singleShot(0, delegate_.get(), [delegate = delegate_.get()] { delegate->applicationDidFinishLaunching(); });
    return QApplication::exec();
}

}  // namespace Zolvane
