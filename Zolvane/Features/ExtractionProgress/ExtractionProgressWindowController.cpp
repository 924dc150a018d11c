#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"

#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace Zolvane {

// The top-level window; closing it hides it (it is reused for the whole run)
// and tells the policy.
class ExtractionProgressWindowController::Window : public QWidget {
public:
    explicit Window(ExtractionProgressWindowController& controller)
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                               Qt::CustomizeWindowHint),
          controller_(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (controller_.policy_) controller_.policy_->windowWillClose();
    }

private:
    ExtractionProgressWindowController& controller_;
};

ExtractionProgressWindowController::ExtractionProgressWindowController(Core::ExtractionProgressCenter& center,
                                                                       QObject* parent, TimerService& timers)
    : QObject(parent), center_(center), window_(std::make_unique<Window>(*this)) {
    view_ = new ExtractionProgressView(center_, window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 0, Qt::AlignTop);

    window_->setWindowTitle(text("commonExtracting"));
    window_->setObjectName(QStringLiteral("progress.window"));
    // Window lists (the Windows menu) leave this window out.
    window_->setProperty("excludedFromWindowsMenu", true);
    // Not resizable: the content decides the size.
    window_->setFixedSize(initialWidth, initialHeight);
    // Centred once, here; afterwards it stays where the user puts it, and its
    // place is not kept between launches.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(initialWidth / 2, initialHeight / 2));
    }

    policy_ = std::make_unique<ProgressWindowPolicy>(center_, static_cast<ProgressWindowInterface&>(*this), timers);

    // Sizes and job lists are acted on after the change that caused them, from the event loop.
    connect(view_, &ExtractionProgressView::contentSizeChanged, this, &ExtractionProgressWindowController::contentSizeReported,
            Qt::QueuedConnection);
    connect(&center_, &Core::ExtractionProgressCenter::jobsChanged, this, &ExtractionProgressWindowController::jobsChanged,
            Qt::QueuedConnection);
    // A window must go before the application object does; the controller
    // itself may be a child of the application and outlive it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        policy_.reset();
        view_ = nullptr;
        window_.reset();
    });

    // The list and the content's size as they are at launch.
    QMetaObject::invokeMethod(this, &ExtractionProgressWindowController::jobsChanged, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this] { contentSizeReported(view_->contentSize()); }, Qt::QueuedConnection);
}

ExtractionProgressWindowController::~ExtractionProgressWindowController() {
    policy_.reset();
}

QWidget* ExtractionProgressWindowController::window() const { return window_.get(); }

void ExtractionProgressWindowController::jobsChanged() {
    if (policy_) policy_->jobsChanged();
}

void ExtractionProgressWindowController::contentSizeReported(const QSize& size) {
    if (!policy_ || lastSize_ == size) return;
    lastSize_ = size;
    policy_->applyContentSize(QSizeF(size));
}

bool ExtractionProgressWindowController::isVisible() const {
    return window_->isVisible() && !window_->isMinimized();
}

QString ExtractionProgressWindowController::title() const { return window_->windowTitle(); }

void ExtractionProgressWindowController::setTitle(const QString& title) { window_->setWindowTitle(title); }

bool ExtractionProgressWindowController::isApplicationActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ExtractionProgressWindowController::present(bool activate) {
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    if (activate) window_->activateWindow();
}

void ExtractionProgressWindowController::close() { window_->close(); }

QRect ExtractionProgressWindowController::contentGeometry() const { return window_->geometry(); }

void ExtractionProgressWindowController::setContentGeometry(const QRect& geometry) {
    window_->setFixedSize(geometry.size());
    window_->setGeometry(geometry);
}

}  // namespace Zolvane
