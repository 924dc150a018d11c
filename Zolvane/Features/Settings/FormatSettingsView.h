#pragma once
// The Archive formats pane: automatic engine selection, and one table row per
// format that some engine reads, with whether this application opens it by
// default (display only), its name and extensions, and the engine that reads
// it (a menu, disabled while automatic). Changes go straight into the shared
// engine configuration store. Rows are built by FormatRows.
#include "Core/Questions/Questions.h"
#include "Features/Settings/FormatRows.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QTableWidget;

namespace Zolvane {

class AppState;

class FormatSettingsView : public QWidget {
    Q_OBJECT
public:
    // A fresh default-handler query per rebuild (the desktop's files are read
    // again each time).
    using DefaultHandlerSource = std::function<FormatRows::DefaultHandlerQuery()>;

    explicit FormatSettingsView(AppState& appState, QWidget* parent = nullptr);
    FormatSettingsView(AppState& appState, DefaultHandlerSource defaultHandlers, icu::Locale locale,
                       QWidget* parent = nullptr);

    // Our desktop file against the mimeapps.list files of the environment.
    static FormatRows::DefaultHandlerQuery systemDefaultHandlers();

    const std::vector<ArchiveFormatSettings>& rows() const { return rows_; }
    bool isAutomatic() const { return isAutomatic_; }
    void setAutomatic(bool automatic);
    // Rebuilds every row (re-reads the store and the default handlers).
    void refreshFormatConfig();
    // The engine chosen in the row's menu; nothing without such a row.
    void selectEngine(const std::string& formatId, Core::ArchiveEngineType engine);

    // The engine menu of a row; nullptr without such a row.
    QComboBox* engineMenu(const std::string& formatId) const;
    QCheckBox* defaultBox(const std::string& formatId) const;
    QTableWidget* table() const { return table_; }

    bool showEngineInfo() const { return showEngineInfo_; }
    void setShowEngineInfo(bool shown);
    // The popover while shown.
    QFrame* engineInfo() const;
    // The default-application alert.
    QCoro::Task<void> showInfoToSetAsDefault();
    static AlertSpec defaultAppAlert(QWidget* parent = nullptr);
    // The engines popover's content: a note, each engine kind with its
    // library version, and what the pencil means.
    static QFrame* makeEngineInfo(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillTable();
    int rowIndex(const std::string& formatId) const;

    AppState& appState_;
    DefaultHandlerSource defaultHandlers_;
    icu::Locale locale_;
    std::vector<ArchiveFormatSettings> rows_;
    bool isAutomatic_ = false;
    bool showEngineInfo_ = false;
    QCheckBox* automatic_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* infoButton_ = nullptr;
    QPointer<QFrame> popover_;
};

}  // namespace Zolvane
