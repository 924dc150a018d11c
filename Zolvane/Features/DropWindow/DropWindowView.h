#pragma once
// The drop panel's content: the drop area, the jobs that have not succeeded,
// the options bar (disclosure and a one-line summary) and the collapsible
// option rows. A drop compresses at once with the options of that moment; a
// drop while the password has a problem is refused and opens the options.
// Presses on the background move the panel, except over the rows, the
// options button and the option rows (property "canMoveWindow" false).
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMimeData;
class QToolButton;
class QVBoxLayout;

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class AdaptiveCard;
class DropZoneFrame;
class ModernIconBadge;

class DropWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int collapsedWidth = 300;
    static constexpr int expandedWidth = 420;

    DropWindowView(Core::ArchiveSaveOptions& options, Core::DropCompressor& compressor, Platform::UserDefaults& defaults,
                   QWidget* parent = nullptr);

    bool optionsExpanded() const;
    void setOptionsExpanded(bool expanded);
    bool isTargeted() const { return targeted_; }
    // Drag hover as the drop destination sees it (screenshots force it).
    void setTargeted(bool targeted);
    // The jobs shown: every listed job that has not succeeded, oldest first.
    std::vector<Core::DropJob*> visibleJobs() const;
    // True when the drop is taken (the files then arrive on a later turn).
    bool handleDrop(const QMimeData& data);
    // Whether a press at `pos` (in this widget) moves the panel.
    bool canMoveAt(const QPoint& pos) const;

signals:
    // The content's size may have changed: the panel fits itself to it.
    void contentSizeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildRows();
    void updateOptions();
    void updateSummary();
    void updateDropArea();

    QPointer<Core::ArchiveSaveOptions> options_;
    QPointer<Core::DropCompressor> compressor_;
    Platform::UserDefaults& defaults_;
    bool targeted_ = false;
    DropZoneFrame* dropArea_;
    ModernIconBadge* badge_;
    QLabel* hint_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QToolButton* disclosure_;
    QWidget* summary_;
    QLabel* lock_;
    QLabel* level_;
    QWidget* optionsPanel_;
};

}  // namespace Zolvane
