#pragma once
// The grouped form every settings pane is laid out in: sections (framed
// groups without a title) of labelled rows.
#include <QGroupBox>
#include <QString>

class QAbstractButton;
class QFormLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace Zolvane::SettingsForm {

// A pane's outer layout (sections top to bottom).
QVBoxLayout* paneLayout(QWidget* pane);
// A new section in the pane, its rows in a form layout.
QFormLayout* addSection(QVBoxLayout* pane, QWidget* parent);
// The property naming a button's symbol: the settings window draws it in the
// palette's text colours, again whenever the appearance changes.
inline constexpr const char* symbolProperty = "zolvaneSymbol";
void setSymbol(QAbstractButton* button, const char* symbol);

// A secondary-coloured, wrapping text (hints and captions).
QLabel* hint(const QString& text, QWidget* parent, qreal scale = 0.9);

}  // namespace Zolvane::SettingsForm
