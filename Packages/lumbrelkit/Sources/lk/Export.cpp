/*
 * Exports the current process's log entries as one JSON object per line. exportRecentLogs builds
 * the whole text in memory before writeAtomically touches the disk, and a failed file operation
 * ends in throwWriteError with the saved errno.
 */
#include "Export.h"

#include "Platform/LogStore.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

namespace lk {
namespace {

using Clock = std::chrono::system_clock;

// A number outside 0 to 5 becomes "unknown", so such an entry is still exported.
std::string levelName(int level) {
    switch (level) {
        case 0: return "undefined";
        case 1: return "debug";
        case 2: return "info";
        case 3: return "notice";
        case 4: return "error";
        case 5: return "fault";
        default: return "unknown";
    }
}

[[noreturn]] void throwWriteError(int error, const std::filesystem::path& to) {
    throw std::system_error(error, std::generic_category(),
                            "The logs could not be saved to \xE2\x80\x9C" + to.filename().string() + "\xE2\x80\x9D");
}

// Writes `text` to a new file beside `to` and renames it into place, so that
// whatever was at `to` stays untouched unless the whole text was written.
void writeAtomically(const std::filesystem::path& to, const std::string& text) {
    std::filesystem::path folder = to.parent_path();
    // A bare file name has no parent path. The temporary file must share the target's folder,
    // because rename cannot cross file systems.
    if (folder.empty()) folder = ".";
    std::string pattern = (folder / ("." + to.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's in `pattern` itself, so `pattern` is the real name for the rename
    // and unlink below. It creates the file with mode 0600, which the finished export keeps.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwWriteError(errno, to);
    int error = 0;
    size_t off = 0;
    while (off < text.size() && !error) {
        // write may take only part of the text; `off` then marks where the next round continues.
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else off += static_cast<size_t>(n);
    }
    // Flushes the data before the rename, so that the final name does not point to unwritten
    // content after a crash.
    if (!error && ::fsync(fd) != 0) error = errno;
    // Closes the descriptor on failure too, but keeps the first error.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(pattern.c_str(), to.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(pattern.c_str());
        throwWriteError(error, to);
    }
}

}  // namespace

void exportRecentLogs(Clock::time_point since, const std::filesystem::path& to) {
    const auto entries = Platform::LogStore::readCurrentProcess(since);
    std::string output;
    for (const auto& entry : entries) {
        try {
            nlohmann::ordered_json record;
            record["timestamp"] = Platform::LogStore::formatTimestamp(entry.timestamp, 3);
            record["subsystem"] = entry.subsystem;
            record["category"] = entry.category;
            record["level"] = levelName(entry.level);
            record["process"] = entry.process;
            record["pid"] = entry.pid;
            record["message"] = entry.message;
            // Appended only once dump has succeeded, so a skipped entry leaves no partial line.
            output += record.dump();
            output += '\n';
        } catch (const nlohmann::json::exception&) {
            // An entry that does not encode (text that is not UTF-8) is left out.
        }
    }
    writeAtomically(to, output);
}

}  // namespace lk
