#pragma once
// The Advanced pane: the cache (open its folder, clear what no running
// operation uses) and the export of this process's log records of the last
// hour into a file the user picks.
#include <QCoro/QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>

namespace Zolvane {

class AdvancedSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSettingsView(QWidget* parent = nullptr);

    // $XDG_CACHE_HOME/zolvane/: the folder the open button shows.
    static std::filesystem::path cacheFolder();

    // Makes the cache folder (mode 0700) when missing and opens it.
    void openCacheFolder();
    // Clears the cache: other launches' unheld folders and this launch's
    // unused ones.
    QCoro::Task<void> clearCache();
    // Asks for the file, writes the records since an hour before the answer,
    // then reveals it, or alerts with the error.
    QCoro::Task<void> exportLogs();

    // The moment the chooser answered (tests replace it).
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

}  // namespace Zolvane
