/*
 * Sets up the service with its JSON converters and one message queue; the pair and its
 * continuation share ownership, so the queue lives while either does.
 */
#include "OrvelleKit/OrvelleCore.h"

namespace OrvelleKit {

NetworkService::MessagePair NetworkService::makeMessagePair() {
    auto stream = std::make_shared<std::deque<OrvelleServerMessage>>();
    return {stream, [stream](OrvelleServerMessage m) { stream->push_back(std::move(m)); }};
}

NetworkService::NetworkService()
    : msgPair(makeMessagePair()),
      encoder([](const OrvelleClientMessage& m) { return encodeJSON(m); }),
      decoder([](std::string_view text) { return decodeJSON<OrvelleServerMessage>(text); }) {}

}  // namespace OrvelleKit
