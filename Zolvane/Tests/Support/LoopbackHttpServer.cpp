/*
 * Answers HTTP requests on the loopback address with replies set up beforehand, over plain TCP or
 * TLS. Each connection is accepted, its bytes are gathered until the request head is complete, the
 * request is recorded, and the reply registered for its path is sent. Connections are kept in a
 * list, so a test can leave a reply hanging and later send more bytes or close. It all runs on Qt
 * signals, so the event loop has to turn.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpSocket>

#include <algorithm>

namespace AppTest {

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<QTcpServer>()) { listen(); }

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration& tls) : tls_(true) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    server_ = std::move(server);
    listen();
}

void LoopbackHttpServer::listen() {
    // A TLS server hands a connection over only once its handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    // Port 0 lets the system pick a free one, so port() and origin() mean something only after
    // this.
    server_->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    server_->close();
    for (QTcpSocket* socket : held_) socket->abort();
}

quint16 LoopbackHttpServer::port() const { return server_->serverPort(); }

QString LoopbackHttpServer::origin() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

void LoopbackHttpServer::route(const QString& path, Response response) { routes_.insert(path, std::move(response)); }

int LoopbackHttpServer::requestCount(const QString& path) const {
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.path == path; }));
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Pending sockets belong to the server object by default; from here on they belong to this
        // one.
        socket->setParent(this);
        held_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // The head may arrive in pieces; what has come so far stays in the buffer for the next
    // readyRead.
    if (end < 0) return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = QString::fromUtf8(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines with no colon or no name. Names are stored in lower case, so look them up
        // that way.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Recorded before a reply is chosen, so stalled and unknown paths count too.
    requests_.push_back(request);

    const Response response = routes_.value(request.path, Response{404, "not found", {}, false, -1});
    // Stalling with an empty body sends nothing at all, not even a status line; with a body, the
    // reply goes out and the connection stays open.
    if (response.stall && response.body.isEmpty()) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    // A negative length stands for the body's real size, so the 404's -1 gives 9; other values are
    // taken as given, even if the body differs.
    const qint64 length = response.contentLength >= 0 ? response.contentLength : response.body.size();
    if (response.contentLength != kNoLength) out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    socket->write(out);
    // Closes only after the bytes already written have gone out.
    if (!response.stall) socket->disconnectFromHost();
}

void LoopbackHttpServer::sendToHeld(const QByteArray& bytes) {
    for (QTcpSocket* socket : held_) {
        // Closed sockets stay in the list, so the state is checked first.
        if (socket->state() == QAbstractSocket::ConnectedState) socket->write(bytes);
    }
}

void LoopbackHttpServer::closeHeld() {
    for (QTcpSocket* socket : held_) {
        if (socket->state() == QAbstractSocket::ConnectedState) socket->disconnectFromHost();
    }
}

}  // namespace AppTest
