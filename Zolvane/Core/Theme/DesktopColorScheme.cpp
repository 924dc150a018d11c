/*
 * Keeps the desktop's light or dark preference by asking the settings portal over D-Bus and then
 * following its change signal. Construction picks a bus, subscribes and sends one asynchronous
 * read. The reply and later signals are unwrapped, mapped to a scheme and stored through set().
 * changed() follows an error reply or an unchanged value too, so a listener also learns that the
 * portal has answered.
 */
#include "Core/Theme/DesktopColorScheme.h"

#include "lk/Logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUuid>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "theme");

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant holding a variant; ReadOne the value's variant.
uint unwrap(QVariant v) {
    // Peels one layer per pass, so a number inside two variants takes two passes. A value that is
    // not a number ends as 0, which maps to no preference.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v.toUInt();
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(const QString& busAddress, QObject* parent) : QObject(parent) {
    if (!busAddress.isEmpty()) {
        // Qt registers connections by name for the whole process; the UUID keeps two watchers
        // apart and lets the destructor close just its own.
        connectionName_ = QStringLiteral("zolvane-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection::connectToBus(busAddress, connectionName_);
    }
    QDBusConnection bus = connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
    if (!bus.isConnected()) {
        // Without a bus no reply can come, so the question counts as answered with no preference.
        answered_ = true;
        return;
    }
    // Subscribed before the read is sent, so a change between the two is not missed.
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage))))
        log.error("Cannot follow the settings portal's changes", {{"error", bus.lastError().message().toStdString()}});
    read();
}

DesktopColorScheme::~DesktopColorScheme() {
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

DesktopColorScheme& DesktopColorScheme::shared() {
    static auto* watcher = new DesktopColorScheme;
    return *watcher;
}

std::optional<ColorScheme> DesktopColorScheme::fromPortalValue(uint value) {
    if (value == 1) return ColorScheme::dark;
    if (value == 2) return ColorScheme::light;
    return std::nullopt;
}

void DesktopColorScheme::read() {
    QDBusConnection bus = connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ReadOne"));
    message << kNamespace << kKey;
    // Both the watcher's parent and the connection's context are this object, so destroying it
    // drops a pending reply.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError()) {
            log.debug("No colour scheme from the settings portal",
                      {{"error", watcher->error().name().toStdString()}});
            answered_ = true;
            emit changed();
            return;
        }
        const auto args = watcher->reply().arguments();
        answered_ = true;
        set(args.isEmpty() ? std::nullopt : fromPortalValue(unwrap(args.front())));
        emit changed();
    });
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage& message) {
    const auto args = message.arguments();
    // The signal carries namespace, key and value, and is sent for other settings as well.
    if (args.size() < 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
    set(fromPortalValue(unwrap(args[2])));
    emit changed();
}

void DesktopColorScheme::set(std::optional<ColorScheme> scheme) {
    // Skips only the store and the log line; the callers emit changed() either way.
    if (scheme == preferred_) return;
    preferred_ = scheme;
    log.info("Desktop colour scheme",
             {{"scheme", !scheme ? "none" : *scheme == ColorScheme::dark ? "dark" : "light"}});
}

}  // namespace Zolvane
