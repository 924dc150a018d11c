#pragma once
// The About pane: the application's icon, name and version, a short
// description, four feature badges and the maker's card with the donation,
// update and web-site buttons. The dark scheme draws the icon's shadow and
// the card stronger. Stores nothing.
#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QGraphicsDropShadowEffect;
class QPushButton;

namespace Zolvane {

class AboutSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AboutSettingsView(QWidget* parent = nullptr);

    // The support page: the web site followed by "/#support"; none without
    // a usable web address.
    static std::optional<QUrl> supportUrl();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyScheme();

    QGraphicsDropShadowEffect* iconShadow_ = nullptr;
    QFrame* card_ = nullptr;
    std::vector<QWidget*> badges_;
    QWidget* versionCapsule_ = nullptr;
};

}  // namespace Zolvane
