#pragma once
// A card frame: a rounded fill, a border, and a soft painted shadow, lighter
// when hovered and accented when highlighted. Put content in it as in any
// QFrame (it has no layout of its own; give it one).
#include <QFrame>

namespace Zolvane {

class AdaptiveCard : public QFrame {
    Q_OBJECT
public:
    explicit AdaptiveCard(qreal cornerRadius = 10, QWidget* parent = nullptr);

    qreal cornerRadius() const { return cornerRadius_; }
    bool isHovered() const { return hovered_; }
    bool isHighlighted() const { return highlighted_; }

    // Hover follows the pointer by itself; setHovered forces it (screenshots).
    void setHovered(bool hovered);
    void setHighlighted(bool highlighted);
    void setCornerRadius(qreal radius);

    // Border width: 1.25 highlighted, else 0.75; shadow blur 5 hovered, else 2.
    qreal borderWidth() const { return highlighted_ ? 1.25 : 0.75; }
    qreal shadowBlur() const { return hovered_ ? 5 : 2; }

signals:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    qreal cornerRadius_;
    bool hovered_ = false;
    bool highlighted_ = false;
};

// A drop zone's frame: a rounded fill and a border in the drop-zone colours,
// dashed (1.25, 6 on 5 off), and solid, heavier and accented while a drag is
// over it (setTargeted).
class DropZoneFrame : public QFrame {
    Q_OBJECT
public:
    explicit DropZoneFrame(qreal cornerRadius = 12, QWidget* parent = nullptr);
    bool isTargeted() const { return targeted_; }
    void setTargeted(bool targeted);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    qreal cornerRadius_;
    bool targeted_ = false;
};

}  // namespace Zolvane
