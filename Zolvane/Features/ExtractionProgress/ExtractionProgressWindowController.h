#pragma once
// The progress window: made once at launch over the shared progress centre,
// never opened by hand. It shows itself a moment after work starts, comes
// forward at once when a job fails, and closes itself a moment after all
// work has ended well (ProgressWindowPolicy decides; this is the window).
//
//     auto* progress = new ExtractionProgressWindowController(Core::ExtractionProgressCenter::shared(), app);
#include "Core/Utilities/TimerService.h"
#include "Features/ExtractionProgress/ProgressWindowPolicy.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace Core {
class ExtractionProgressCenter;
}

namespace Zolvane {

class ExtractionProgressView;

class ExtractionProgressWindowController : public QObject, private ProgressWindowInterface {
    Q_OBJECT
public:
    static constexpr int initialWidth = 640;
    static constexpr int initialHeight = 180;

    explicit ExtractionProgressWindowController(Core::ExtractionProgressCenter& center, QObject* parent = nullptr,
                                                TimerService& timers = TimerService::main());
    ~ExtractionProgressWindowController() override;

    QWidget* window() const;
    ExtractionProgressView* view() const { return view_; }
    ProgressWindowPolicy& policy() { return *policy_; }

private:
    class Window;
    friend class Window;

    void jobsChanged();
    void contentSizeReported(const QSize& size);

    // ProgressWindowInterface
    bool isVisible() const override;
    QString title() const override;
    void setTitle(const QString& title) override;
    bool isApplicationActive() const override;
    void present(bool activate) override;
    void close() override;
    QRect contentGeometry() const override;
    void setContentGeometry(const QRect& geometry) override;

    Core::ExtractionProgressCenter& center_;
    std::unique_ptr<Window> window_;
    ExtractionProgressView* view_ = nullptr;
    std::unique_ptr<ProgressWindowPolicy> policy_;
    std::optional<QSize> lastSize_;
};

}  // namespace Zolvane
