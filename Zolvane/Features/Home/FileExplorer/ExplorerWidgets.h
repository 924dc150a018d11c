#pragma once
// Small painted pieces of the explorer's file list: a panel filled with a
// palette colour at some opacity, the toolbar's rounded buttons, the header
// and breadcrumb buttons, and a spinning busy indicator. All take their
// colours from the palette when they paint, so they follow light and dark.
#include <QToolButton>
#include <QWidget>

#include <functional>

class QTimer;

namespace Zolvane {

// The font of a text the layout gives in points of the desktop's logical
// coordinates (1 point per pixel at scale 1), as the file list's sizes are.
QFont explorerFont(const QFont& base, qreal size, QFont::Weight weight = QFont::Normal);

// A symbol drawn in one colour, as an icon (menus and fields in dark appearance
// need the symbol in the text colour, not in its own black).
QIcon tintedIcon(const char* symbol, const QColor& color, int pixels = 16);

// A palette colour with an opacity; an invalid role paints nothing.
struct PaletteFill {
    QPalette::ColorRole role = QPalette::NoRole;
    qreal alpha = 1;
    QColor resolve(const QPalette& palette) const;
};

class FilledPanel : public QWidget {
    Q_OBJECT
public:
    explicit FilledPanel(PaletteFill fill, QWidget* parent = nullptr);
    // A rounded outline of the same shape, 1 pixel wide.
    void setRounded(qreal radius, PaletteFill border = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteFill fill_;
    PaletteFill border_;
    qreal radius_ = 0;
};

// A flat button drawn by us: an optional rounded fill, then its symbol or text
// (or both: text first, symbol after). Disabled, its content is drawn at 0.32 opacity.
class ExplorerButton : public QToolButton {
    Q_OBJECT
public:
    explicit ExplorerButton(QWidget* parent = nullptr);
    void setFill(PaletteFill fill, qreal radius);
    // The symbol drawn in the text colour (`symbolPixels` wide), after the text when there is one.
    void setSymbol(const QString& name, int symbolPixels);
    void setTextStyle(qreal points, QFont::Weight weight, PaletteFill color);
    void setContentAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteFill fill_;
    qreal radius_ = 0;
    QString symbol_;
    int symbolPixels_ = 12;
    qreal points_ = 11;
    QFont::Weight weight_ = QFont::Normal;
    PaletteFill textColor_{QPalette::Text, 1};
    Qt::Alignment alignment_ = Qt::AlignCenter;
};

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer* timer_;
};

}  // namespace Zolvane
