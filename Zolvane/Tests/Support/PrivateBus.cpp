/*
 * Starts a dbus-daemon in a temporary folder and keeps the address it prints. The constructor
 * gives up at the first step that fails, leaving the address empty rather than throwing. The
 * destructor stops the process before it removes the folder.
 */
#include "PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace AppTest {

PrivateBus::PrivateBus() : daemon_(std::make_unique<QProcess>()) {
    QTemporaryDir dir;
    // The folder must outlive this local object, because the daemon listens in it; the destructor
    // removes it through folder_.
    dir.setAutoRemove(false);
    if (!dir.isValid()) return;
    folder_ = dir.path();
    const QString config = folder_ + QStringLiteral("/bus.conf");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(folder_)
                .toUtf8());
    f.close();
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(5000)) return;
    // Output may arrive in parts, so this waits for a whole line; a pass without output for 5
    // seconds ends the loop.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(3000)) daemon_->kill();
        daemon_->waitForFinished(3000);
    }
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

}  // namespace AppTest
