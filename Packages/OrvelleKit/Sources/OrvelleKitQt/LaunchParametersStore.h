#pragma once
// One-shot hand-over of launch parameters: whoever starts the application
// writes a string map under "parameters" into the harness's launch suite; the
// first read in the process takes it and removes it.
#include <map>
#include <optional>
#include <string>

namespace Platform {
class UserDefaults;
}

namespace OrvelleKit {

class LaunchParametersStore {
public:
    // The settings suite both sides use for the hand-over.
    static constexpr const char* suiteName = "app.orvelle.launch";
    static constexpr const char* parametersKey = "parameters";

    // Reads and removes the hand-over. A missing entry, a value that is no
    // map, or a map with any non-string value gives the empty map; the entry
    // is removed in every case. Without a suite nothing happens.
    static std::map<std::string, std::string> take(Platform::UserDefaults* suite);

    // The snapshot taken from the launch suite on first use; it never changes
    // afterwards.
    static std::optional<std::string> value(const std::string& key);
    static const std::map<std::string, std::string>& all();

    LaunchParametersStore() = delete;

private:
    static const std::map<std::string, std::string>& current();
};

}  // namespace OrvelleKit
