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

// ISO 8601 internet date-time with milliseconds, in UTC.
std::string isoTimestamp(Clock::time_point t) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    long long secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    long long frac = ms - secs * 1000;
    std::time_t tt = static_cast<std::time_t>(secs);
    struct tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

[[noreturn]] void throwWriteError(int error, const std::filesystem::path& to) {
    throw std::system_error(error, std::generic_category(),
                            "The logs could not be saved to \xE2\x80\x9C" + to.filename().string() + "\xE2\x80\x9D");
}

// Writes `text` to a new file beside `to` and renames it into place, so that
// whatever was at `to` stays untouched unless the whole text was written.
void writeAtomically(const std::filesystem::path& to, const std::string& text) {
    std::filesystem::path folder = to.parent_path();
    if (folder.empty()) folder = ".";
    std::string pattern = (folder / ("." + to.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwWriteError(errno, to);
    int error = 0;
    size_t off = 0;
    while (off < text.size() && !error) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else off += static_cast<size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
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
            record["timestamp"] = isoTimestamp(entry.timestamp);
            record["subsystem"] = entry.subsystem;
            record["category"] = entry.category;
            record["level"] = levelName(entry.level);
            record["process"] = entry.process;
            record["pid"] = entry.pid;
            record["message"] = entry.message;
            output += record.dump();
            output += '\n';
        } catch (const nlohmann::json::exception&) {
            // An entry that does not encode (text that is not UTF-8) is left out.
        }
    }
    writeAtomically(to, output);
}

}  // namespace lk
