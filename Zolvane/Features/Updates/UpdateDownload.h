#pragma once
// One package download: streamed to a file as bytes arrive (the network
// layer buffers at most 1 MiB), its SHA-512 taken on the way, then the
// detached signature (downloadURL + ".sig", 64 raw bytes). https only, for
// redirects too (plain http to loopback only under the test switch). Progress
// is reported at most every 0.2 s, plus the last. Every callback carries the
// download's id; nothing is reported after cancel().
#include "UpdateInstall/UpdateInstall.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace Zolvane {

class UpdateDownload : public QObject {
    Q_OBJECT
public:
    struct Package {
        std::filesystem::path file;
        UpdateInstall::Digest digest{};
        std::vector<std::uint8_t> signature;
    };
    using ProgressCallback = std::function<void(quint64 id, qint64 received, qint64 total)>;
    // With a package, or with a message shown after "Download error: " (or,
    // for the signature, a full message).
    using CompleteCallback =
        std::function<void(quint64 id, std::optional<Package> package, std::optional<QString> error)>;

    static constexpr qint64 kReadBufferBytes = 1 << 20;
    static constexpr int kProgressIntervalMs = 200;

    UpdateDownload(quint64 id, QUrl url, std::filesystem::path file, bool allowLoopbackHTTP, QString userAgent,
                   QObject* parent = nullptr);
    ~UpdateDownload() override;

    ProgressCallback onProgress;
    CompleteCallback onComplete;

    void start();
    // Stops at once; the partial file is removed and no callback follows.
    void cancel();

private:
    QNetworkReply* get(const QUrl& url);
    void readPackage();
    void packageFinished();
    void signatureFinished();
    void finish(std::optional<Package> package, std::optional<QString> error);
    void reportProgress(bool last);

    quint64 id_;
    QUrl url_;
    std::filesystem::path file_;
    bool allowLoopbackHTTP_;
    QString userAgent_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QFile* out_ = nullptr;
    QCryptographicHash hash_{QCryptographicHash::Sha512};
    qint64 received_ = 0;
    qint64 total_ = -1;
    QElapsedTimer sinceReport_;
    bool refusedRedirect_ = false;
    bool writeFailed_ = false;
    bool done_ = false;
    Package package_;
    QByteArray signature_;
};

}  // namespace Zolvane
