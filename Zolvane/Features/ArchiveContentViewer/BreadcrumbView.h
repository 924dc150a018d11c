#pragma once
// The path bar: one pill per folder from the archive's top folder down to the
// current one, chevrons between them, scrolled sideways when it is wider
// than the window (no pill is ever shortened). A click opens that folder.
#include "Core/State/ArchiveState.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>

class QHBoxLayout;
class QVariantAnimation;

namespace Zolvane {

// The folders from the top down to `folder`, following parent ids through the
// state's entries. The walk ends at an entry without a parent, a parent the
// map lacks, an id seen before, or after as many steps as the map has
// entries, so a damaged chain shows the part below the break and a cycle
// cannot hang the window.
Core::ArchiveState::ItemList breadcrumbPath(const Core::ArchiveItemMap& entries,
                                            const Core::ArchiveState::ItemPtr& folder);

// One pill.
class BreadcrumbItemView : public QAbstractButton {
    Q_OBJECT
public:
    BreadcrumbItemView(Core::ArchiveState::ItemPtr item, bool isCurrent, QWidget* parent = nullptr);

    const Core::ArchiveState::ItemPtr& archiveItem() const { return item_; }
    bool isCurrent() const { return isCurrent_; }
    bool isHovered() const { return hovered_; }
    bool showsIcon() const { return !icon().isNull(); }
    // The fill now (it follows the hover through a short animation).
    QColor background() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    QFont pillFont() const;

    Core::ArchiveState::ItemPtr item_;
    bool isCurrent_;
    bool hovered_ = false;
    qreal hoverAmount_ = 0;
    QVariantAnimation* animation_;
};

class BreadcrumbView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;

    explicit BreadcrumbView(Core::ArchiveState* state, QWidget* parent = nullptr);

    // The folder the bar leads to (none: an empty bar).
    void setFolder(Core::ArchiveState::ItemPtr folder);
    const Core::ArchiveState::ItemList& items() const { return items_; }
    QList<BreadcrumbItemView*> pills() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();

    QPointer<Core::ArchiveState> state_;
    Core::ArchiveState::ItemPtr folder_;
    Core::ArchiveState::ItemList items_;
    QWidget* row_;
    QHBoxLayout* layout_;
    bool keepEndInView_ = true;
};

}  // namespace Zolvane
