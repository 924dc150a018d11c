#pragma once
// Stands in for the system's unified log: a per-user store of log records
// under $XDG_STATE_HOME/zolvane/log/, one JSON line per record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::LogStore {

// Level values as the store keeps them.
enum class Level : int { undefined = 0, debug = 1, info = 2, notice = 3, error = 4, fault = 5 };

struct Entry {
    std::chrono::system_clock::time_point timestamp;
    std::string subsystem;
    std::string category;
    int level = 0;
    std::string process;
    long long pid = 0;
    std::string message;
};

// Size at which the current file is rotated; one older generation is kept,
// so the store holds at most about twice this.
inline constexpr std::uint64_t kDefaultMaxFileBytes = 4 * 1024 * 1024;

// Whether records of this level are kept: debug records only when the
// environment has ZOLVANE_LOG_DEBUG=1 at first use, everything else always.
bool isEnabled(Level level);

// Appends one record; never fails (a store that cannot be written drops it).
// With ZOLVANE_LOG_STDERR=1 in the environment the line is echoed to stderr.
void write(std::string_view subsystem, std::string_view category, Level level, std::string_view message);

// The records this process wrote at or after `since` (to the microsecond the
// records keep), oldest first. Throws std::system_error when the store cannot
// be read.
std::vector<Entry> readCurrentProcess(std::chrono::system_clock::time_point since);

// UTC in ISO 8601 with `fractionDigits` (3: milliseconds, 6: microseconds),
// for example "2026-12-17T22:32:03.123Z".
std::string formatTimestamp(std::chrono::system_clock::time_point t, int fractionDigits);

// The folder the store writes to.
std::filesystem::path folder();

// Tests: keep the store in `folder` with the given rotation size; an empty
// path goes back to the location taken from the environment.
void useFolderForTesting(const std::filesystem::path& folder, std::uint64_t maxFileBytes = kDefaultMaxFileBytes);

// The file names inside the folder, newest first.
inline constexpr const char* kCurrentFileName = "current.ndjson";
inline constexpr const char* kPreviousFileName = "previous.ndjson";

}  // namespace Platform::LogStore
