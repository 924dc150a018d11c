#include "Features/PasswordWindow/PasswordWindow.h"

#include <QCloseEvent>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "AppInfo.h"
#include "Features/PasswordWindow/PasswordView.h"

namespace Zolvane {

namespace {

// The window of one question. Its answer is given once; whatever comes after
// (a second click, Return pressed twice, the close that follows the answer)
// is ignored. Closing it by the window manager's means answers "none", so a
// request never waits on a window that is gone.
class PasswordWindowHost : public QWidget {
    Q_OBJECT
public:
    explicit PasswordWindowHost(Core::ArchivePasswordRequest request)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
        setObjectName(QString::fromLatin1(PasswordWindow::kObjectName));
        setWindowTitle(QString::fromUtf8(AppInfo::kDisplayName));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new PasswordView(
            std::move(request), [this](const QString& password) { answer(password.toStdString()); },
            [this] { answer(std::nullopt); }, this);
        view_->setFixedWidth(PasswordView::kWindowWidth);
        layout->addWidget(view_);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    const std::optional<std::string>& result() const { return result_; }
    bool isAnswered() const { return answered_; }

    void answer(std::optional<std::string> password) {
        if (answered_) return;
        answered_ = true;
        result_ = std::move(password);
        emit answered();
    }

    // Empties the field, so the typed text does not outlive the question.
    void forget() { view_->setPassword(QString()); }

signals:
    void answered();

protected:
    void closeEvent(QCloseEvent* event) override {
        answer(std::nullopt);
        QWidget::closeEvent(event);
    }

private:
    PasswordView* view_;
    bool answered_ = false;
    std::optional<std::string> result_;
};

void centreOnScreen(QWidget* window) {
    window->adjustSize();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace

QWidget* PasswordWindow::makeWindow(Core::ArchivePasswordRequest request) {
    return new PasswordWindowHost(std::move(request));
}

QCoro::Task<std::optional<std::string>> PasswordWindow::ask(Core::ArchivePasswordRequest request) {
    QPointer<PasswordWindowHost> window = new PasswordWindowHost(std::move(request));
    centreOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();

    if (!window->isAnswered()) co_await qCoro(window.data(), &PasswordWindowHost::answered);
    // Destroyed unanswered (the application going away): nobody typed anything.
    if (!window) co_return std::nullopt;
    std::optional<std::string> result = window->result();
    window->forget();
    window->hide();
    window->deleteLater();
    co_return result;
}

}  // namespace Zolvane

#include "PasswordWindow.moc"
