#pragma once
// One quick-compress job: how it stands (symbol), its planned name, and a
// progress bar while it runs or a line saying why it did not succeed. A click
// on a finished job shows its archive in the file manager. Used by the drop
// window and the home view's job list.
#include "Core/DropCompressor.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

namespace Zolvane {

class DropJobRow : public QWidget {
    Q_OBJECT
public:
    explicit DropJobRow(std::shared_ptr<Core::DropJob> job, QWidget* parent = nullptr);

    Core::DropJob* job() const { return job_.get(); }
    // The symbol of the outcome and the line under the name (empty: none).
    static QString symbol(const Core::DropJobOutcome& outcome);
    static QString detail(const Core::DropJobOutcome& outcome);
    QString shownSymbol() const { return symbol(job_->outcome()); }

    // Shows a done job's archive in the file manager; nothing otherwise.
    void reveal() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update();
    QColor symbolColour(Core::DropJobOutcome::Kind kind) const;

    std::shared_ptr<Core::DropJob> job_;
    QLabel* icon_;
    QLabel* name_;
    QProgressBar* bar_;
    QLabel* detail_;
};

}  // namespace Zolvane
