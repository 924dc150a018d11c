#pragma once
// The state a harness transport keeps. The transport itself is not part of
// this build: nothing constructs these holders and they have no operations.
#include "OrvelleKit/Messages.h"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrvelleKit {

class NetworkService {
public:
    NetworkService();

private:
    // The channel on which decoded driver messages would be delivered, and
    // its feeding end.
    struct MessagePair {
        std::shared_ptr<std::deque<OrvelleServerMessage>> stream;
        std::function<void(OrvelleServerMessage)> continuation;
    };
    static MessagePair makeMessagePair();

    const MessagePair msgPair;
    std::optional<int> conn;  // socket descriptor of the connection to the driver
    [[maybe_unused]] bool isReady = false;
    std::string buffer;                     // received bytes
    std::vector<std::string> pendingSends;  // outgoing messages waiting to be sent
    const std::function<std::string(const OrvelleClientMessage&)> encoder;
    const std::function<OrvelleServerMessage(std::string_view)> decoder;
};

class OrvelleCore {
public:
    OrvelleCore() = default;

private:
    [[maybe_unused]] bool started = false;
    const NetworkService net;
    std::vector<std::future<void>> tasks;
    std::optional<std::future<void>> defaultsSendTask;
};

}  // namespace OrvelleKit
