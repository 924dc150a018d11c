/*
 * Passes a command line from one process to a running instance over a local socket, as one line of
 * JSON answered by another. The sender encodes a Message, writes it and blocks for the reply. The
 * server checks the peer's user, collects bytes until a newline, decodes them and calls the
 * observers, then the receiver, before answering. A connection carries a single request, and its
 * done flag ensures that the read path and the timeout do not both answer it.
 */
#include "Core/UrlHandling/Channel/RequestChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "Platform/XdgPaths.h"
#include "lk/Logger.h"

namespace Zolvane::RequestChannel {

namespace fs = std::filesystem;
using nlohmann::json;

static const lk::Logger log("app.Zolvane", "url");

namespace {

constexpr const char* kSocketName = "requests.socket";

std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// Strict: a value that is not a string, or holds a character outside the alphabet, gives nothing
// rather than a partial result.
std::optional<std::string> fromBase64(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::string answer(bool ok, const std::string& error = {}) {
    json reply = {{"ok", ok}};
    if (!ok) reply["error"] = error;
    return reply.dump() + "\n";
}

}  // namespace

// Arguments and paths are raw bytes that need not be UTF-8, which JSON strings require, hence the
// base64. The token is sent as text, and the replace handler substitutes invalid bytes instead of
// throwing. Unindented output escapes control characters, so no raw newline can break the one-line
// framing.
std::string Message::encoded() const {
    json list = json::array();
    for (const std::string& arg : args) list.push_back(base64(arg));
    return json{{"args", list}, {"cwd", base64(cwd)}, {"activationToken", activationToken}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// All or nothing: one bad argument rejects the whole message. "args" and "cwd" must be present;
// the token may be absent, but must be a string if given.
std::optional<Message> Message::decode(std::string_view line) {
    const json document = json::parse(line, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto args = document.find("args");
    const auto cwd = document.find("cwd");
    const auto token = document.find("activationToken");
    if (args == document.end() || !args->is_array() || cwd == document.end()) return std::nullopt;
    Message message;
    for (const json& arg : *args) {
        auto bytes = fromBase64(arg);
        if (!bytes) return std::nullopt;
        message.args.push_back(std::move(*bytes));
    }
    auto folder = fromBase64(*cwd);
    if (!folder) return std::nullopt;
    message.cwd = std::move(*folder);
    if (token != document.end()) {
        if (!token->is_string()) return std::nullopt;
        message.activationToken = token->get<std::string>();
    }
    return message;
}

std::optional<fs::path> socketPath() {
    const fs::path folder = Platform::XdgPaths::runtimeDir() / Platform::XdgPaths::kAppFolderName;
    // An existing folder is fine here, because the checks below apply to it just as to a new one.
    // A mode of 0750, for example, leaves 050 under the mask and is rejected.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // Not a link, the user's own, nobody else may enter.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return folder / kSocketName;
}

Server::Server(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(64);
    connect(server_, &QLocalServer::newConnection, this, &Server::acceptPending);
}

Server::~Server() {
    if (server_->isListening()) server_->close();
}

// Returns false without logging when another instance answers on the socket, and logs the other
// failures.
bool Server::listen(std::optional<fs::path> path) {
    if (!path) path = socketPath();
    if (!path) {
        log.error("No private runtime folder for the request channel");
        return false;
    }
    const QString name = QString::fromStdString(path->string());
    {
        // A live instance keeps its socket; only a stale file is replaced.
        QLocalSocket probe;
        probe.connectToServer(name);
        // Waits up to half a second for a connection; success means a process is listening there,
        // so its socket file must stay.
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
    }
    // A socket file left by a process that ended abruptly would otherwise make listen() fail with
    // the address in use.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        log.error("Cannot listen for requests", {{"error", server_->errorString().toStdString()}});
        return false;
    }
    path_ = *path;
    return true;
}

void Server::addObserver(Handler observer) { observers_.push_back(std::move(observer)); }

void Server::setReceiver(Handler receiver) { receiver_ = std::move(receiver); }

// What the server keeps of one connection; lives as the socket's child.
class Server::Connection : public QObject {
public:
    Connection(QLocalSocket* socket, Platform::AuditToken peer) : QObject(socket), socket(socket), peer(peer) {}
    QLocalSocket* socket;
    Platform::AuditToken peer;
    QByteArray buffer;
    bool done = false;
};

void Server::acceptPending() {
    // Drains the queue, as several connections may be waiting by the time the signal is handled.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before the user check, so a refused socket is deleted too once it disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Taken now, while the sender is certainly there.
        const Peer peer = Platform::CodeSignature::peerToken(static_cast<int>(socket->socketDescriptor()));
        // A peer whose identity cannot be read is refused like one with another uid.
        if (!peer || peer->uid != ::getuid()) {
            finish(socket, false, "Request from another user");
            continue;
        }
        auto* connection = new Connection(socket, *peer);
        auto* timer = new QTimer(connection);
        timer->setSingleShot(true);
        // The connection is the context object and owns the timer, so neither outlives the socket.
        connect(timer, &QTimer::timeout, connection, [this, connection] {
            if (!connection->done) refuse(connection, "Request not read in time");
        });
        timer->start(kReadTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, connection, [this, connection] { readFrom(connection); });
        // Bytes that arrived before readyRead was connected might not raise the signal again.
        if (socket->bytesAvailable() > 0) readFrom(connection);
    }
}

void Server::readFrom(Connection* connection) {
    if (connection->done) return;
    QByteArray& buffer = connection->buffer;
    // Reads at most one byte past the limit. That lets a message of exactly kMaxMessageBytes
    // arrive with its newline, while the same count plus another byte without a newline is
    // refused.
    buffer += connection->socket->read(kMaxMessageBytes + 1 - buffer.size());
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        if (buffer.size() > kMaxMessageBytes) refuse(connection, "Request too large");
        return;
    }
    const std::optional<Message> message =
        Message::decode(std::string_view(buffer.constData(), static_cast<size_t>(end)));
    if (!message) {
        refuse(connection, "Malformed request");
        return;
    }
    // Set before the handlers run: if one of them spins an event loop, the timeout or further
    // bytes must not act on this request again.
    connection->done = true;
    const Peer peer = connection->peer;
    // The sender may disconnect while a handler runs, which deletes the socket and the connection
    // with it. The peer is therefore copied, and the answer is skipped when this pointer has
    // become null.
    QPointer<QLocalSocket> socket(connection->socket);
    // Observers run in the order they were added. The positive answer means the handlers have
    // returned; it carries no result from them.
    for (const Handler& observer : observers_) observer(*message, peer);
    if (receiver_) receiver_(*message, peer);
    if (socket) finish(socket, true, {});
}

void Server::refuse(Connection* connection, const std::string& reason) {
    connection->done = true;
    finish(connection->socket, false, reason);
}

// disconnectFromServer() lets pending bytes go out before closing, and the disconnected signal
// then frees the socket. answered() is emitted for refusals as well.
void Server::finish(QLocalSocket* socket, bool accepted, const std::string& reason) {
    if (!accepted) log.error("Request refused", {{"reason", reason}});
    socket->write(QByteArray::fromStdString(answer(accepted, reason)));
    socket->flush();
    socket->disconnectFromServer();
    emit answered(accepted);
}

// Blocks without needing an event loop. The timeout applies to each wait separately, so the whole
// call can take longer than timeoutMs.
SendOutcome send(const Message& message, std::optional<fs::path> path, int timeoutMs) {
    if (!path) path = socketPath();
    if (!path) return {SendResult::noInstance, "No private runtime folder"};
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path->string()));
    if (!socket.waitForConnected(timeoutMs)) {
        const auto error = socket.error();
        // No socket file, or a file nobody listens on, means no instance is running; other errors,
        // such as a timeout, count as failures.
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return {SendResult::noInstance, socket.errorString().toStdString()};
        return {SendResult::failed, socket.errorString().toStdString()};
    }
    socket.write(QByteArray::fromStdString(message.encoded() + "\n"));
    if (!socket.waitForBytesWritten(timeoutMs)) return {SendResult::failed, socket.errorString().toStdString()};
    QByteArray reply;
    while (!reply.contains('\n')) {
        // Checks for buffered bytes first, since waitForReadyRead() waits for new data and could
        // time out on a reply already received.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) break;
        reply += socket.readAll();
        // Stops a reply that never ends its line; without a newline it is reported as no answer.
        if (reply.size() > 4096) break;
    }
    const qsizetype end = reply.indexOf('\n');
    if (end < 0) return {SendResult::failed, "No answer from the application"};
    const json document = json::parse(std::string_view(reply.constData(), static_cast<size_t>(end)), nullptr, false);
    if (document.is_object() && document.value("ok", false)) return {SendResult::delivered, {}};
    // Used when the reply is unreadable or gives no textual reason.
    std::string error = "Refused";
    if (document.is_object() && document.contains("error") && document["error"].is_string())
        error = document["error"].get<std::string>();
    return {SendResult::refused, error};
}

}  // namespace Zolvane::RequestChannel
