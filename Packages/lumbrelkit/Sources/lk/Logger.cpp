/*
 * Builds structured log records and hands them to the process's log store. Logger's public methods
 * end in write, which fills a Tail with the caller's location and context, encodes it, and joins
 * it to the message through compose if the store accepts the level. start does the same for the
 * launch record, with the tail from detail::appStartTail. Both swallow exceptions, so logging
 * cannot fail its caller.
 */
#include "Logger.h"

#include "AppInfo.h"
#include "Platform/LogStore.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace lk {
namespace {

namespace Store = Platform::LogStore;

// Any fixed value other than the published FNV-1a basis; it salts the
// pseudonyms, so changing it changes every pseudonym ever written.
constexpr std::uint64_t kMaskOffsetBasis = 0x5A17C0FFEE0D15C5ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

// Gives the message, a space, the marker and then the tail with nothing between, as in "saved
// ⟦lk1⟧{...}". A reader can find the marker and parse what follows as JSON.
std::string compose(std::string_view message, const std::string& tail) {
    std::string text;
    text.reserve(message.size() + 1 + eyeCatcher.size() + tail.size());
    text.append(message);
    text += ' ';
    text.append(eyeCatcher);
    text += tail;
    return text;
}

const char* processName() { return program_invocation_short_name; }

}  // namespace

std::string Tail::encoded() const {
    try {
        // Starts as an object so that a tail with no fields set encodes as "{}" and not as null.
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        if (f) j["f"] = *f;
        if (fn) j["fn"] = *fn;
        if (ln) j["ln"] = *ln;
        if (ctx) {
            // `object` refers into `j`, whose ordered storage may move when a key is added, so add
            // nothing to `j` until the loop is done. With a repeated context key the last value
            // wins.
            auto& object = j["ctx"] = nlohmann::ordered_json::object();
            for (const auto& [key, value] : ctx->items()) object[key] = value;
        }
        if (kind) j["kind"] = *kind;
        if (app) j["app"] = *app;
        if (ver) j["ver"] = *ver;
        // Context values are often file names, which are bytes on Linux: a
        // bad sequence becomes U+FFFD rather than costing the whole tail.
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (...) {
        return "{}";
    }
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(LogType type, std::string_view message, const Context* context, const Loc& loc) const {
    try {
        Tail tail;
        tail.f = detail::fileID(loc.file_name());
        tail.fn = loc.function_name();
        tail.ln = static_cast<long long>(loc.line());
        if (context) tail.ctx = *context;
        std::string encoded = tail.encoded();
        // The cast works only while LogType and the store's levels share their numbers.
        auto level = static_cast<Store::Level>(static_cast<int>(type));
        if (!Store::isEnabled(level)) return;
        Store::write(subsystem_, category_, level, compose(message, encoded));
    } catch (...) {
        // Logging never fails its caller (only allocation can get here).
    }
}

void start(const std::string& subsystem) {
    try {
        Tail tail = detail::appStartTail(AppInfo::kDisplayName, AppInfo::kShortVersion, AppInfo::kBuildVersion);
        if (!Store::isEnabled(Store::Level::notice)) return;
        Store::write(subsystem, "lifecycle", Store::Level::notice,
                     compose(*tail.app + " started", tail.encoded()));
    } catch (...) {
    }
}

// Hashes the bytes in FNV-1a order, XOR before multiply, wrapping at 64 bits, and keeps at most
// the first ten hex digits. Equal values give equal pseudonyms, so records can still be matched.
std::string mask(std::string_view value) {
    if (value.empty()) return "\xE2\x88\x85";  // ∅
    std::uint64_t hash = kMaskOffsetBasis;
    for (unsigned char byte : value) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    // Sixteen hex digits and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(hash));
    return "\xE2\x80\xB9" + std::string(hex).substr(0, 10) + "\xE2\x80\xBA";  // ‹…›
}

namespace detail {

std::string fileID(std::string_view sourcePath) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= sourcePath.size()) {
        size_t slash = sourcePath.find('/', pos);
        if (slash == std::string_view::npos) slash = sourcePath.size();
        // Skips the empty parts that leading or doubled slashes produce.
        if (slash > pos) parts.push_back(sourcePath.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (parts.empty()) return std::string(sourcePath);
    const std::string file(parts.back());
    const size_t n = parts.size();
    if (n == 1) return file;
    // A module's sources sit in "<...>/Sources/<Module>/<subfolders>/<file>".
    for (size_t i = n - 1; i-- > 0;) {
        if (parts[i] == "Sources" && i + 2 < n) return std::string(parts[i + 1]) + "/" + file;
    }
    for (size_t i = n - 1; i-- > 0;) {
        if (parts[i] == "Zolvane") return "Zolvane/" + file;
    }
    // "lumbrelkit/Tests/a.cpp" gives "lumbrelkitTests/a.cpp".
    if (parts[n - 2] == "Tests" && n >= 3) return std::string(parts[n - 3]) + "Tests/" + file;
    return std::string(parts[n - 2]) + "/" + file;
}

Tail appStartTail(const char* name, const char* shortVersion, const char* buildVersion) {
    auto present = [](const char* s) { return s != nullptr && *s != '\0'; };
    Tail tail;
    tail.kind = "appStart";
    tail.app = present(name) ? name : processName();
    // A missing part shows as "?", as in "1.2 (?)".
    std::string shortText = present(shortVersion) ? shortVersion : "?";
    std::string buildText = present(buildVersion) ? buildVersion : "?";
    tail.ver = shortText + " (" + buildText + ")";
    return tail;
}

}  // namespace detail

}  // namespace lk
