#pragma once
// A small capsule holding a short text, in one of six ready styles or in any
// pair of colours. The colours are resolved each time it paints, so a switch
// between light and dark recolours pills already on screen.
#include "Core/Theme/NamedColors.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace Zolvane {

enum class PillStyle { feature, fix, core, release, lang, earlyAccess };

QString defaultLabel(PillStyle style);
const AdaptiveColor& background(PillStyle style);
const AdaptiveColor& foreground(PillStyle style);

class PillView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumPillWidth = 74;

    // The text is shown as given, never looked up in the catalog.
    PillView(QString label, AdaptiveColor background, AdaptiveColor foreground, QWidget* parent = nullptr);
    explicit PillView(PillStyle style, std::optional<QString> label = std::nullopt, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    const AdaptiveColor& background() const { return background_; }
    const AdaptiveColor& foreground() const { return foreground_; }
    // What it paints with now.
    QColor shownBackground() const;
    QColor shownForeground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont pillFont() const;

    QString label_;
    AdaptiveColor background_;
    AdaptiveColor foreground_;
};

}  // namespace Zolvane
