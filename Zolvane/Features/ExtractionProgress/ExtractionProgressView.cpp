#include "Features/ExtractionProgress/ExtractionProgressView.h"

#include "Features/ExtractionProgress/ExtractionProgressRow.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Zolvane {

ExtractionProgressView::ExtractionProgressView(Core::ExtractionProgressCenter& center, QWidget* parent)
    : QWidget(parent), center_(center) {
    setObjectName(QStringLiteral("progress.list"));
    setFixedWidth(listWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // One scroll area throughout: with few jobs its bar is off and it is as
    // high as the rows, so the rows are never moved between parents.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("progress.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget();
    list_->setObjectName(QStringLiteral("progress.rows"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 2, 0, 6);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    layout->addWidget(scroll_);
    list_->installEventFilter(this);

    connect(&center_, &Core::ExtractionProgressCenter::jobsChanged, this, &ExtractionProgressView::scheduleSync);
    syncNow();
    measure();
}

std::vector<ExtractionProgressRow*> ExtractionProgressView::rows() const {
    std::vector<ExtractionProgressRow*> out;
    for (const auto& id : order_) out.push_back(rows_.at(id));
    return out;
}

ExtractionProgressRow* ExtractionProgressView::row(const QUuid& jobId) const {
    auto it = rows_.find(jobId);
    return it == rows_.end() ? nullptr : it->second;
}

bool ExtractionProgressView::isScrolling() const { return order_.size() > rowsWithoutScrolling; }

void ExtractionProgressView::scheduleSync() {
    // Many reports can arrive between two turns of the event loop; one pass
    // over the list serves them all.
    if (syncPending_) return;
    syncPending_ = true;
    QMetaObject::invokeMethod(this, &ExtractionProgressView::syncNow, Qt::QueuedConnection);
}

void ExtractionProgressView::syncNow() {
    syncPending_ = false;
    const auto& jobs = center_.jobs();
    const auto now = Core::JobClock::now();

    std::vector<QUuid> order;
    order.reserve(jobs.size());
    for (const auto& job : jobs) order.push_back(job.id);
    const bool listChanged = order != order_;

    if (listChanged) {
        const std::set<QUuid> present(order.begin(), order.end());
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            it->second->deleteLater();
            listLayout_->removeWidget(it->second);
            it->second->hide();
            expandedJobs_.erase(it->first);
            it = rows_.erase(it);
        }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        auto it = rows_.find(job.id);
        if (it == rows_.end()) {
            auto* row = new ExtractionProgressRow(job.id, list_);
            ++rowsMade_;
            connect(row, &ExtractionProgressRow::toggleExpandedRequested, this, &ExtractionProgressView::toggleExpanded);
            connect(row, &ExtractionProgressRow::cancelRequested, this, [this](const QUuid& id) { center_.requestCancel(id); });
            // New jobs come last in the centre; the stretch stays below them.
            listLayout_->insertWidget(static_cast<int>(i), row);
            // Counted by the layout now, not only once the layout has shown it.
            row->show();
            it = rows_.emplace(job.id, row).first;
        }
        it->second->setJob(job, expandedJobs_.count(job.id) > 0, now);
    }
    if (!listChanged) return;
    order_ = std::move(order);
    for (std::size_t i = 0; i < order_.size(); ++i) rows_.at(order_[i])->setDividerVisible(i + 1 < order_.size());
    const bool scrolling = isScrolling();
    scroll_->setVerticalScrollBarPolicy(scrolling ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    measure();
}

void ExtractionProgressView::toggleExpanded(const QUuid& jobId) {
    const Core::ExtractionJob* job = center_.job(jobId);
    if (!job || !job->hasEngineProgress) return;
    if (!expandedJobs_.erase(jobId)) expandedJobs_.insert(jobId);
    if (auto* r = row(jobId)) r->setJob(*job, expandedJobs_.count(jobId) > 0, Core::JobClock::now());
}

bool ExtractionProgressView::eventFilter(QObject* watched, QEvent* event) {
    // A row that expands, collapses or swaps its bar for a message asks its
    // layout again; the new height is measured once the layout has settled.
    if (watched == list_ && event->type() == QEvent::LayoutRequest && !measurePending_) {
        measurePending_ = true;
        QMetaObject::invokeMethod(this, &ExtractionProgressView::measure, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void ExtractionProgressView::measure() {
    measurePending_ = false;
    const int rowsHeight = listLayout_->sizeHint().height();
    const int height = isScrolling() ? scrollingHeight : rowsHeight;
    if (scroll_->height() != height) scroll_->setFixedHeight(height);
    const QSize size(listWidth, height);
    if (size == contentSize_) return;
    contentSize_ = size;
    updateGeometry();
    emit contentSizeChanged(size);
}

}  // namespace Zolvane
