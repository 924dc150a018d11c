#pragma once
// The content of the progress window: one row per job of the centre, oldest
// first, inside a scrolling list of fixed height once more than four jobs are
// listed. Rows are made and removed as jobs come and go and are otherwise
// updated in place; which rows are expanded lives here for the whole run.
#include "Core/Extraction/ExtractionProgressCenter.h"

#include <QSize>
#include <QUuid>
#include <QWidget>

#include <map>
#include <set>

class QScrollArea;
class QVBoxLayout;

namespace Zolvane {

class ExtractionProgressRow;

class ExtractionProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int listWidth = 640;
    static constexpr int scrollingHeight = 480;
    static constexpr int rowsWithoutScrolling = 4;

    explicit ExtractionProgressView(Core::ExtractionProgressCenter& center, QWidget* parent = nullptr);

    // Rows in the centre's order.
    std::vector<ExtractionProgressRow*> rows() const;
    ExtractionProgressRow* row(const QUuid& jobId) const;
    bool isScrolling() const;
    const std::set<QUuid>& expandedJobs() const { return expandedJobs_; }
    // Rows made since the view was (each job gets one; the benchmark checks no more).
    int rowsMade() const { return rowsMade_; }
    // The size the content wants: 640 wide and as high as its rows (or the list).
    QSize contentSize() const { return contentSize_; }

    QSize sizeHint() const override { return contentSize_; }

    // Reads the centre now instead of at the next turn of the event loop.
    void syncNow();
    // What a click on a row does: expands it or collapses it again, for a
    // job that has reported engine progress.
    void toggleExpanded(const QUuid& jobId);

signals:
    // Each new content size, once when first laid out and then on every change.
    void contentSizeChanged(const QSize& size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleSync();
    void measure();

    Core::ExtractionProgressCenter& center_;
    std::set<QUuid> expandedJobs_;
    std::map<QUuid, ExtractionProgressRow*> rows_;
    std::vector<QUuid> order_;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    bool syncPending_ = false;
    bool measurePending_ = false;
    int rowsMade_ = 0;
    QSize contentSize_;
};

}  // namespace Zolvane
