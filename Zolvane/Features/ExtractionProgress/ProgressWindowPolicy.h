#pragma once
// When the progress window shows, retitles, closes and clears finished jobs,
// and how it follows its content's size. Talks only to a small window
// interface and a TimerService, so every decision runs without a window system.
#include "Core/Utilities/TimerService.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace Core {
class ExtractionProgressCenter;
}

namespace Zolvane {

class ProgressWindowInterface {
public:
    virtual ~ProgressWindowInterface() = default;
    // On screen and not minimised.
    virtual bool isVisible() const = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual bool isApplicationActive() const = 0;
    // Brings the window forward; with `activate` it also takes the focus.
    virtual void present(bool activate) = 0;
    // Closes the window; the window then calls ProgressWindowPolicy::windowWillClose().
    virtual void close() = 0;
    // The client area in screen coordinates (the window manager adds its frame).
    virtual QRect contentGeometry() const = 0;
    virtual void setContentGeometry(const QRect& geometry) = 0;
};

class ProgressWindowPolicy : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds showDelay{600};
    static constexpr std::chrono::milliseconds closeDelay{1200};

    ProgressWindowPolicy(Core::ExtractionProgressCenter& center, ProgressWindowInterface& window, TimerService& timers,
                         QObject* parent = nullptr);
    ~ProgressWindowPolicy() override;

    // Reads the centre's current list; runs after every change of it.
    void jobsChanged();
    // The window is closing, by the user or by the delayed close.
    void windowWillClose();
    // Fits the window to a size its content reported.
    void applyContentSize(const QSizeF& size);

    bool showPending() const { return scheduledShow_.has_value(); }
    bool closePending() const { return scheduledClose_.has_value(); }

private:
    void scheduleShowIfNeeded();
    void presentWindow(const char* reason);
    void cancel(std::optional<TimerService::Token>& item);

    Core::ExtractionProgressCenter& center_;
    ProgressWindowInterface& window_;
    TimerService& timers_;
    std::optional<TimerService::Token> scheduledShow_;
    std::optional<TimerService::Token> scheduledClose_;
};

}  // namespace Zolvane
