#pragma once
// A password field with a button that shows the text in clear and back. One
// line edit whose echo mode changes, so the text stays as typed.
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace Zolvane {

class PasswordFieldView : public QWidget {
    Q_OBJECT
public:
    explicit PasswordFieldView(QWidget* parent = nullptr);

    QString password() const;
    void setPassword(const QString& password);
    bool isRevealed() const { return isRevealed_; }
    void setRevealed(bool revealed);

    QLineEdit* field() const { return field_; }
    QToolButton* revealButton() const { return revealButton_; }

signals:
    void passwordChanged(const QString& password);
    void revealedChanged(bool revealed);
    // Return pressed in the field.
    void submitted();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateRevealState();

    QLineEdit* field_;
    QToolButton* revealButton_;
    bool isRevealed_ = false;
};

}  // namespace Zolvane
