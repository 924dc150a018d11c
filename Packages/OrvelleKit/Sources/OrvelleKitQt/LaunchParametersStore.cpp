/*
 * Moves the launch parameters out of the settings suite into a snapshot for the whole process.
 * value and all both go through current, so whichever runs first triggers the take.
 */
#include "OrvelleKitQt/LaunchParametersStore.h"

#include "Platform/UserDefaults.h"

namespace OrvelleKit {

std::map<std::string, std::string> LaunchParametersStore::take(Platform::UserDefaults* suite) {
    if (!suite) return {};
    std::map<std::string, std::string> result;
    if (auto dictionary = suite->dictionary(parametersKey)) {
        bool allStrings = true;
        for (const auto& [key, value] : *dictionary) {
            const auto* text = value.get<std::string>();
            if (!text) {
                allStrings = false;
                break;
            }
            result.emplace(key, *text);
        }
        // One non-string value discards the strings already copied, so callers never see a partial
        // map.
        if (!allStrings) result.clear();
    }
    suite->remove(parametersKey);
    return result;
}

const std::map<std::string, std::string>& LaunchParametersStore::current() {
    // Function-local statics are made exactly once, also under concurrent first use.
    static const std::map<std::string, std::string> snapshot = take(Platform::UserDefaults::suite(suiteName));
    return snapshot;
}

std::optional<std::string> LaunchParametersStore::value(const std::string& key) {
    const auto& parameters = current();
    auto it = parameters.find(key);
    if (it == parameters.end()) return std::nullopt;
    // Returns a copy; an empty string is a present value, unlike a missing key.
    return it->second;
}

const std::map<std::string, std::string>& LaunchParametersStore::all() { return current(); }

}  // namespace OrvelleKit
