#pragma once
// The update window's root view: a fixed 440 × 370 transparent area with the
// card centred in it (inset 26), drawn with its two shadows, its border and
// its header (close button, or an empty area of the same height while busy),
// and below it the content of the manager's state. The content is rebuilt on
// every state change; what it shows comes from UpdateModalStyle's plain
// functions. objectNames let tests find the parts ("update.close",
// "update.content.<kind>", the buttons by their texts).
#include "Core/Theme/AppTheme.h"
#include "Features/Updates/UpdateModalStyle.h"
#include "Features/Updates/UpdateState.h"

#include <QWidget>

class QVBoxLayout;

namespace Zolvane {

class UpdateManager;

class UpdateModalView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateModalView(UpdateManager& manager, QWidget* parent = nullptr);

    // Shows `state` until the manager's next change (previews, screenshots).
    void render(const UpdateState& state);

    // The content shown now.
    UpdateModalStyle::Content content() const { return layout_.content; }
    // The card's rectangle inside the view.
    QRect cardRect() const;
    ColorScheme scheme() const { return AppTheme::scheme(this); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* buildContent(const UpdateState& state);
    QWidget* checkingContent();
    QWidget* upToDateContent();
    QWidget* availableContent(const UpdateInfo& update);
    QWidget* downloadingContent(double progress, const QString& total, const QString& received);
    QWidget* installingContent(bool waitingForQuit);
    QWidget* failedContent(const QString& error);
    void placeCard();

    UpdateManager& manager_;
    UpdateState shown_;
    UpdateModalStyle::CardLayout layout_;
    QWidget* card_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* closeButton_ = nullptr;
    QVBoxLayout* contentArea_ = nullptr;
    QWidget* current_ = nullptr;
};

}  // namespace Zolvane
