#pragma once
// One pending edit of an archive. A list of them, applied to an optional
// source archive, describes the whole archive to be written: every source
// entry is carried over unless an item removes or moves it, and every add
// item contributes one new entry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace SevenZipKit {

using Date = std::chrono::system_clock::time_point;

class ArchiveUpdateItem {
public:
    // Leave the source entry with this index out.
    struct Remove {
        std::uint32_t sourceIndex = 0;
    };
    // Carry the source entry's data over under a new archive path.
    struct Move {
        std::uint32_t sourceIndex = 0;
        std::string newPath;
    };
    // Add the file or symbolic link at diskPath. Without a date or mode, the
    // file's own are used.
    struct AddFile {
        std::string archivePath;
        std::filesystem::path diskPath;
        std::optional<Date> modificationDate;
        std::optional<std::uint16_t> posixPermissions;
    };
    // Add an entry holding these bytes; without a mode it is a regular file
    // rw-r--r--, without a date it has no time.
    struct AddData {
        std::string archivePath;
        std::vector<std::uint8_t> data;
        std::optional<Date> modificationDate;
        std::optional<std::uint16_t> posixPermissions;
    };
    // Add a folder entry, taking its time from the folder at diskPath when
    // one is given; without a mode it is rwxr-xr-x.
    struct AddDirectory {
        std::string archivePath;
        std::optional<std::filesystem::path> diskPath;
        std::optional<Date> modificationDate;
        std::optional<std::uint16_t> posixPermissions;
    };
    using Value = std::variant<Remove, Move, AddFile, AddData, AddDirectory>;

    // From any one of the cases.
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    ArchiveUpdateItem(T&& value) : value_(std::forward<T>(value)) {}

    static ArchiveUpdateItem remove(std::uint32_t sourceIndex) { return Remove{sourceIndex}; }
    static ArchiveUpdateItem move(std::uint32_t sourceIndex, std::string newPath) {
        return Move{sourceIndex, std::move(newPath)};
    }
    static ArchiveUpdateItem addFile(std::string archivePath, std::filesystem::path diskPath,
                                     std::optional<Date> modificationDate = {},
                                     std::optional<std::uint16_t> posixPermissions = {}) {
        return AddFile{std::move(archivePath), std::move(diskPath), modificationDate, posixPermissions};
    }
    static ArchiveUpdateItem addData(std::string archivePath, std::vector<std::uint8_t> data,
                                     std::optional<Date> modificationDate = {},
                                     std::optional<std::uint16_t> posixPermissions = {}) {
        return AddData{std::move(archivePath), std::move(data), modificationDate, posixPermissions};
    }
    static ArchiveUpdateItem addDirectory(std::string archivePath, std::optional<std::filesystem::path> diskPath = {},
                                          std::optional<Date> modificationDate = {},
                                          std::optional<std::uint16_t> posixPermissions = {}) {
        return AddDirectory{std::move(archivePath), std::move(diskPath), modificationDate, posixPermissions};
    }

    const Value& value() const { return value_; }
    template <typename T>
    const T* as() const { return std::get_if<T>(&value_); }

private:
    Value value_;
};

// The items that do not add macOS Finder files: folder settings (.DS_Store),
// custom-icon files ("Icon\r"), AppleDouble companions ("._name") and
// anything inside a "__MACOSX" folder. Removals and moves always stay; the
// order is kept.
std::vector<ArchiveUpdateItem> excludingMacData(const std::vector<ArchiveUpdateItem>& items);

}  // namespace SevenZipKit
