/*
 * Builds the common parts of a settings pane. A pane calls paneLayout() first and hands the result
 * to addSection(), which appends a framed form below the sections already there; hint() makes the
 * dimmed texts that go between or inside them.
 */
#include "Features/Settings/SettingsForm.h"

#include "Core/Theme/Icons.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Zolvane::SettingsForm {

QVBoxLayout* paneLayout(QWidget* pane) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(14);
    return layout;
}

QFormLayout* addSection(QVBoxLayout* pane, QWidget* parent) {
    auto* box = new QGroupBox(parent);
    auto* form = new QFormLayout(box);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setContentsMargins(14, 12, 14, 12);
    form->setVerticalSpacing(8);
    pane->addWidget(box);
    return form;
}

// The name is kept on the button because an icon alone can't be redrawn in new colours;
// SettingsWindow::tintSymbols() reads it back.
void setSymbol(QAbstractButton* button, const char* symbol) {
    button->setProperty(symbolProperty, QByteArray(symbol));
    button->setIcon(Icons::symbol(symbol));
}

QLabel* hint(const QString& text, QWidget* parent, qreal scale) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    // At the default scale a 10 point font becomes 9 point.
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

}  // namespace Zolvane::SettingsForm
