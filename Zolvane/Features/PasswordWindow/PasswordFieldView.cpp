#include "Features/PasswordWindow/PasswordFieldView.h"

#include <QLineEdit>
#include <QToolButton>

namespace Zolvane {

PasswordFieldView::PasswordFieldView(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), revealButton_(new QToolButton(this)) {}

QString PasswordFieldView::password() const { return field_->text(); }
void PasswordFieldView::setPassword(const QString& password) { field_->setText(password); }
void PasswordFieldView::setRevealed(bool revealed) { isRevealed_ = revealed; }
void PasswordFieldView::updateRevealState() {}

}  // namespace Zolvane
