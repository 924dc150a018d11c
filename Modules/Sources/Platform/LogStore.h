#pragma once
// Stands in for the system's unified log: a per-user store of log records
// under $XDG_STATE_HOME/zolvane/log/, one JSON line per record.
#include <chrono>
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

// Whether records of this level are kept (debug records only when enabled).
bool isEnabled(Level level);

// Appends one record; never fails (a store that cannot be written drops it).
void write(std::string_view subsystem, std::string_view category, Level level, std::string_view message);

// The records this process wrote at or after `since`, oldest first. Throws
// std::system_error when the store cannot be read.
std::vector<Entry> readCurrentProcess(std::chrono::system_clock::time_point since);

}  // namespace Platform::LogStore
