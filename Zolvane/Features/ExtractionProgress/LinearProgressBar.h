#pragma once
// A slim linear progress bar: a rounded track filled up to the value in the
// palette's Highlight colour (the tint), or, with an empty range, a segment
// that sweeps along the track while the bar is on screen.
#include <QElapsedTimer>
#include <QProgressBar>

class QTimer;

namespace Zolvane {

class LinearProgressBar : public QProgressBar {
    Q_OBJECT
public:
    static constexpr int barHeight = 6;

    explicit LinearProgressBar(QWidget* parent = nullptr);

    bool isIndeterminate() const { return minimum() == 0 && maximum() == 0; }
    // Call after changing the range: the sweep runs only when it is seen.
    void syncAnimation();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* sweep_;
    QElapsedTimer clock_;
};

}  // namespace Zolvane
