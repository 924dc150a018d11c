#pragma once
// A square badge: a rounded rectangle tinted with the symbol's colour, a thin
// border, and the symbol on top. Painted by hand, so it follows the palette
// (light or dark) it is shown in.
#include <QColor>
#include <QString>
#include <QWidget>

namespace Zolvane {

class ModernIconBadge : public QWidget {
    Q_OBJECT
public:
    // `size`: width and height of the badge; `iconSize`: the symbol's size.
    ModernIconBadge(QString systemName, QColor tint, qreal size, qreal iconSize, QWidget* parent = nullptr);

    const QString& systemName() const { return systemName_; }
    QColor tint() const { return tint_; }
    qreal badgeSize() const { return size_; }
    qreal iconSize() const { return iconSize_; }
    // size × 0.28.
    qreal cornerRadius() const { return size_ * 0.28; }

    void setSystemName(const QString& name);
    void setTint(const QColor& tint);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QString systemName_;
    QColor tint_;
    qreal size_;
    qreal iconSize_;
};

}  // namespace Zolvane
