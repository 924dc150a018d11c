#pragma once
// The channel later launches, the desktop file and the file-manager helper
// hand their request to the running instance through (the stand-in for the
// get-url event). A Unix socket at <runtime>/zolvane/requests.socket, in a
// folder only the user can enter, takes one message per connection:
//
//     {"args": [base64...], "cwd": base64, "activationToken": "..."}\n
//
// Arguments and the working folder are base64 because names are bytes, not
// text. The server reads at most 1 MiB within 5 s, takes the peer's
// credentials when it accepts the connection, hands the message and the peer
// to its observers and its receiver, and only then answers
// {"ok": true}\n, so the sender still runs while observers look at its
// program file. A peer of another user, an oversized, late or malformed
// message gets {"ok": false, "error": ...}\n and one log record; nothing runs
// and the server goes on.
//
// QtCore and QtNetwork only: the helper program links it.
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CodeSignature.h"

class QLocalServer;
class QLocalSocket;

namespace Zolvane::RequestChannel {

struct Message {
    std::vector<std::string> args;
    std::string cwd;
    std::string activationToken;

    bool operator==(const Message&) const = default;

    // One line of JSON (no newline inside), without the terminating newline.
    std::string encoded() const;
    // None for anything that is not exactly such a message.
    static std::optional<Message> decode(std::string_view line);
};

inline constexpr std::int64_t kMaxMessageBytes = 1 << 20;
inline constexpr int kReadTimeoutMs = 5000;

// <runtime>/zolvane/requests.socket, its folder made (0700) when missing;
// none when the folder cannot be made or is not the user's alone.
std::optional<std::filesystem::path> socketPath();

class Server : public QObject {
    Q_OBJECT
public:
    using Peer = std::optional<Platform::AuditToken>;
    using Handler = std::function<void(const Message&, const Peer&)>;

    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Listens at `path` (socketPath() when none). False when there is no
    // private folder, when another instance answers there, or when listening
    // fails; a socket file nobody answers at is replaced.
    bool listen(std::optional<std::filesystem::path> path = std::nullopt);
    const std::filesystem::path& path() const { return path_; }

    // Run for every accepted message, in the order added, before the receiver.
    void addObserver(Handler observer);
    void setReceiver(Handler receiver);

signals:
    // After each connection's answer was sent (tests).
    void answered(bool accepted);

private:
    class Connection;
    void acceptPending();
    void readFrom(Connection* connection);
    void refuse(Connection* connection, const std::string& reason);
    void finish(QLocalSocket* socket, bool accepted, const std::string& reason);

    QLocalServer* server_;
    std::filesystem::path path_;
    std::vector<Handler> observers_;
    Handler receiver_;
};

enum class SendResult {
    delivered,   // the instance took it
    refused,     // the instance answered with an error
    noInstance,  // nobody listens
    failed,      // the connection broke or timed out
};

struct SendOutcome {
    SendResult result = SendResult::failed;
    std::string error;
};

// Sends one message and waits for the answer; blocking (the helper and a
// later launch have nothing else to do).
SendOutcome send(const Message& message, std::optional<std::filesystem::path> path = std::nullopt,
                 int timeoutMs = 10000);

}  // namespace Zolvane::RequestChannel
