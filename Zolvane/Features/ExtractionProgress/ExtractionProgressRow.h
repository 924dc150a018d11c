#pragma once
// One job of the progress window: type badge, name, bytes, cancel button or
// outcome icon, and a progress bar or the failure message; expanded, the
// speed chart with the current speed and the time left. A row is made once
// per job and updated in place on every change of the job.
#include "Core/Extraction/ExtractionProgressCenter.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QUuid>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace Zolvane {

class AdaptiveCard;
class ElidedLabel;
class LinearProgressBar;
class SpeedChartWidget;

class ExtractionProgressRow : public QWidget {
    Q_OBJECT
public:
    explicit ExtractionProgressRow(const QUuid& jobId, QWidget* parent = nullptr);

    QUuid jobId() const { return jobId_; }
    // Shows the job's values as of `now`; only what changed is touched.
    void setJob(const Core::ExtractionJob& job, bool expanded, Core::JobClock::time_point now);
    void setDividerVisible(bool visible);
    bool isDividerVisible() const;
    bool isExpanded() const { return expanded_; }
    // The chart exists from the first expansion on (null before).
    SpeedChartWidget* chart() const { return chart_; }

signals:
    void toggleExpandedRequested(const QUuid& jobId);
    void cancelRequested(const QUuid& jobId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class BarKind { none, indeterminate, determinate };
    void makeExpandedPart();
    void setExpanded(bool expanded);
    void fadeIn();
    void applyColours();
    void applyState(const Core::ExtractionJob::State& state);
    void applyBar(BarKind kind, int value, bool ended);
    void applyBarTint();
    void fitBadgeText();
    void applyChevron();

    // The job's values the row last showed.
    struct Seen {
        Core::ExtractionJob::State::Case state;
        std::int64_t completedBytes;
        std::optional<std::int64_t> totalBytes;
        bool hasEngineProgress;
        std::size_t samples;
        std::optional<Core::JobClock::time_point> lastReportAt;
        bool expanded;
        bool operator==(const Seen&) const = default;
    };

    QUuid jobId_;
    std::optional<Seen> seen_;
    // What is on screen, so unchanged values are not set again.
    std::optional<Core::ExtractionJob::State::Case> stateShown_;
    bool hasEngineProgress_ = false;
    bool expanded_ = false;
    bool pressed_ = false;
    BarKind barKind_ = BarKind::none;
    int barValue_ = -1;
    bool barEnded_ = false;

    QHBoxLayout* content_ = nullptr;
    AdaptiveCard* badge_ = nullptr;
    QLabel* badgeText_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* bytes_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QLabel* stateIcon_ = nullptr;
    QLabel* chevron_ = nullptr;
    ElidedLabel* failure_ = nullptr;
    LinearProgressBar* bar_ = nullptr;
    QWidget* expandedPart_ = nullptr;
    SpeedChartWidget* chart_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QPointer<QPropertyAnimation> fade_;  // deletes itself when it stops
    QWidget* divider_ = nullptr;
    QWidget* dividerLine_ = nullptr;
};

// A one-line label that shortens its text with an ellipsis (in the middle or
// at the end) instead of growing, so its neighbours keep their size.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
    QColor color_;
};

}  // namespace Zolvane
