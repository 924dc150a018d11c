/*
 * Builds the Advanced pane's cache and log sections and carries out their buttons. Opening the
 * cache folder is a plain call, while clearing and exporting are coroutines that suspend until the
 * cleaner or a dialog has finished. The pane may be destroyed during such a wait, so code after a
 * co_await must confirm that it still exists before touching a member.
 */
#include "Features/Settings/AdvancedSettingsView.h"

#include "Core/Desktop/Desktop.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Questions/Questions.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/SettingsForm.h"
#include "Platform/XdgPaths.h"
#include "lk/Export.h"
#include "lk/Logger.h"

#include <QDir>
#include <QPointer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace Zolvane {

namespace fs = std::filesystem;

namespace {
const lk::Logger log("app.Zolvane", "settings");
}

AdvancedSettingsView::AdvancedSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings.advanced"));
    auto* pane = SettingsForm::paneLayout(this);

    auto* cache = SettingsForm::addSection(pane, this);
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* open = new QPushButton(text("settingsOpenCacheDirectory"), buttons);
    open->setObjectName(QStringLiteral("settings.openCacheFolder"));
    open->setToolTip(text("settingsShowApplicationSupportFolder"));
    auto* clear = new QPushButton(text("settingsClearCache"), buttons);
    clear->setObjectName(QStringLiteral("settings.clearCache"));
    clear->setToolTip(text("settingsClearCacheHint"));
    row->addWidget(open);
    row->addWidget(clear);
    row->addStretch(1);
    cache->addRow(text("settingsCache"), buttons);
    connect(open, &QPushButton::clicked, this, &AdvancedSettingsView::openCacheFolder);
    // The lambda drops the returned task. A QCoro task starts running at once and goes on to its
    // end without its handle, so nothing has to keep it.
    connect(clear, &QPushButton::clicked, this, [this] { clearCache(); });

    auto* logs = SettingsForm::addSection(pane, this);
    auto* exportButton = new QPushButton(text("settingsExportLogs"), this);
    exportButton->setObjectName(QStringLiteral("settings.exportLogs"));
    auto* exportRow = new QWidget(this);
    auto* exportLayout = new QHBoxLayout(exportRow);
    exportLayout->setContentsMargins(0, 0, 0, 0);
    exportLayout->addWidget(exportButton);
    exportLayout->addStretch(1);
    logs->addRow(text("settingsLogs"), exportRow);
    connect(exportButton, &QPushButton::clicked, this, [this] { exportLogs(); });
    pane->addStretch(1);
}

fs::path AdvancedSettingsView::cacheFolder() {
    return Platform::XdgPaths::cacheHome() / Platform::XdgPaths::kAppFolderName;
}

// An existing folder keeps its mode; only one made here is narrowed. With a umask of 022
// create_directories leaves 0755, which chmod turns into 0700. Parents created on the way keep the
// default mode.
void AdvancedSettingsView::openCacheFolder() {
    const fs::path folder = cacheFolder();
    std::error_code error;
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        // The folder holds temporary folders with extracted (maybe decrypted) data.
        if (!error) ::chmod(folder.c_str(), 0700);
    }
    Desktop::shared().open(folder);
}

QCoro::Task<void> AdvancedSettingsView::clearCache() {
    // The cleaner lives in the coroutine's frame, so it outlasts the suspension below. The pane
    // itself isn't used after the wait.
    Core::CacheCleaner cleaner;
    auto clearing = cleaner.clearUnused();
    co_await std::move(clearing);
}

QCoro::Task<void> AdvancedSettingsView::exportLogs() {
    QPointer<AdvancedSettingsView> self(this);
    FileChooserSpec spec;
    spec.title = text("settingsExportLogs");
    spec.forSaving = true;
    spec.proposedName = QStringLiteral("Zolvane-logs.ndjson");
    spec.directory = QDir::homePath().toStdString();
    spec.parent = window();
    auto asking = Questions::shared().chooseFiles(std::move(spec));
    const std::vector<fs::path> chosen = co_await std::move(asking);
    // An empty answer ends the export quietly. The check of self must come before now(), which is
    // a member of the pane.
    if (chosen.empty() || !self) co_return;
    const fs::path target = chosen.front();
    // Taken after the dialog, so time spent choosing doesn't count: an answer at 15:30 exports
    // from 14:30 on.
    const auto since = now() - std::chrono::hours(1);
    // Carries the message out of the handler, since C++ forbids co_await inside a catch block and
    // the alert has to be awaited.
    QString failure;
    try {
        lk::exportRecentLogs(since, target);
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    if (failure.isEmpty()) {
        Desktop::shared().reveal({target});
        co_return;
    }
    log.error("Could not export the logs", {{"error", failure.toStdString()}});
    AlertSpec alert;
    alert.title = text("errorExportFailed");
    alert.message = failure;
    alert.style = AlertSpec::Style::warning;
    alert.parent = self ? self->window() : nullptr;
    auto showing = Questions::shared().alert(std::move(alert));
    co_await std::move(showing);
}

}  // namespace Zolvane
