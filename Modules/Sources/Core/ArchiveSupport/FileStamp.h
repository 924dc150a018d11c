#pragma once
// What a file looked like: taken when an archive is opened, compared before
// it is saved, so that a save never overwrites what another window or
// program wrote in the meantime.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace Core {

struct FileStamp {
    using Date = std::chrono::system_clock::time_point;

    std::filesystem::path url;
    Date modified;
    std::int64_t size = 0;

    // The stamp of the file at `url` now (a link is followed: what counts is
    // the archive it leads to); absent when it cannot be examined.
    static std::optional<FileStamp> of(const std::filesystem::path& url);

    bool operator==(const FileStamp&) const = default;
};

}  // namespace Core
