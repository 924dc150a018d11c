/*
 * Makes uniquely named temporary folders under the cache cleaner's launch folder, and climbs from
 * an entry to the nearest archive that has a file on disk. A folder's path is registered with
 * CacheCleaner before anything is created and released again if creation fails. The climb only
 * reads the item table it is given and changes nothing.
 */
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"

#include <QSet>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

#include "Core/Extraction/CacheCleaner.h"

namespace Core {

std::optional<ArchiveSupportUtilities::TempDirectory> ArchiveSupportUtilities::createTempDirectory() const {
    auto id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    auto url = CacheCleaner::launchFolder() / id;
    // Noted before it exists: a cache clearing in between must not take it.
    CacheCleaner::noteInUse(url);
    std::error_code ec = CacheCleaner::createLaunchFolder();
    // Private: the folder may receive decrypted data.
    if (!ec && ::mkdir(url.c_str(), 0700) != 0) ec = {errno, std::generic_category()};
    if (ec) {
        CacheCleaner::release(url);
        std::cout << "Could not create the temporary folder " << url.string() << ": " << ec.message() << std::endl;
        return std::nullopt;
    }
    std::cout << "Temporary folder " << url.string() << std::endl;
    return TempDirectory{std::move(id), std::move(url)};
}

std::optional<std::pair<std::string, std::filesystem::path>> ArchiveSupportUtilities::findHandlerAndUrl(
    const ArchiveItem& item, const ArchiveItemMap& table) const {
    QSet<QUuid> visited;
    const ArchiveItem* current = &item;
    while (true) {
        // An id met twice means the parent links form a loop, which would otherwise keep this
        // search running forever.
        if (visited.contains(current->id())) return std::nullopt;
        visited.insert(current->id());
        // Both values are needed: an item with a format but no file is passed over and its parent
        // tried.
        if (current->archiveTypeId() && current->url()) return std::pair{*current->archiveTypeId(), *current->url()};
        if (!current->parent()) return std::nullopt;
        auto parent = table.find(*current->parent());
        if (parent == table.end() || !parent->second) return std::nullopt;
        current = parent->second.get();
    }
}

}  // namespace Core
