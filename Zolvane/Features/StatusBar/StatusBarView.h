#pragma once
// The strip at the bottom of an archive window, drawn from StatusBarModel:
// empty without an archive; while busy a cancel button, a spinner, the status
// line and the percentage; while idle the entry count and size on the left
// and, on the right, the selection's summary or the lock and format badges.
#include "Features/StatusBar/StatusBarModel.h"

#include <QWidget>

class QLabel;

namespace Zolvane {

class CancelEngineActionButton;

class StatusBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;

    explicit StatusBarView(Core::ArchiveState* state, QWidget* parent = nullptr);

    StatusBarModel* model() const { return model_; }
    CancelEngineActionButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // Secondary texts and the faint bullets follow the palette.
    void applyTints();

    StatusBarModel* model_;
    CancelEngineActionButton* cancel_;
    QWidget* spinner_;
    QLabel* status_;
    QLabel* progress_;
    QLabel* count_;
    QLabel* sizeBullet_;
    QLabel* size_;
    QWidget* lock_;
    QLabel* format_;
    QLabel* selectionCount_;
    QLabel* selectionBullet_;
    QLabel* selectionSize_;
};

}  // namespace Zolvane
