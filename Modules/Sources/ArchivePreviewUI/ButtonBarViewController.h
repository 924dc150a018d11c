#pragma once
// The bar above the outline: "Extract selected" and "Extract archive". The
// bar only reports presses; its delegate carries them out.
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QHBoxLayout;

namespace ArchivePreviewUI {

class ButtonBarDelegate {
public:
    virtual ~ButtonBarDelegate() = default;
    virtual void didRequestExtractSelected() = 0;
    virtual void didRequestExtractAll() = 0;
};

// The bar's button. A click on an inactive window reaches it without any
// help here: the window managers pass that click through.
class PreviewButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

class ButtonBarViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 34;
    static constexpr int buttonHeight = 32;

    explicit ButtonBarViewController(QWidget* parent = nullptr);

    // Held weakly: the delegate is a widget that may go first.
    void setDelegate(ButtonBarDelegate* delegate, QObject* delegateObject);

    PreviewButton* extractSelectedButton() const { return extractSelected_; }
    PreviewButton* extractAllButton() const { return extractAll_; }

    void extractSelected();
    void extractAll();

private:
    ButtonBarDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    QHBoxLayout* stack_;
    PreviewButton* extractSelected_;
    PreviewButton* extractAll_;
};

}  // namespace ArchivePreviewUI
