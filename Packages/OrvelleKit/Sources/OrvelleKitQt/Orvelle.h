#pragma once
// Entry of the UI-automation harness. The transport is not part of this
// build: start and stop do nothing. The launch-parameter accessors work.
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace OrvelleKit {

// The harness's observable user-interface object. It holds no state, so its
// change signal never fires.
class OrvelleUI : public QObject {
    Q_OBJECT
public:
    static OrvelleUI& shared();

signals:
    void objectWillChange();

private:
    OrvelleUI() = default;
};

class Orvelle {
public:
    // The launch-parameter key reserved for handing over the appearance.
    static inline const std::string appearanceParameterKey = "__appearance";

    // No effect: no connection, task, timer or log record.
    static void start(const std::string& host, std::uint16_t port);
    static void stop();

    static OrvelleUI& ui();

    // Any key, "__appearance" included.
    static std::optional<std::string> launchParameter(const std::string& key);
    // Every launch parameter except exactly "__appearance".
    static std::map<std::string, std::string> launchParameters();

    Orvelle() = delete;
};

}  // namespace OrvelleKit
