#pragma once
// Saves the records this process has logged to a file the user picked, as
// newline-delimited JSON.
#include <chrono>
#include <filesystem>

namespace lk {

// Writes every record of this process logged at or after `since` to `to`,
// one JSON object per line (timestamp, subsystem, category, level, process,
// pid, message), replacing any file there. The file is written atomically: a
// failed export leaves whatever was at `to` as it was. Throws
// std::system_error when the log store cannot be read or the file cannot be
// written.
void exportRecentLogs(std::chrono::system_clock::time_point since, const std::filesystem::path& to);

}  // namespace lk
