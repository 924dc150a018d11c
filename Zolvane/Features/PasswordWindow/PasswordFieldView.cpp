/*
 * Joins a line edit and a reveal button into one password widget and passes the edit's signals on
 * as its own. The flag isRevealed_ is the single source for both the echo mode and the button's
 * icon, which updateRevealState derives from it. That method runs at construction, when the flag
 * changes and when the palette changes.
 */
#include "Features/PasswordWindow/PasswordFieldView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QToolButton>

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"

namespace Zolvane {

PasswordFieldView::PasswordFieldView(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), revealButton_(new QToolButton(this)) {
    setObjectName(QStringLiteral("passwordFieldView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field_->setObjectName(QStringLiteral("passwordField"));
    field_->setPlaceholderText(text("commonPassword"));
    field_->setAccessibleName(text("commonPassword"));
    // No suggestions, no input-method composition: it is a password.
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    revealButton_->setObjectName(QStringLiteral("passwordRevealButton"));
    revealButton_->setAutoRaise(true);
    // Reachable by Tab only, so a click on the button leaves the keyboard focus in the field.
    revealButton_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(field_, 1);
    row->addWidget(revealButton_);

    connect(field_, &QLineEdit::textChanged, this, &PasswordFieldView::passwordChanged);
    connect(field_, &QLineEdit::returnPressed, this, &PasswordFieldView::submitted);
    connect(revealButton_, &QToolButton::clicked, this, [this] { setRevealed(!isRevealed_); });
    // Called directly because setRevealed(false) would return early: the flag is already false.
    updateRevealState();
}

QString PasswordFieldView::password() const { return field_->text(); }

void PasswordFieldView::setPassword(const QString& password) {
    // Setting the same text again would still move the cursor to the end and drop the undo
    // history.
    if (field_->text() != password) field_->setText(password);
}

void PasswordFieldView::setRevealed(bool revealed) {
    if (isRevealed_ == revealed) return;
    // The flag must change before the update, which reads it; listeners hear of it last, when the
    // field already shows the new state.
    isRevealed_ = revealed;
    updateRevealState();
    emit revealedChanged(revealed);
}

void PasswordFieldView::updateRevealState() {
    // One field whose echo mode changes: the text stays as typed.
    field_->setEchoMode(isRevealed_ ? QLineEdit::Normal : QLineEdit::Password);
    // Drawn in the text colour, so it shows in light and dark alike.
    const int size = revealButton_->iconSize().height();
    revealButton_->setIcon(QIcon(Icons::tintedSymbol(isRevealed_ ? "eye.slash" : "eye",
                                                     palette().color(QPalette::ButtonText), size, devicePixelRatioF())));
}

void PasswordFieldView::changeEvent(QEvent* event) {
    // The icon's colour is baked into its pixmap, so a new palette needs a new icon.
    if (event->type() == QEvent::PaletteChange) updateRevealState();
    QWidget::changeEvent(event);
}

}  // namespace Zolvane
