#pragma once
// A D-Bus daemon of the test's own, so services the application talks to
// (the file manager, the settings portal) can be faked without touching the
// user's session bus. Nothing on it is started by activation.
#include <QString>

#include <memory>

class QProcess;

namespace AppTest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const QString& address() const { return address_; }

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString folder_;
};

}  // namespace AppTest
