#pragma once
// The drop zones drawn over the archive table while a drag hovers: the add
// zone above (only when files may be added here), the open zone below, each
// taking an equal share of the height so they lie where the controller's
// zone rule answers. Mouse events pass through to the view underneath.
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace Zolvane {

class ArchiveDropController;
class ModernIconBadge;

// One zone: a rounded, dashed outline that turns into a solid accent frame
// over an accent tint when active, with a badge and a title in the middle.
class ArchiveDropZoneView : public QWidget {
    Q_OBJECT
public:
    ArchiveDropZoneView(QWidget* parent = nullptr);

    void setContent(const QString& symbol, const QString& title);
    bool isActive() const { return active_; }
    // Animated over 0.14 s, easing out.
    void setActive(bool active);
    // How far the drawing is along the way to active (0 to 1).
    qreal activeness() const { return activeness_; }
    QLabel* titleLabel() const { return title_; }
    ModernIconBadge* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    bool active_ = false;
    qreal activeness_ = 0;
    ModernIconBadge* badge_;
    QLabel* title_;
    QVariantAnimation* animation_;
};

class ArchiveDropOverlay : public QWidget {
    Q_OBJECT
public:
    ArchiveDropOverlay(ArchiveDropController* controller, QWidget* parent);

    ArchiveDropZoneView* addZone() const { return add_; }
    ArchiveDropZoneView* openZone() const { return open_; }

    // Shows or hides the overlay and refreshes the zones from the controller.
    void update();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ArchiveDropController* controller_;
    ArchiveDropZoneView* add_;
    ArchiveDropZoneView* open_;
};

}  // namespace Zolvane
