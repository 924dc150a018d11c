#pragma once
// The two message types of the harness protocol. A message is one case of a
// closed set; on the wire it is {"<case>": {"_0": <payload>}}, or
// {"<case>": {}} for a case without payload.
#include "OrvelleKit/Appearance.h"
#include "OrvelleKit/Coding.h"
#include "OrvelleKit/EnvironmentSnapshot.h"
#include "OrvelleKit/PayloadRecords.h"
#include "OrvelleKit/PrefPatch.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace OrvelleKit {

// Sent by the application to the driver.
struct OrvelleClientMessage {
    struct ack { std::string payload; };
    struct error { std::string payload; };
    struct environment { AppEnvironment payload; };
    struct info { AppInfo payload; };
    struct windows { std::vector<AppWindow> payload; };
    struct defaults { std::vector<PrefPatch> payload; };
    struct elementFrame { ElementFrame payload; };
    struct elementActionResult { ElementActionResult payload; };

    // In declaration order of the cases.
    using Case = std::variant<ack, error, environment, info, windows, defaults, elementFrame, elementActionResult>;
    Case value;

    OrvelleClientMessage() = default;
    template <typename C>
        requires std::is_constructible_v<Case, C&&>
    OrvelleClientMessage(C&& c) : value(std::forward<C>(c)) {}

    // The case name used on the wire.
    std::string caseName() const;
};

// Sent by the driver to the application.
struct OrvelleServerMessage {
    struct ack { std::string payload; };
    struct error { std::string payload; };
    struct windowAsKeyRequest { std::int64_t payload = 0; };
    struct windowResizeRequest { WindowResizeRequest payload; };
    struct appearanceChangeRequest { Appearance payload = Appearance::system; };
    struct userDefaultsPatch { std::vector<PrefPatch> payload; };
    struct languageChangeRequest { std::string payload; };
    struct requestDefaults {};
    struct relaunchRequest { std::vector<std::string> payload; };
    struct elementFrameRequest { std::string payload; };
    struct elementActionRequest { ElementAction payload; };
    struct setLaunchParameters { std::map<std::string, std::string> payload; };

    using Case = std::variant<ack, error, windowAsKeyRequest, windowResizeRequest, appearanceChangeRequest,
                              userDefaultsPatch, languageChangeRequest, requestDefaults, relaunchRequest,
                              elementFrameRequest, elementActionRequest, setLaunchParameters>;
    Case value;

    OrvelleServerMessage() = default;
    template <typename C>
        requires std::is_constructible_v<Case, C&&>
    OrvelleServerMessage(C&& c) : value(std::forward<C>(c)) {}

    std::string caseName() const;
};

nlohmann::json encode(const OrvelleClientMessage& message);
void decode(const Decoder& d, OrvelleClientMessage& out);
nlohmann::json encode(const OrvelleServerMessage& message);
void decode(const Decoder& d, OrvelleServerMessage& out);

}  // namespace OrvelleKit
