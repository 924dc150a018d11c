#include "LogStore.h"

namespace Platform::LogStore {
bool isEnabled(Level) { return true; }
void write(std::string_view, std::string_view, Level, std::string_view) {}
std::vector<Entry> readCurrentProcess(std::chrono::system_clock::time_point) { return {}; }
}  // namespace Platform::LogStore
