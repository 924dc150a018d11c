// Sorting and searching a folder of 100,000 entries in the archive state, by
// every column and direction. Goals: a sort within 150 ms, a search within
// 50 ms. The entries' keys are made first, as an open makes them off the GUI
// thread; that time is printed apart.
#include "Core/AppStorageKeys.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Models/EntryKeys.h"
#include "Core/State/ArchiveState.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// The using lines make these members public here, so main can fill the state by hand instead of
// opening an archive.
struct BenchState : Core::ArchiveState {
    using ArchiveState::ArchiveState;
    using ArchiveState::addEntries;
    using ArchiveState::setRoot;
    using ArchiveState::setSelectedItem;
};

double millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    Platform::UserDefaults defaults(QDir(scratch.path()).filePath("defaults.json").toStdString());
    Core::ArchiveTypeCatalog catalog;
    // No engine selector is given, since nothing here opens an archive.
    BenchState state(catalog, nullptr);
    state.defaults = &defaults;

    constexpr int count = 100000;
    // A fixed seed repeats the same entries on each run of a build, so its figures can be
    // compared.
    std::mt19937 random(7);
    const char* words[] = {"report", "Photo", "invoice", "readme", "Backup", "notes", "draft", "Übersicht", "data", "log"};
    const char* exts[] = {".txt", ".jpg", ".pdf", ".md", ".tar.gz", ""};
    auto root = std::make_shared<Core::ArchiveItem>(std::nullopt, "/", std::string("/"), Core::ArchiveItemType::root);
    Core::ArchiveItemMap entries{{root->id(), root}};
    for (int i = 0; i < count; ++i) {
        bool folder = random() % 10 == 0;
        // Files draw from 10 words, 5,000 numbers and 6 endings, 300,000 names in all, so some of
        // the 100,000 entries share a name and the sort meets equal keys.
        std::string name = std::string(words[random() % 10]) + " " + std::to_string(random() % 5000) +
                           (folder ? "" : exts[random() % 6]);
        auto size = static_cast<std::int64_t>(random() % 100000);
        auto date = Core::ArchiveItem::Date(std::chrono::seconds(1600000000 + random() % 100000000));
        // The compressed size is half the full one, rounded down, and the permissions run from
        // 0600 to 0677 in octal.
        auto item = std::make_shared<Core::ArchiveItem>(
            i, name, "folder/" + name, folder ? Core::ArchiveItemType::directory : Core::ArchiveItemType::file,
            root->id(), size / 2, size, date, 0600 + random() % 0100);
        // Both steps are needed: the root holds only the child's id, and the map leads from that
        // id to the item.
        root->addChild(item->id());
        entries[item->id()] = item;
    }
    auto keysStart = std::chrono::steady_clock::now();
    // The range covers the whole map, the root included, in one call on this thread.
    Core::makeEntryKeys(entries, 0, entries.size());
    std::printf("keys of %zu entries, one thread: %.1f ms\n", entries.size(),
                millis(std::chrono::steady_clock::now() - keysStart));
    state.addEntries(entries);
    state.setRoot(root);
    state.setSelectedItem(root);

    double worstSort = 0;
    for (const char* column : {"name", "compressedSize", "uncompressedSize", "modificationDate", "posixPermissions"}) {
        for (bool ascending : {true, false}) {
            // The order is passed through the defaults, as loadChildren takes no arguments;
            // writing them stays outside the measured time.
            defaults.set(Core::Keys::defaultOrderColumn, column);
            defaults.set(Core::Keys::defaultOrderColumnAscending, ascending);
            auto start = std::chrono::steady_clock::now();
            state.loadChildren();
            double ms = millis(std::chrono::steady_clock::now() - start);
            worstSort = std::max(worstSort, ms);
            std::printf("sort %-17s %-10s %7.1f ms (%zu rows)\n", column, ascending ? "ascending" : "descending", ms,
                        state.childItems()->size());
        }
    }
    // The last sort left permissions, descending. Going back to names gives the searches a fixed
    // order.
    defaults.set(Core::Keys::defaultOrderColumn, "name");
    defaults.set(Core::Keys::defaultOrderColumnAscending, true);
    double worstSearch = 0;
    // From few matches to many: 2,084 of the 5,000 possible numbers contain a 1, so "1" finds at
    // least two names in five, while no name can contain "zzz". "übersicht 42" differs in case
    // from the stored word, in a letter outside ASCII.
    for (const char* text : {"readme", "1", "übersicht 42", "zzz"}) {
        // Clears the last search before the clock starts, so that none begins from another's
        // result.
        state.search("");
        auto start = std::chrono::steady_clock::now();
        state.search(text);
        double ms = millis(std::chrono::steady_clock::now() - start);
        worstSearch = std::max(worstSearch, ms);
        std::printf("search %-14s %7.1f ms (%zu matches)\n", text, ms, state.childItems()->size());
    }
    std::printf("worst sort %.1f ms (goal 150), worst search %.1f ms (goal 50)\n", worstSort, worstSearch);
    // Both worst figures must meet their goals for exit code 0, so one slow column or text is
    // enough to fail the run.
    return worstSort <= 150 && worstSearch <= 50 ? 0 : 1;
}
