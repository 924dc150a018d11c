#pragma once
// One entry of a real folder as the home explorer lists it: name, kind flags,
// size or entry count, modification date and archive badge, with the texts and
// icon the file list shows. Immutable: a refresh builds new items.
//
// Items are made on a worker (the folder lister) from one stat of the entry,
// links followed, and for a folder a count of its entry names; the sort and
// filter keys of the name and kind are made there too, so the GUI thread never
// does per-item work that grows with the folder.
//
// Files: FileItem.cpp (building, archive rule, texts), FileItem+Icon.cpp
// (the icon, GUI thread).
#include <QIcon>
#include <QString>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Zolvane {

class FileItem {
public:
    using Date = std::chrono::sys_time<std::chrono::nanoseconds>;
    // The date of an entry whose attributes could not be read; earlier than any real date.
    static constexpr Date distantPast = Date::min();

    // Builds the item for a path, reading the file system (blocking: workers only).
    // Never fails: what cannot be read falls back as the fields below say.
    static FileItem make(const std::filesystem::path& url);
    // Builds the item from what the lister already read: the entry's stat with
    // links followed (none when it vanished or its link dangles) and, for a
    // folder, the number of its entries (none when it cannot be listed).
    static FileItem make(const std::filesystem::path& url, const struct stat* followed,
                         std::optional<std::int64_t> directoryItemCount);

    // Stored fields, in the record's order.
    std::filesystem::path url;
    QString name;  // the last path component, extension included
    bool isDirectory = false;
    bool isPackage = false;  // no folder is a package on this platform
    std::int64_t fileSize = 0;
    std::optional<std::int64_t> directoryItemCount;
    Date modificationDate = distantPast;
    bool isArchive = false;
    std::optional<QString> archiveBadge;
    // A regular file, or a link to one: only these open as archives; a folder,
    // FIFO or device that happens to be named photos.zip does not.
    bool isRegularFile = false;

    // Keys made once with the item: collation keys (case-insensitive, digit
    // runs by value) of the name and the kind text, and the lower-cased name
    // the filter searches.
    std::string nameSortKey;
    std::string kindSortKey;
    QString lowercasedName;

    const std::filesystem::path& id() const { return url; }
    // Equality and hashing take the stored fields; the keys derive from them.
    bool operator==(const FileItem& other) const;

    // Whether the row's archive commands apply: named as an archive and a
    // regular file (links followed).
    bool opensAsArchive() const { return isArchive && isRegularFile; }

    // "--", "1 item", "12 items" for folders; "Zero KB", "532 bytes", "12 KB",
    // "1.5 MB", "2.35 GB" for everything else (1000-based, the file style).
    QString formattedSize() const;
    // "--" for the distant past; else the locale's medium date and short time.
    QString formattedDate() const;
    // A date as the list shows it: medium date and short time in the user's locale.
    static QString formatDate(Date date);
    // "Folder", "TAR.GZ Archive", "TXT File" or "File".
    QString kindDescription() const;
    // The name without its extension, and without a "tar" extension before it.
    QString nameWithoutExtension() const;
    // The file icon, from the per-extension cache (GUI thread).
    QIcon icon() const;

    // The archive rule on a name: the badge when it names an archive.
    static std::optional<QString> archiveBadgeFor(const QString& name);
    // The byte count in the file style used by formattedSize.
    static QString formatFileSize(std::int64_t bytes);
    // The extension after the last dot of a name ("" for none, or a leading dot only).
    static QString pathExtension(const QString& name);
};

std::size_t qHash(const FileItem& item, std::size_t seed = 0) noexcept;

}  // namespace Zolvane
