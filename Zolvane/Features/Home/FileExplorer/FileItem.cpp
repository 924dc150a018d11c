/*
 * Builds the file list's entries from file attributes and turns their fields into the texts shown.
 * Making an item reads the attributes, counts a folder's entries, then derives the archive badge
 * from the name and the sort keys from the name and kind. The kind text depends on the badge, so
 * the order of these steps matters. ICU formatters and kind keys are kept per thread, which lets
 * workers and the GUI thread use them without locks. Missing attributes give fallback values
 * instead of errors.
 */
#include "Features/Home/FileExplorer/FileItem.h"

#include "Core/Models/NaturalSortKey.h"
#include "Core/Utilities/Locale.h"

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <unicode/datefmt.h>
#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace Zolvane {
namespace {

// Lower-case extension -> badge.
constexpr std::array<std::pair<const char*, const char*>, 26> kArchiveExtensions{{
    {"zip", "ZIP"},   {"7z", "7Z"},      {"rar", "RAR"},   {"tar", "TAR"},   {"gz", "GZ"},      {"tgz", "TAR.GZ"},
    {"bz2", "BZ2"},   {"tbz2", "TAR.BZ2"}, {"tbz", "TBZ"}, {"xz", "XZ"},     {"txz", "TAR.XZ"}, {"zst", "ZST"},
    {"tzst", "TAR.ZST"}, {"lz4", "LZ4"}, {"tlz4", "TAR.LZ4"}, {"iso", "ISO"}, {"dmg", "DMG"},   {"cpio", "CPIO"},
    {"cab", "CAB"},   {"wim", "WIM"},    {"xar", "XAR"},   {"pkg", "PKG"},   {"lha", "LHA"},    {"lzh", "LZH"},
    {"sit", "SIT"},   {"sitx", "SITX"},
}};

// The name with its last extension removed ("a.b.zip" -> "a.b"); unchanged without one.
QString deletingExtension(const QString& name) {
    const QString ext = FileItem::pathExtension(name);
    // The extra 1 takes off the dot: "a.b.zip" has 7 characters, and 7 - 3 - 1 leaves the 3 of
    // "a.b".
    return ext.isEmpty() ? name : name.left(name.size() - ext.size() - 1);
}

FileItem::Date dateOf(const struct stat& st) {
    using namespace std::chrono;
    // The nanoseconds are kept, so files changed within the same second can still be ordered by
    // date.
    return FileItem::Date(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
}

// The number of names in a folder, hidden ones included; none when it cannot be listed.
std::optional<std::int64_t> countEntries(int fd) {
    // Takes ownership of the descriptor. A failed open arrives here as a negative value and gives
    // no count, so the caller need not check it.
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // A failed fdopendir leaves the descriptor open, so it is closed here; after success
        // closedir closes it.
        close(fd);
        return std::nullopt;
    }
    std::int64_t count = 0;
    while (const dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        // Skips exactly "." and "..", which are not real entries. Names such as ".config" or
        // "..old" are counted.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        ++count;
    }
    closedir(dir);
    return count;
}

// A folder holds few kinds and many entries: each kind's key is made once per thread.
std::string cachedKindSortKey(const QString& kind) {
    thread_local std::unordered_map<QString, std::string> keys;
    if (auto it = keys.find(kind); it != keys.end()) return it->second;
    // Checked only on a miss. Dropping everything is harmless because a key can be rebuilt from
    // its text, and callers hold copies.
    if (keys.size() > 512) keys.clear();  // names with odd extensions must not grow it for ever
    return keys.emplace(kind, Core::naturalSortKey(kind.toStdString())).first->second;
}

QString formatNumber(double value, int maxFractionDigits) {
    using namespace icu::number;
    // One formatter for each digit limit, so maxFractionDigits must be 0, 1 or 2. Each is built at
    // first use and keeps the locale read then for the life of the thread.
    thread_local std::array<std::optional<LocalizedNumberFormatter>, 3> formatters;
    auto& formatter = formatters[static_cast<size_t>(maxFractionDigits)];
    if (!formatter) formatter = NumberFormatter::withLocale(userLocale()).precision(Precision::maxFraction(maxFractionDigits));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = formatter->formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) return QString::number(value, 'f', maxFractionDigits);
    // ICU and Qt both store UTF-16, so the units are copied as they are. The length is passed
    // because the ICU buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

FileItem FileItem::make(const fs::path& url) {
    struct stat st {};
    // stat follows links, so a link to a folder becomes a folder item, and a dangling link counts
    // as not found.
    const bool found = ::stat(url.c_str(), &st) == 0;
    std::optional<std::int64_t> count;
    if (found && S_ISDIR(st.st_mode)) count = countEntries(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return make(url, found ? &st : nullptr, count);
}

FileItem FileItem::make(const fs::path& url, const struct stat* followed, std::optional<std::int64_t> directoryItemCount) {
    FileItem item;
    item.url = url;
    item.name = QFile::decodeName(url.filename().c_str());
    item.isPackage = false;
    // Without attributes both flags are false, the size stays 0 and the date stays distantPast,
    // yet the name, badge and keys are still filled in.
    item.isDirectory = followed && S_ISDIR(followed->st_mode);
    item.isRegularFile = followed && S_ISREG(followed->st_mode);
    if (item.isDirectory)
        item.directoryItemCount = directoryItemCount;
    else if (followed)
        item.fileSize = followed->st_size;
    if (followed) item.modificationDate = dateOf(*followed);
    item.archiveBadge = archiveBadgeFor(item.name);
    item.isArchive = item.archiveBadge.has_value();
    item.nameSortKey = Core::naturalSortKey(url.filename().native());
    // kindDescription reads the folder flag, the name and the badge, so this must come after all
    // three are set.
    item.kindSortKey = cachedKindSortKey(item.kindDescription());
    item.lowercasedName = item.name.toLower();
    return item;
}

bool FileItem::operator==(const FileItem& o) const {
    return url == o.url && name == o.name && isDirectory == o.isDirectory && isPackage == o.isPackage &&
           fileSize == o.fileSize && directoryItemCount == o.directoryItemCount &&
           modificationDate == o.modificationDate && isArchive == o.isArchive && archiveBadge == o.archiveBadge &&
           isRegularFile == o.isRegularFile;
}

std::size_t qHash(const FileItem& item, std::size_t seed) noexcept {
    // A missing count is hashed as -1, which no real count can be. A missing badge hashes like an
    // empty one; operator== still tells such items apart.
    return qHashMulti(seed, QString::fromStdString(item.url.native()), item.name, item.isDirectory, item.isPackage,
                      item.fileSize, item.directoryItemCount.value_or(-1), item.modificationDate.time_since_epoch().count(),
                      item.isArchive, item.archiveBadge.value_or(QString()), item.isRegularFile);
}

QString FileItem::pathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot position of -1 means no dot and 0 a leading one, so "README", ".bashrc" and "notes."
    // have no extension, while "photos.tar.gz" gives "gz".
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1);
}

std::optional<QString> FileItem::archiveBadgeFor(const QString& name) {
    const QString ext = pathExtension(name).toLower();
    // Must run before the table, where "gz" alone maps to GZ. "photos.tar.gz" loses "gz", and the
    // "tar" left behind makes it TAR.GZ; "notes.gz" falls through to GZ.
    if (ext == u"gz" && pathExtension(deletingExtension(name)).toLower() == u"tar") return QStringLiteral("TAR.GZ");
    for (const auto& [extension, badge] : kArchiveExtensions)
        if (ext == QLatin1String(extension)) return QString::fromLatin1(badge);
    return std::nullopt;
}

QString FileItem::formatFileSize(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes < 0) return formatNumber(static_cast<double>(bytes), 0) + QStringLiteral(" bytes");
    if (bytes < 1000) return formatNumber(static_cast<double>(bytes), 0) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static constexpr std::array<const char*, 6> kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
    // Upper limits, not fixed widths: KB shows whole numbers, MB up to one decimal and larger
    // units up to two, with trailing zeros left out.
    static constexpr std::array<int, 6> kDigits{0, 1, 2, 2, 2, 2};
    size_t unit = 0;
    double value = static_cast<double>(bytes) / 1000.0;
    // A value that rounds up to 1000 of its unit is shown in the next one ("1 MB", not "1,000 KB").
    while (unit + 1 < kUnits.size()) {
        const double scale = std::pow(10.0, kDigits[unit]);
        // For 999,500 bytes the value 999.5 KB rounds to 1000, so it becomes 0.9995 MB. That
        // rounds to 1.0 at one decimal, the loop stops and "1 MB" is shown.
        if (std::round(value * scale) / scale < 1000.0) break;
        value /= 1000.0;
        ++unit;
    }
    return formatNumber(value, kDigits[unit]) + u' ' + QLatin1String(kUnits[unit]);
}

QString FileItem::formattedSize() const {
    if (isDirectory) {
        // An unreadable folder shows "--", which keeps it apart from an empty one with "0 items".
        if (!directoryItemCount) return QStringLiteral("--");
        if (*directoryItemCount == 1) return QStringLiteral("1 item");
        return QString::number(*directoryItemCount) + QStringLiteral(" items");
    }
    return formatFileSize(fileSize);
}

QString FileItem::formattedDate() const {
    // Items without attributes carry this marker, which would otherwise be formatted as a real
    // date.
    if (modificationDate == distantPast) return QStringLiteral("--");
    return formatDate(modificationDate);
}

QString FileItem::formatDate(Date date) {
    thread_local std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, userLocale()));
    if (!format) return QStringLiteral("--");
    // ICU counts dates in milliseconds since 1970, so the nanosecond value is scaled down first.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(ms), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString FileItem::kindDescription() const {
    // The folder test comes first, so a folder named "photos.zip" is a "Folder" even though its
    // name earns it a badge.
    if (isDirectory) return QStringLiteral("Folder");
    if (archiveBadge) return *archiveBadge + QStringLiteral(" Archive");
    const QString ext = pathExtension(name).toUpper();
    if (!ext.isEmpty()) return ext + QStringLiteral(" File");
    return QStringLiteral("File");
}

QString FileItem::nameWithoutExtension() const {
    QString stem = deletingExtension(name);
    // "photos.tar.gz" becomes "photos.tar" and then "photos". The second cut happens whatever the
    // last extension was, so "data.tar.zst" also gives "data".
    if (pathExtension(stem).toLower() == u"tar") stem = deletingExtension(stem);
    return stem;
}

}  // namespace Zolvane
