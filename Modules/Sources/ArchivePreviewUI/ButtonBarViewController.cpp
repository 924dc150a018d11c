/*
 * Builds the two extraction buttons and forwards their presses to a delegate. Each click goes
 * through extractSelected or extractAll, which drop the request when the delegate is unset or its
 * object has been destroyed. A helper object owned by the bar redraws the shared button icon
 * whenever the bar's palette changes.
 */
#include "ArchivePreviewUI/ButtonBarViewController.h"

#include "ArchivePreviewUI/PreviewLog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

namespace ArchivePreviewUI {
namespace {

// The download symbol in the palette's text colour, so it reads in light
// and dark alike.
QIcon extractIcon(const QPalette& palette) {
    QSvgRenderer renderer(QStringLiteral(":/ArchivePreviewUI/extract.svg"));
    QIcon icon;
    // Both pixmaps cover 16 by 16 logical units, with 16 and 32 device pixels a side, so the same
    // drawing rectangle serves either scale.
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, 16, 16));
        // SourceIn keeps the alpha already drawn and replaces the colour: an edge pixel at half
        // coverage stays half transparent in the new colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, 16, 16), palette.color(QPalette::ButtonText));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Child of the bar, like the buttons it points to, so it needs no other owner.
class IconRefresher : public QObject {
public:
    IconRefresher(QWidget* bar, std::vector<QPushButton*> buttons) : QObject(bar), buttons_(std::move(buttons)) {
        bar->installEventFilter(this);
        // The filter sees only later palette changes, so the first icons are set here.
        refresh(bar->palette());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) refresh(static_cast<QWidget*>(watched)->palette());
        // False lets the bar handle the event itself as well.
        return false;
    }

private:
    void refresh(const QPalette& palette) {
        const QIcon icon = extractIcon(palette);
        for (auto* button : buttons_) button->setIcon(icon);
    }
    std::vector<QPushButton*> buttons_;
};

}  // namespace

ButtonBarViewController::ButtonBarViewController(QWidget* parent)
    : QWidget(parent),
      stack_(new QHBoxLayout(this)),
      extractSelected_(new PreviewButton(localized("Extract selected"), this)),
      extractAll_(new PreviewButton(localized("Extract archive"), this)) {
    setObjectName(QStringLiteral("preview.buttonBar"));
    extractSelected_->setObjectName(QStringLiteral("preview.extractSelected"));
    extractAll_->setObjectName(QStringLiteral("preview.extractArchive"));
    // The bar is 34 high and its buttons 32: the insets above and below
    // shrink to what is left, the side insets stay 8.
    stack_->setContentsMargins(8, (barHeight - buttonHeight) / 2, 8, (barHeight - buttonHeight) / 2);
    stack_->setSpacing(12);
    for (auto* button : {extractSelected_, extractAll_}) {
        button->setFixedHeight(buttonHeight);
        button->setIconSize(QSize(16, 16));
        // Reachable by Tab, but a click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        stack_->addWidget(button, 0, Qt::AlignVCenter);
    }
    new IconRefresher(this, {extractSelected_, extractAll_});
    connect(extractSelected_, &QPushButton::clicked, this, &ButtonBarViewController::extractSelected);
    connect(extractAll_, &QPushButton::clicked, this, &ButtonBarViewController::extractAll);
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Both arguments must denote the same object: the interface is not a QObject, so the second one is
// what reveals its destruction.
void ButtonBarViewController::setDelegate(ButtonBarDelegate* delegate, QObject* delegateObject) {
    delegate_ = delegate;
    delegateObject_ = delegateObject;
}

void ButtonBarViewController::extractSelected() {
    if (delegate_ && delegateObject_) delegate_->didRequestExtractSelected();
}

void ButtonBarViewController::extractAll() {
    if (delegate_ && delegateObject_) delegate_->didRequestExtractAll();
}

}  // namespace ArchivePreviewUI
