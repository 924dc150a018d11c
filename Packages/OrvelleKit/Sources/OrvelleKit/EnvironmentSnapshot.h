/*
 * Plain value types that carry the application's state, with JSON overloads found by Decoder::get
 * and encodeJSON. Two of them also have equality and a std::hash specialisation, so they can be
 * keys in unordered containers. Equality and hash must be changed together: a field added to one
 * of these types joins the defaulted comparison by itself, but has to be added to the hash by
 * hand.
 */
#pragma once
// How the application describes itself to the harness driver: language and
// appearance, identity and version, and its windows.
#include "OrvelleKit/Coding.h"
#include "OrvelleKit/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OrvelleKit {

struct AppEnvironment {
    // A constant of the type, not part of the encoded object: encode does not write it.
    static constexpr int schema = 1;

    std::optional<std::string> language;
    std::optional<std::string> appearance;

    // Decoder::get creates an empty value first and then decodes into it, so the type must be
    // default constructible.
    AppEnvironment() = default;
    AppEnvironment(std::optional<std::string> language, std::optional<std::string> appearance)
        : language(std::move(language)), appearance(std::move(appearance)) {}
    bool operator==(const AppEnvironment&) const = default;
};

// Has neither equality nor a hash, unlike the other two described types, so it cannot be compared
// or used as an unordered key as it stands.
struct AppInfo {
    static constexpr int schemaVersion = 1;

    std::string name;
    std::optional<std::string> bundleId;
    std::string version;
    std::string build;
    std::vector<std::string> localizations;

    AppInfo() = default;
    AppInfo(std::string name, std::optional<std::string> bundleId, std::string version, std::string build,
            std::vector<std::string> localizations)
        : name(std::move(name)), bundleId(std::move(bundleId)), version(std::move(version)), build(std::move(build)),
          localizations(std::move(localizations)) {}
};

// One window as the driver sees it.
struct AppWindow {
    static constexpr int schemaVersion = 1;

    std::int64_t windowNumber = 0;
    std::string title;
    Rect frame;  // compared as an area
    std::optional<std::string> identifier;

    AppWindow() = default;
    AppWindow(std::int64_t windowNumber, std::string title, Rect frame, std::optional<std::string> identifier)
        : windowNumber(windowNumber), title(std::move(title)), frame(frame), identifier(std::move(identifier)) {}
    // Uses Rect's own comparison for the frame: with the other fields equal, a frame at x 10 with
    // width -10 matches one at x 0 with width 10.
    bool operator==(const AppWindow&) const = default;
};

// Holds the callback for changes of the defaults; nothing calls it here.
class DefaultsObserver {
public:
    // Empty until assigned; calling an empty std::function throws, so a caller has to test it
    // first.
    std::function<void()> onChange;
};

nlohmann::json encode(const AppEnvironment& value);
void decode(const Decoder& d, AppEnvironment& out);
nlohmann::json encode(const AppInfo& value);
void decode(const Decoder& d, AppInfo& out);
nlohmann::json encode(const AppWindow& value);
void decode(const Decoder& d, AppWindow& out);

}  // namespace OrvelleKit

template <>
struct std::hash<OrvelleKit::AppEnvironment> {
    std::size_t operator()(const OrvelleKit::AppEnvironment& e) const noexcept {
        std::size_t seed = std::hash<std::optional<std::string>>{}(e.language);
        OrvelleKit::hashCombine(seed, std::hash<std::optional<std::string>>{}(e.appearance));
        return seed;
    }
};

template <>
struct std::hash<OrvelleKit::AppWindow> {
    std::size_t operator()(const OrvelleKit::AppWindow& w) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(w.windowNumber);
        OrvelleKit::hashCombine(seed, std::hash<std::string>{}(w.title));
        // hashValue standardises the rectangle just as its equality does. Hashing the raw fields
        // would give equal windows different hashes and break lookups.
        OrvelleKit::hashCombine(seed, OrvelleKit::hashValue(w.frame));
        // Mixing in presence first separates a window without an identifier from one whose
        // identifier is an empty string.
        OrvelleKit::hashCombine(seed, std::hash<bool>{}(w.identifier.has_value()));
        if (w.identifier) OrvelleKit::hashCombine(seed, std::hash<std::string>{}(*w.identifier));
        return seed;
    }
};
