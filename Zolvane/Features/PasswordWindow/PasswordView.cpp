#include "Features/PasswordWindow/PasswordView.h"

#include <QKeyEvent>

#include "Features/PasswordWindow/PasswordFieldView.h"

namespace Zolvane {

PasswordView::PasswordView(std::optional<Core::ArchivePasswordRequest> request, OnSubmit onSubmit,
                           OnCancel onCancel, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), onSubmit_(std::move(onSubmit)), onCancel_(std::move(onCancel)),
      fieldView_(new PasswordFieldView(this)) {}

void PasswordView::setRequest(std::optional<Core::ArchivePasswordRequest> request) { request_ = std::move(request); }
QString PasswordView::password() const { return fieldView_->password(); }
void PasswordView::setPassword(const QString& password) { fieldView_->setPassword(password); }
void PasswordView::submit() {
    if (onSubmit_) onSubmit_(password());
}
void PasswordView::cancel() {
    if (onCancel_) onCancel_();
}
void PasswordView::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
void PasswordView::updateRequest() {}

}  // namespace Zolvane
