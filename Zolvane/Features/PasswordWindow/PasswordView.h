#pragma once
// The password prompt, shared by the password window and the archive
// window's sheet: badge, title and explanation, the field, from the second
// attempt on a warning that the last password was wrong, Cancel and OK.
// Nothing checks the text: an empty field submits "".
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Core/Engine/ArchivePassword.h"

class QLabel;
class QPushButton;

namespace Zolvane {

class PasswordFieldView;

class PasswordView : public QWidget {
    Q_OBJECT
public:
    using OnSubmit = std::function<void(const QString&)>;
    using OnCancel = std::function<void()>;

    // No request shows a bare prompt (title, field, buttons).
    PasswordView(std::optional<Core::ArchivePasswordRequest> request, OnSubmit onSubmit, OnCancel onCancel,
                 QWidget* parent = nullptr);

    const std::optional<Core::ArchivePasswordRequest>& request() const { return request_; }
    // The next request of a retry: a changed attempt number empties the field.
    void setRequest(std::optional<Core::ArchivePasswordRequest> request);
    bool isRetry() const { return request_ && request_->attempt > 1; }

    QString password() const;
    void setPassword(const QString& password);

    // OK / Return, and Cancel / Escape.
    void submit();
    void cancel();

    PasswordFieldView* fieldView() const { return fieldView_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QWidget* warning() const { return warning_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The prompt's fixed width in the password window.
    static constexpr int kWindowWidth = 366;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateRequest();

    std::optional<Core::ArchivePasswordRequest> request_;
    OnSubmit onSubmit_;
    OnCancel onCancel_;
    PasswordFieldView* fieldView_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QWidget* warning_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace Zolvane
