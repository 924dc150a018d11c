/*
 * Carries out the desktop operations with Qt and D-Bus, keeping file names as bytes by way of
 * percent-encoded URIs. `reveal` and `showInfo` differ only in the D-Bus method they name; both
 * run through `callFileManager`, which returns before the answer is in and opens the parent
 * folders when the bus or the call fails. The shared desktop is made on demand, and a non-empty
 * `connectionName_` marks one that talks to a private bus.
 */
#include "Core/Desktop/Desktop.h"

#include "Core/Sandbox/Sandbox.h"
#include "lk/Logger.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QUuid>

#include <set>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "desktop");

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

// Returns the holder itself, so `shared` and `setShared` work on the same pointer. As a local
// static it is ready on first use, whatever the order in which other statics are built.
std::shared_ptr<Desktop>& installed() {
    static std::shared_ptr<Desktop> desktop;
    return desktop;
}

}  // namespace

// The reference holds only until `setShared` replaces the desktop, unless someone else shares its
// ownership.
Desktop& Desktop::shared() {
    auto& d = installed();
    if (!d) d = std::make_shared<SystemDesktop>();
    return *d;
}

void Desktop::setShared(std::shared_ptr<Desktop> desktop) { installed() = std::move(desktop); }

QString Desktop::fileUri(const std::filesystem::path& path) {
    // Percent-encoding leaves only ASCII, so the text conversion is lossless.
    return QString::fromLatin1(Core::Sandbox::absoluteString(path, false));
}

// The text is already encoded, so it must be parsed as such: a name holding "%" arrives as "%25"
// and is decoded once. Strict mode rejects malformed text where the tolerant one would repair it.
QUrl Desktop::fileUrl(const std::filesystem::path& path) {
    return QUrl::fromEncoded(Core::Sandbox::absoluteString(path, false).c_str(), QUrl::StrictMode);
}

std::filesystem::path Desktop::pathFromFileUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The path is fetched still encoded and decoded here to raw bytes: "/tmp/%FF" becomes a name
    // with the single byte 0xFF, which is not valid UTF-8 and would be lost in a decoded QString.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::filesystem::path(bytes.toStdString());
}

SystemDesktop::SystemDesktop() = default;

// Qt keeps connections in a process-wide table by name, so a fresh UUID keeps two desktops from
// sharing one. A failed connect is not reported here; `callFileManager` notices it through
// `isConnected` and falls back.
SystemDesktop::SystemDesktop(const QString& busAddress)
    : connectionName_(QStringLiteral("zolvane-desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QDBusConnection::connectToBus(busAddress, connectionName_);
}

SystemDesktop::~SystemDesktop() {
    // An empty name means the session bus, which is shared with the rest of the process and must
    // stay connected.
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

bool SystemDesktop::open(const QUrl& url) {
    const bool opened = QDesktopServices::openUrl(url);
    // Only the scheme is logged, so paths and addresses stay out of the log.
    if (opened) log.info("Opened with the default application", {{"scheme", url.scheme().toStdString()}});
    else log.error("Nothing could open the item", {{"scheme", url.scheme().toStdString()}});
    return opened;
}

void SystemDesktop::reveal(const std::vector<std::filesystem::path>& paths) { reveal(paths, nullptr); }
void SystemDesktop::showInfo(const std::vector<std::filesystem::path>& paths) { showInfo(paths, nullptr); }

void SystemDesktop::reveal(const std::vector<std::filesystem::path>& paths, RoadTaken done) {
    callFileManager("ShowItems", paths, std::move(done));
}

void SystemDesktop::showInfo(const std::vector<std::filesystem::path>& paths, RoadTaken done) {
    callFileManager("ShowItemProperties", paths, std::move(done));
}

void SystemDesktop::callFileManager(const char* method, const std::vector<std::filesystem::path>& paths,
                                    RoadTaken done) {
    // With nothing to show, no call is made and `done` does not run.
    if (paths.empty()) return;
    QStringList uris;
    for (const auto& p : paths) uris << fileUri(p);
    QDBusConnection bus = connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
    const std::string methodName = method;
    // Captures copies and no `this`, because it may run from the reply handler after this function
    // has returned and even after the desktop was replaced.
    auto fallBack = [paths, done, methodName](const std::string& why) {
        log.notice("No file manager answered; opening the parent folder",
                   {{"method", methodName}, {"error", why}});
        openParentFolders(paths);
        if (done) done(Road::parentFolder);
    };
    if (!bus.isConnected()) {
        fallBack("no session bus");
        return;
    }
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                                  QString::fromLatin1(kInterface), QString::fromLatin1(method));
    // The startup id lets the file manager's window take the focus.
    message << uris << qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // Asynchronous: starting a file manager by D-Bus activation can take a
    // while, and the GUI thread must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), QCoreApplication::instance());
    // The watcher belongs to the application and deletes itself once answered. `deleteLater` is
    // needed because this lambda, with its captures, lives in the watcher's own connection and is
    // still running.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, done, fallBack, methodName](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         // An error covers a missing service, a refusal and a timeout alike.
                         if (watcher->isError()) {
                             fallBack(watcher->error().name().toStdString());
                             return;
                         }
                         log.info("Shown by the file manager", {{"method", methodName}});
                         if (done) done(Road::fileManager);
                     });
}

// The set opens each parent once: /a/x, /a/y and /b/z open /a and /b. Paths are normalised as
// text, without touching the disk, so /a/b/../x counts under /a.
void SystemDesktop::openParentFolders(const std::vector<std::filesystem::path>& paths) {
    std::set<std::filesystem::path> parents;
    for (const auto& p : paths) parents.insert(p.lexically_normal().parent_path());
    for (const auto& parent : parents) QDesktopServices::openUrl(fileUrl(parent));
}

void SystemDesktop::copyText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// Offers two forms: for /tmp/a and /tmp/b, the URI list has two file URIs, each ended by CRLF as
// the format demands, and the text has the two plain paths on separate lines.
void SystemDesktop::copyFiles(const std::vector<std::filesystem::path>& paths) {
    // The URI list is made from the names' bytes; the text form is for
    // pasting into text fields only.
    QByteArray uriList;
    QStringList lines;
    for (const auto& p : paths) {
        uriList += QByteArray::fromStdString(Core::Sandbox::absoluteString(p, false)) + "\r\n";
        lines << QString::fromStdString(p.string());
    }
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), uriList);
    mime->setText(lines.join(QLatin1Char('\n')));
    // The clipboard takes ownership of `mime`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

}  // namespace Zolvane
