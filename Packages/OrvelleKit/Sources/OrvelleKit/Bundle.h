#pragma once
// The application's identity read from its information dictionary. On this
// platform the dictionary of the running program is built from the generated
// identity header; keys it does not provide read as the warning sign.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace OrvelleKit {

class Bundle {
public:
    // `info` is the information dictionary (a JSON object); none for a
    // bundle without one.
    explicit Bundle(std::optional<nlohmann::json> info) : info_(std::move(info)) {}

    // The running application.
    static const Bundle& main();

    std::string appName() const;
    std::string appVersionLong() const;
    std::string appBuild() const;
    std::string displayName() const;
    std::string developmentRegion() const;
    std::string identifier() const;
    // Every backslash, backslash, "n" in the text becomes a line break (the
    // dictionary holds an escaped escape there); a lone backslash-n stays.
    std::string copyright() const;

private:
    // The string under the key, or "⚠️" when there is none.
    std::string getInfo(const std::string& key) const;

    std::optional<nlohmann::json> info_;
};

}  // namespace OrvelleKit
