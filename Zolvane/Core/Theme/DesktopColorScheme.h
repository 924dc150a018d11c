#pragma once
// The desktop's preferred colour scheme from the XDG settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 0 no preference, 1 dark, 2 light) and its change signal.
// Read asynchronously: start-up does not wait for the portal.
#include "Core/Theme/AppTheme.h"

#include <QDBusMessage>
#include <QObject>

#include <optional>

namespace Zolvane {

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    // Watches the session bus, or the bus at `busAddress` (tests).
    explicit DesktopColorScheme(const QString& busAddress = {}, QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    // The process's watcher over the session bus, started on first use.
    static DesktopColorScheme& shared();

    // The desktop's choice; none when it has none or there is no portal.
    std::optional<ColorScheme> preferred() const { return preferred_; }
    // Whether the portal has answered (with a value or an error).
    bool hasAnswered() const { return answered_; }

    // The portal's value turned into a scheme (0 and unknown values: none).
    static std::optional<ColorScheme> fromPortalValue(uint value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void read();
    void set(std::optional<ColorScheme> scheme);

    QString connectionName_;
    std::optional<ColorScheme> preferred_;
    bool answered_ = false;
};

}  // namespace Zolvane
