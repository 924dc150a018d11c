// The Archive formats pane's rebuild: the built-in catalog's rows (about 60)
// with one default-application lookup per format against mimeapps.list files
// (a desktop-specific one and a general one, hundreds of lines each, as on a
// real desktop), then the table filled with the rows. Goal: under 100 ms.
// Prints the median and worst of the rounds, for the rows alone and with the
// table.
//
//   settings_formats [--rounds N]
#include "App/AppState.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/Locale.h"
#include "Features/Settings/FormatRows.h"
#include "Features/Settings/FormatSettingsView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fake desktop folders: lots of entries, some of them ours.
fs::path makeDesktopFiles(const fs::path& root, const Core::ArchiveTypeCatalog& catalog) {
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "applications");
    // These two entries exist so that the lists below can name installed applications;
    // missing.desktop is deliberately never created.
    std::ofstream(root / "data" / "applications" / "zolvane.desktop") << "[Desktop Entry]\n";
    std::ofstream(root / "data" / "applications" / "other.desktop") << "[Desktop Entry]\n";
    std::ofstream general(root / "config" / "mimeapps.list");
    std::ofstream specific(root / "config" / "gnome-mimeapps.list");
    general << "[Added Associations]\n";
    for (int i = 0; i < 400; ++i) general << "text/x-type" << i << "=other.desktop;\n";
    general << "[Default Applications]\n";
    specific << "[Default Applications]\n";
    // Still under the general file's [Default Applications] header, as the header written just
    // before went to the specific file. Each line names an existing entry first and a missing one
    // second.
    for (int i = 0; i < 400; ++i) general << "application/x-other" << i << "=other.desktop;missing.desktop;\n";
    // Formats go by turns to the general file with zolvane.desktop and to the specific file with
    // other.desktop. Each line starts with missing.desktop, so a lookup has to get past an entry
    // that is not installed. A format with the type application/zip would give
    // "application/zip=missing.desktop;zolvane.desktop;".
    bool ours = true;
    for (const auto& format : catalog.getAllTypes()) {
        // Skipped formats do not flip the turn, so the written ones still alternate strictly.
        if (format.mime.empty()) continue;
        (ours ? general : specific) << format.mime.front() << "=missing.desktop;" << (ours ? "zolvane" : "other")
                                     << ".desktop;\n";
        ours = !ours;
    }
    return root;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: index 10 for 20 rounds. The list must not be empty, which the minimum of one
// round ensures.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    char tmpl[] = "/tmp/zolvane-bench-settings-XXXXXX";
    // Replaces the X's in tmpl with a unique name and creates the folder, so runs at the same time
    // do not share files.
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    // Set before QApplication and AppState are constructed, so that code reading them sees the
    // fake desktop from the start.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The folder "none" is never created, which keeps the machine's own system-wide lists out of
    // the lookups.
    setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    auto catalog = std::make_shared<Core::ArchiveTypeCatalog>();
    // Both settings files lie in the temporary folder, so the bench neither reads nor changes the
    // user's own.
    Platform::UserDefaults standard(root / "standard.json");
    Platform::UserDefaults shared(root / "shared.json", true);
    Zolvane::AppState appState(catalog, standard, shared);
    makeDesktopFiles(root, *catalog);
    const icu::Locale locale = Zolvane::userLocale();

    std::vector<double> rowsOnly, withTable;
    std::size_t rowCount = 0, defaults = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The handlers are fetched inside the timed part, in every round, so their cost counts
        // along with building the rows.
        const auto rows = Zolvane::FormatRows::build(*catalog, *appState.archiveEngineConfigStore(),
                                                     Zolvane::FormatSettingsView::systemDefaultHandlers(), locale);
        rowsOnly.push_back(timer.nsecsElapsed() / 1e6);
        rowCount = rows.size();
        defaults = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.defaultOpen; }));
    }
    Zolvane::FormatSettingsView pane(appState);
    pane.resize(640, 500);
    // The first show and layout happen before timing, so the rounds below measure refreshes of a
    // visible pane.
    pane.show();
    QApplication::processEvents();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        pane.refreshFormatConfig();
        // Inside the timer, so that layout and painting put off to the event loop are counted too.
        QApplication::processEvents();
        withTable.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("rows: %zu (%zu shown as default)\n", rowCount, defaults);
    std::printf("rows with lookups   median %7.2f ms  worst %7.2f ms\n", median(rowsOnly),
                *std::max_element(rowsOnly.begin(), rowsOnly.end()));
    std::printf("rows and the table  median %7.2f ms  worst %7.2f ms  (goal < 100 ms)\n", median(withTable),
                *std::max_element(withTable.begin(), withTable.end()));
    // With an error code a failed cleanup does not throw, and the result below is still returned.
    std::error_code ec;
    fs::remove_all(root, ec);
    // The median decides, so one slow round does not fail the goal; exactly 100 ms does.
    return median(withTable) < 100.0 ? 0 : 1;
}
