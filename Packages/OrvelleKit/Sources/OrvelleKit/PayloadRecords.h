#pragma once
// Records carried by the window and element requests of the harness protocol
// and by their answers.
#include "OrvelleKit/Coding.h"
#include "OrvelleKit/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace OrvelleKit {

// The driver asks for a new frame of one window.
struct WindowResizeRequest {
    static constexpr int schemaVersion = 1;

    std::int64_t windowNumber = 0;  // as in AppWindow::windowNumber
    Rect frame;

    WindowResizeRequest() = default;
    WindowResizeRequest(std::int64_t windowNumber, Rect frame) : windowNumber(windowNumber), frame(frame) {}
    // Frames compare as areas.
    bool operator==(const WindowResizeRequest&) const = default;
};

// The driver asks for an action on a user-interface element.
struct ElementAction {
    enum class Kind { focus };

    std::string identifier;
    Kind kind = Kind::focus;

    ElementAction() = default;
    ElementAction(std::string identifier, Kind kind) : identifier(std::move(identifier)), kind(kind) {}
};

std::string rawValue(ElementAction::Kind kind);
std::optional<ElementAction::Kind> elementActionKindFromRawValue(std::string_view raw);

// Where an element is; the coordinates are absent when it was not found.
struct ElementFrame {
    std::string identifier;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;

    ElementFrame() = default;
    ElementFrame(std::string identifier, std::optional<double> x, std::optional<double> y, std::optional<double> width,
                 std::optional<double> height)
        : identifier(std::move(identifier)), x(x), y(y), width(width), height(height) {}

    bool found() const { return x.has_value() && width.has_value(); }
};

// How an element action went.
struct ElementActionResult {
    std::string identifier;
    ElementAction::Kind kind = ElementAction::Kind::focus;
    bool performed = false;
    std::optional<std::string> failure;

    ElementActionResult() = default;
    ElementActionResult(std::string identifier, ElementAction::Kind kind, bool performed, std::optional<std::string> failure)
        : identifier(std::move(identifier)), kind(kind), performed(performed), failure(std::move(failure)) {}
};

nlohmann::json encode(const WindowResizeRequest& value);
void decode(const Decoder& d, WindowResizeRequest& out);
nlohmann::json encode(ElementAction::Kind value);
void decode(const Decoder& d, ElementAction::Kind& out);
nlohmann::json encode(const ElementAction& value);
void decode(const Decoder& d, ElementAction& out);
nlohmann::json encode(const ElementFrame& value);
void decode(const Decoder& d, ElementFrame& out);
nlohmann::json encode(const ElementActionResult& value);
void decode(const Decoder& d, ElementActionResult& out);

}  // namespace OrvelleKit

template <>
struct std::hash<OrvelleKit::WindowResizeRequest> {
    std::size_t operator()(const OrvelleKit::WindowResizeRequest& r) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(r.windowNumber);
        OrvelleKit::hashCombine(seed, OrvelleKit::hashValue(r.frame));
        return seed;
    }
};
