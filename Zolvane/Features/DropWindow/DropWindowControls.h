#pragma once
// The two controls of the drop panel's header: the compact format chooser
// (zip or 7z) and the pin that keeps the panel above other windows.
#include "Core/Settings/ArchiveSaveOptions.h"

#include <QPointer>
#include <QToolButton>

#include <functional>

class QActionGroup;

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

// "ZIP" or "7Z" in a capsule; its menu offers "zip" and "7z".
class CompressFormatMenu : public QToolButton {
    Q_OBJECT
public:
    explicit CompressFormatMenu(Core::ArchiveSaveOptions& options, QWidget* parent = nullptr);

    // The label for a format: its raw value in capitals.
    static QString label(Core::ArchiveSaveOptions::Format format);
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void update();
    void restyle();

    QPointer<Core::ArchiveSaveOptions> options_;
    QActionGroup* choices_;
};

// Shows "pin.fill" in the text colour while the panel floats, "pin" dimmed
// while not; a click flips "dropWindowFloats". Every change of the setting,
// and the value in force when first shown, goes to `apply`.
class CompressPinButton : public QToolButton {
    Q_OBJECT
public:
    CompressPinButton(Platform::UserDefaults& defaults, std::function<void(bool)> apply, QWidget* parent = nullptr);

    bool floats() const;
    // The symbol shown now ("pin.fill" or "pin").
    QString symbolName() const { return floats() ? QStringLiteral("pin.fill") : QStringLiteral("pin"); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    Platform::UserDefaults& defaults_;
    std::function<void(bool)> apply_;
    bool appliedOnce_ = false;
};

}  // namespace Zolvane
