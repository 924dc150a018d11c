/*
 * Holds the rules behind the context menu: each item's stored name, the application action it
 * stands for, the archive type it makes and the selections it suits. The zip, dated zip and 7z
 * items share the compress action, so only archiveExtension() and isDated() tell them apart.
 * Lookups by name and by extension both walk allCases(), so an item left out of that array can't
 * be found by either.
 */
#include "FinderMenu/FinderMenuItem.h"

namespace FinderMenu {

const std::array<FinderMenuItem, 11>& FinderMenuItem::allCases() {
    static const std::array<FinderMenuItem, 11> all{
        open,          extractHere,        extractToFolder,    extractToChosenFolder,  addToArchive,
        compressToZip, compressToDatedZip, compressForWindows, compressTo7z,           compressEachSeparately,
        compressFolderContents};
    return all;
}

std::optional<FinderMenuItem> FinderMenuItem::fromRawValue(std::string_view raw) {
    for (FinderMenuItem item : allCases())
        if (item.rawValue() == raw) return item;
    return std::nullopt;
}

std::string_view FinderMenuItem::rawValue() const {
    switch (value_) {
    case open: return "open";
    case extractHere: return "extractHere";
    case extractToFolder: return "extractToFolder";
    case extractToChosenFolder: return "extractToChosenFolder";
    case addToArchive: return "addToArchive";
    case compressToZip: return "compressToZip";
    case compressToDatedZip: return "compressToDatedZip";
    case compressForWindows: return "compressForWindows";
    case compressTo7z: return "compressTo7z";
    case compressEachSeparately: return "compressEachSeparately";
    case compressFolderContents: return "compressFolderContents";
    }
    return {};
}

AppUrlAction FinderMenuItem::action() const {
    switch (value_) {
    case open: return AppUrlAction::open;
    case extractHere: return AppUrlAction::extractHere;
    case extractToFolder: return AppUrlAction::extractToFolder;
    case extractToChosenFolder: return AppUrlAction::extractTo;
    case addToArchive: return AppUrlAction::addToArchive;
    case compressToZip:
    case compressToDatedZip:
    case compressTo7z: return AppUrlAction::compress;
    case compressForWindows: return AppUrlAction::compressForWindows;
    case compressEachSeparately: return AppUrlAction::compressEach;
    case compressFolderContents: return AppUrlAction::compressContents;
    }
    return AppUrlAction::open;
}

std::optional<std::string_view> FinderMenuItem::archiveExtension() const {
    switch (value_) {
    case open:
    case extractHere:
    case extractToFolder:
    case extractToChosenFolder:
    case addToArchive: return std::nullopt;
    case compressTo7z: return "7z";
    case compressToZip:
    case compressToDatedZip:
    case compressForWindows:
    case compressEachSeparately:
    case compressFolderContents: return "zip";
    }
    return std::nullopt;
}

bool FinderMenuItem::isDated() const { return value_ == compressToDatedZip; }

bool FinderMenuItem::actsOnArchives() const {
    return value_ == open || value_ == extractHere || value_ == extractToFolder || value_ == extractToChosenFolder;
}

bool FinderMenuItem::isEnabledByDefault() const {
    return value_ == extractHere || value_ == extractToChosenFolder || value_ == compressToZip ||
           value_ == compressToDatedZip;
}

bool FinderMenuItem::applies(std::int64_t files, std::int64_t folders) const {
    // Folders in the selection don't rule out an archive item, because items() drops them later.
    // Two files and one folder pass; no files and three folders don't.
    if (actsOnArchives()) return files > 0;
    switch (value_) {
    case compressEachSeparately: {
        // Counts near the integer limits must not wrap around.
        std::int64_t sum;
        // The builtin returns true on overflow and leaves a wrapped sum, which is therefore not
        // read. Two counts of zero or more overflow only when both are positive, so the item is
        // then offered; two negative counts give false.
        if (__builtin_add_overflow(files, folders, &sum)) return files > 0;
        return sum >= 2;
    }
    case compressFolderContents: return files == 0 && folders == 1;
    // The other compress items and addToArchive set no condition, so even counts of 0 and 0 pass
    // here.
    default: return true;
    }
}

std::vector<std::filesystem::path> FinderMenuItem::items(
    const std::vector<std::filesystem::path>& selection,
    const std::function<bool(const std::filesystem::path&)>& isDirectory) const {
    // The compress items and addToArchive return before isDirectory is called. For the archive
    // items a selection of folders alone gives an empty list.
    if (!actsOnArchives()) return selection;
    std::vector<std::filesystem::path> archives;
    for (const auto& item : selection)
        if (!isDirectory(item)) archives.push_back(item);
    return archives;
}

bool FinderMenuItem::isArchiveExtension(std::string_view text) {
    // This compares an optional with a view: an item without an extension holds no value and
    // equals no text, not even an empty one. The match is case-sensitive, so "ZIP" fails.
    for (FinderMenuItem item : allCases())
        if (item.archiveExtension() == text) return true;
    return false;
}

std::string FinderMenuItem::datedName(const std::string& base, const std::string& extension, Date at,
                                      const QTimeZone& timeZone) {
    return datedArchiveName(base, extension, at, timeZone);
}

const std::array<ToolbarIcon, 2>& ToolbarIcon::allCases() {
    static const std::array<ToolbarIcon, 2> all{colored, subtle};
    return all;
}

std::optional<ToolbarIcon> ToolbarIcon::fromRawValue(std::string_view raw) {
    for (ToolbarIcon icon : allCases())
        if (icon.rawValue() == raw) return icon;
    return std::nullopt;
}

std::string_view ToolbarIcon::rawValue() const { return value_ == colored ? "colored" : "subtle"; }

}  // namespace FinderMenu
