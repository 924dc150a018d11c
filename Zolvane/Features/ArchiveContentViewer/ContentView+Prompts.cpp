// The content's two kinds of prompt: the open and save errors as alerts, one
// at a time, each cleared however it is dismissed; and the password sheet,
// which shows the oldest waiting request of the window's queue.
#include "Features/ArchiveContentViewer/ContentView.h"

#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/PasswordRequestQueue.h"
#include "Features/PasswordWindow/PasswordView.h"

#include <QDialog>
#include <QVBoxLayout>

namespace Zolvane {

AlertSpec contentErrorAlert(bool isOpenError, const std::string& message, QWidget* parent) {
    AlertSpec spec;
    spec.title = text(isOpenError ? "errorOpenArchive" : "errorSaveFailed");
    // The message is the error's own text, never looked up.
    spec.message = QString::fromStdString(message);
    spec.style = AlertSpec::Style::critical;
    spec.buttons = {AlertButton(text("commonOk"), AlertButton::Role::cancel)};
    spec.parent = parent;
    return spec;
}

void ContentView::installPasswordProvider() {
    // A provider set by someone else wins.
    if (!state_ || state_->passwordProvider) return;
    state_->passwordProvider = PasswordRequestQueue::provider(passwordRequests_);
}

void ContentView::showPasswordRequest() {
    const auto request = passwordRequests_->current();
    if (!request) {
        sheetRequest_ = 0;
        if (passwordView_) passwordView_->setPassword(QString());
        if (passwordSheet_) passwordSheet_->hide();
        return;
    }
    if (!passwordSheet_) {
        auto* sheet = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        sheet->setObjectName(QStringLiteral("archive.passwordSheet"));
        sheet->setWindowTitle(Bundle::displayName());
        sheet->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        QPointer<PasswordRequestQueue> queue = passwordRequests_;
        auto* view = new PasswordView(
            std::nullopt,
            [this, queue](const QString& password) {
                if (queue) queue->answer(sheetRequest_, password.toStdString());
            },
            [this, queue] {
                if (queue) queue->answer(sheetRequest_, std::nullopt);
            },
            sheet);
        view->setFixedWidth(kPasswordSheetWidth);
        layout->addWidget(view);
        // Closed some other way (Escape, the window manager): none.
        connect(sheet, &QDialog::rejected, this, [this, queue] {
            if (queue) queue->answer(sheetRequest_, std::nullopt);
        });
        passwordSheet_ = sheet;
        passwordView_ = view;
    }
    sheetRequest_ = passwordRequests_->currentId();
    // Every request starts with an empty field, not only a new attempt.
    passwordView_->setPassword(QString());
    passwordView_->setRequest(*request);
    if (!passwordSheet_->isVisible()) passwordSheet_->open();
    passwordView_->setFocus();
}

void ContentView::showErrors() {
    if (alertShown_ || !state_) return;
    if (!state_->openError() && !state_->saveError()) return;
    alertShown_ = true;
    runErrorAlerts(this);
}

QCoro::Task<void> ContentView::runErrorAlerts(QPointer<ContentView> self) {
    while (self && self->state_) {
        Core::ArchiveState* state = self->state_;
        const bool isOpenError = state->openError().has_value();
        const std::optional<std::string> message = isOpenError ? state->openError() : state->saveError();
        if (!message) break;
        co_await Questions::shared().alert(contentErrorAlert(isOpenError, *message, self->window()));
        if (!self || !self->state_) co_return;
        if (isOpenError)
            self->state_->clearOpenError();
        else
            self->state_->clearSaveError();
    }
    if (self) self->alertShown_ = false;
}

}  // namespace Zolvane
