#pragma once
// The small cancel button of the status bar's busy row: an "x.circle.fill"
// symbol without a bezel, in the secondary colour, the primary one while the
// pointer is over it. A click runs `pressed` once.
#include <QAbstractButton>

#include <functional>

namespace Zolvane {

class CancelEngineActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CancelEngineActionButton(std::function<void()> pressed, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> pressed_;
    bool hovered_ = false;
};

}  // namespace Zolvane
