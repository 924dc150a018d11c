#pragma once
// The form of every compression option, editing one ArchiveSaveOptions
// directly: format (optional), level, volumes, password and its confirmation,
// encryption, encrypted names, the password note, method, dictionary, word
// size, solid blocks, and the "excludeMacData" switch with its info button.
// Rows appear and disappear with the format and method; the method group is
// dimmed at Store. Shown by the save panel's options sheet, the drop window
// (without the format row) and, for the info button, the General settings pane.
//
// Each control carries its fixed objectName ("saveOptions.level", ...); its
// row is "<objectName>.row".
#include "Core/Settings/ArchiveSaveOptions.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Zolvane {

class OptionPicker;

// The info button beside a Mac-metadata switch: a click shows what the
// switch leaves out in a popup above the button; a click outside closes it.
class MacDataInfoButton : public QToolButton {
    Q_OBJECT
public:
    explicit MacDataInfoButton(QWidget* parent = nullptr);

    // Catalog keys of what is left out, in the order shown.
    static const std::vector<const char*>& leftOut();

    bool isShown() const { return popup_ && popup_->isVisible(); }
    // The popup while it is shown ("saveOptions.macDataPopup").
    QFrame* popup() const { return isShown() ? popup_.data() : nullptr; }
    void setShown(bool shown);

private:
    QPointer<QFrame> popup_;
};

class SaveOptionsRows : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 170;

    explicit SaveOptionsRows(Core::ArchiveSaveOptions& options, bool showsFormat = true, QWidget* parent = nullptr);

    Core::ArchiveSaveOptions* options() const { return options_; }
    bool showsFormat() const { return showsFormat_; }
    // The objectNames of the controls whose rows show now, top to bottom
    // (the password note as "saveOptions.problem" or "saveOptions.note").
    QStringList visibleControls() const;

private:
    QWidget* addRow(QVBoxLayout* layout, const char* titleKey, QWidget* control);
    void update();
    void updateNote();

    QPointer<Core::ArchiveSaveOptions> options_;
    bool showsFormat_;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QCheckBox* encryptNames_ = nullptr;
    QCheckBox* excludeMacData_ = nullptr;
    QWidget* encryptionRow_ = nullptr;
    QWidget* encryptNamesRow_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* methodGroup_ = nullptr;
    QWidget* dictionaryRow_ = nullptr;
    QWidget* wordSizeRow_ = nullptr;
    QWidget* solidRow_ = nullptr;
    std::vector<QWidget*> rowsInOrder_;
};

}  // namespace Zolvane
