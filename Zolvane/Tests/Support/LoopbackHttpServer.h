#pragma once
// A small HTTP/1.1 server on 127.0.0.1 inside the test process, for code that
// fetches from the network. Each path answers as routed (404 otherwise); a
// stalled route accepts the request and never answers. Every request is
// recorded with its headers. Serves while the test's event loop runs. Given
// a TLS configuration, it speaks https.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

#include <vector>

class QTcpSocket;

namespace AppTest {

class LoopbackHttpServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Accept and never answer, or (with a body) send it and hold the
        // connection open, promising `contentLength` bytes.
        bool stall = false;
        qint64 contentLength = -1;  // -1: the body's size; kNoLength: no Content-Length header
    };
    struct Request {
        QByteArray method;
        QString path;
        // Names in lower case.
        QMap<QByteArray, QByteArray> headers;
    };

    LoopbackHttpServer();
    explicit LoopbackHttpServer(const QSslConfiguration& tls);
    ~LoopbackHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://…" with TLS)
    QString origin() const;

    void route(const QString& path, Response response);
    static Response stalled() { return Response{0, {}, {}, true, -1}; }
    static constexpr qint64 kNoLength = -2;
    // Sends more bytes on every connection held open.
    void sendToHeld(const QByteArray& bytes);
    // Closes every connection held open (an answer ended early, or the end
    // of a body without a length).
    void closeHeld();

    const std::vector<Request>& requests() const { return requests_; }
    int requestCount() const { return static_cast<int>(requests_.size()); }
    int requestCount(const QString& path) const;

private:
    void accept();
    void readFrom(QTcpSocket* socket);

    void listen();

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    QMap<QString, Response> routes_;
    std::vector<Request> requests_;
    QList<QTcpSocket*> held_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

}  // namespace AppTest
