#include "Logger.h"

#include <cstdio>

namespace lk {

// Provisional implementation; the log store backs it.
std::string Tail::encoded() const { return "{}"; }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(LogType, std::string_view, const Context*, const Loc&) const {}

void start(const std::string&) {}

std::string mask(std::string_view value) { return value.empty() ? "\xE2\x88\x85" : std::string(value); }

}  // namespace lk
