/*
 * Lays out the password prompt and reports its outcome through two callbacks, one for the text and
 * one for cancelling. Buttons and keys both end in submit or cancel, so there is one path for each
 * outcome. What the prompt says comes from request_: updateRequest shows or hides the message and
 * the retry warning to match it, at construction and after setRequest. The view neither closes
 * itself nor remembers that it has answered; that is left to its owner.
 */
#include "Features/PasswordWindow/PasswordView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/Text.h"
#include "Features/PasswordWindow/PasswordFieldView.h"

namespace Zolvane {

namespace {

const QColor kWarningRed(0xFF, 0x3B, 0x30);

// The retry warning: red text and icon on a rounded, faintly red panel.
class WarningPanel : public QWidget {
public:
    explicit WarningPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("passwordIncorrectWarning"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        icon_ = new QLabel(this);
        label_ = new QLabel(text("errorPasswordIncorrect"), this);
        label_->setObjectName(QStringLiteral("passwordIncorrectLabel"));
        label_->setWordWrap(true);
        QPalette red = label_->palette();
        // Only the text role is replaced, and with a fixed red, so the warning does not take the
        // theme's text colour.
        red.setColor(QPalette::WindowText, kWarningRed);
        label_->setPalette(red);
        row->addWidget(icon_, 0, Qt::AlignTop);
        row->addWidget(label_, 1);
        // Has to come after both labels exist: it measures the font of one and fills the other.
        updateIcon();
    }

protected:
    // A tenth of full opacity lets the window's background show through, so the same red works as
    // a faint tint on light and dark.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = kWarningRed;
        fill.setAlphaF(0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) updateIcon();
        QWidget::changeEvent(event);
    }

private:
    void updateIcon() {
        // One text line high, so the icon matches the first line of the label beside it, also when
        // the text wraps.
        const int size = label_->fontMetrics().height();
        icon_->setPixmap(Icons::tintedSymbol("exclamationmark.triangle.fill", kWarningRed, size, devicePixelRatioF()));
    }

    QLabel* icon_;
    QLabel* label_;
};

}  // namespace

// Either callback may be empty; submit and cancel then do nothing.
PasswordView::PasswordView(std::optional<Core::ArchivePasswordRequest> request, OnSubmit onSubmit,
                           OnCancel onCancel, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), onSubmit_(std::move(onSubmit)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("passwordView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* badge = new ModernIconBadge(QStringLiteral("lock.fill"), AppTheme::accent(), 34, 15, this);
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(text("commonPassword"), this);
    title->setObjectName(QStringLiteral("passwordTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    texts->addWidget(title);
    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("passwordMessage"));
    messageLabel_->setWordWrap(true);
    messageLabel_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(messageLabel_);
    header->addLayout(texts, 1);
    column->addLayout(header);

    fieldView_ = new PasswordFieldView(this);
    column->addWidget(fieldView_);

    warning_ = new WarningPanel(this);
    column->addWidget(warning_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(actionTitle(text("commonCancel")), this);
    cancelButton_->setObjectName(QStringLiteral("passwordCancelButton"));
    okButton_ = new QPushButton(actionTitle(text("commonOk")), this);
    okButton_->setObjectName(QStringLiteral("passwordOkButton"));
    okButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    column->addLayout(buttons);

    connect(cancelButton_, &QPushButton::clicked, this, &PasswordView::cancel);
    connect(okButton_, &QPushButton::clicked, this, &PasswordView::submit);
    // Focus given to the prompt as a whole lands in the line edit, so typing can start at once.
    setFocusProxy(fieldView_->field());
    // Needs the message label and the warning panel, so it runs after both are built.
    updateRequest();
}

void PasswordView::setRequest(std::optional<Core::ArchivePasswordRequest> request) {
    // Compared before request_ is overwritten, with no request counting as attempt 0. Going from
    // attempt 1 to 2 empties the field; a new request with the same attempt number keeps what was
    // typed.
    const bool attemptChanged = (request ? request->attempt : 0) != (request_ ? request_->attempt : 0);
    request_ = std::move(request);
    if (attemptChanged) fieldView_->setPassword(QString());
    updateRequest();
}

void PasswordView::updateRequest() {
    messageLabel_->setVisible(request_.has_value());
    // Only the last part of the path is shown, not its folder. Without a request the label keeps
    // its old text but is hidden.
    if (request_)
        messageLabel_->setText(
            text("commonPasswordProtectedMessage", QString::fromStdString(request_->url.filename().string())));
    warning_->setVisible(isRetry());
}

QString PasswordView::password() const { return fieldView_->password(); }

void PasswordView::setPassword(const QString& password) { fieldView_->setPassword(password); }

void PasswordView::submit() {
    if (onSubmit_) onSubmit_(password());
}

void PasswordView::cancel() {
    if (onCancel_) onCancel_();
}

// Return in the field reaches submit through here. The field view's own submitted signal is left
// unconnected; connecting it as well would submit twice for one key press.
void PasswordView::keyPressEvent(QKeyEvent* event) {
    // The field passes Return and Escape on to here, as do the buttons.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the keypad carries the keypad modifier, which is therefore masked out. With
        // another modifier, such as Shift, the key goes on to the base class.
        if (event->modifiers() & ~Qt::KeypadModifier) break;
        event->accept();
        submit();
        return;
    case Qt::Key_Escape:
        // Escape counts only without modifiers; otherwise the base class gets the key.
        if (event->modifiers() != Qt::NoModifier) break;
        event->accept();
        cancel();
        return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace Zolvane
