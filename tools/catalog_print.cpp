// Prints what the format catalog answers: the formats, the default engine of
// each, the writable formats, compounds and split schemes, and how many
// "archive" errors loading it logged.
//
//   catalog-print [catalog.json]
//
// Without an argument it reads the built-in catalog, or ZOLVANE_CATALOG_PATH
// when that is set.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Platform/LogStore.h"

namespace {

// Puts a space before each item, so an empty list prints as the bare label and colon, such as
// "splits:".
void printList(const char* label, const std::vector<std::string>& items) {
    std::cout << label << ':';
    for (const auto& item : items) std::cout << ' ' << item;
    std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    // At most one argument is taken; more end with status 2 before any catalog is loaded.
    if (argc > 2) {
        std::cerr << "usage: catalog-print [catalog.json]\n";
        return 2;
    }
    // Taken before the catalog is constructed, so that errors logged while it loads fall after
    // this moment. Moving it below the construction would lose them from the count at the end.
    auto started = std::chrono::system_clock::now();
    auto catalog = argc == 2 ? std::make_unique<Core::ArchiveTypeCatalog>(std::filesystem::path(argv[1]))
                             : std::make_unique<Core::ArchiveTypeCatalog>();

    std::vector<std::string> formats, writable, compounds, splits;
    for (const auto& format : catalog->getAllTypes()) {
        formats.push_back(format.id);
        // One engine that can edit makes the format writable. The break keeps a format with two
        // such engines from being listed twice.
        for (const auto& engine : format.engines) {
            if (engine.canEdit()) {
                writable.push_back(format.id);
                break;
            }
        }
    }
    for (const auto& compound : catalog->allCompositions()) compounds.push_back(compound.id);
    for (const auto& split : catalog->allSplits()) splits.push_back(split.id);

    printList("formats", formats);
    std::cout << "default engines:\n";
    for (const auto& format : catalog->getAllTypes()) {
        // A format may have no default engine; it is then printed as "(none)" instead of being
        // left out.
        auto engine = catalog->defaultEngine(format.id);
        std::cout << "  " << format.id << ": " << (engine ? Core::configId(*engine) : "(none)") << '\n';
    }
    printList("writable", writable);
    printList("compounds", compounds);
    printList("splits", splits);

    int archiveErrors = 0;
    // An unreadable log does not fail the tool: the catalog's answers are already printed, the
    // problem goes to standard error and the exit status stays 0.
    try {
        for (const auto& entry : Platform::LogStore::readCurrentProcess(started)) {
            // Both conditions must hold, so errors of other categories and archive messages of
            // other levels are not counted.
            if (entry.category == "archive" && entry.level == static_cast<int>(Platform::LogStore::Level::error)) {
                ++archiveErrors;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "The log store cannot be read: " << e.what() << '\n';
    }
    std::cout << "archive errors logged: " << archiveErrors << '\n';
    return 0;
}
