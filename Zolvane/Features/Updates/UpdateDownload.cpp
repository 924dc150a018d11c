/*
 * Streams a package into a new file while hashing it, then fetches its signature and hands over
 * both through onComplete. Control moves by network signals: start requests the package,
 * readPackage drains it, packageFinished checks the outcome and requests the signature, and
 * signatureFinished completes the result. reply_ stands for whichever request is current, and
 * done_ marks the end, after which the handlers do nothing. The callbacks must be set before
 * start, which can report a failure before it returns.
 */
#include "Features/Updates/UpdateDownload.h"

#include "Core/Utilities/Text.h"
#include "Features/Updates/UpdateChecker.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace Zolvane {

namespace {

// The exact size accepted. Reads ask for one byte more, so an answer that is too long shows
// itself.
constexpr qint64 kSignatureBytes = 64;

}  // namespace

UpdateDownload::UpdateDownload(quint64 id, QUrl url, std::filesystem::path file, bool allowLoopbackHTTP,
                               QString userAgent, QObject* parent)
    : QObject(parent),
      id_(id),
      url_(std::move(url)),
      file_(std::move(file)),
      allowLoopbackHTTP_(allowLoopbackHTTP),
      userAgent_(std::move(userAgent)),
      network_(new QNetworkAccessManager(this)) {}

UpdateDownload::~UpdateDownload() {
    // The pointer is a QPointer, so a reply that has already been deleted reads as null here.
    if (reply_) reply_->abort();
}

// Serves the package and the signature alike, so both bypass cache and cookies and follow the same
// redirect rule.
QNetworkReply* UpdateDownload::get(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Under this policy a redirect waits until redirectAllowed is emitted, which the handler below
    // does only for an allowed target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!userAgent_.isEmpty()) request.setRawHeader("User-Agent", userAgent_.toUtf8());
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network_->get(request);
    // A full buffer holds back further reading from the network, so a slow disk does not make
    // memory use grow.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (UpdateChecker::isAllowedAddress(target, allowLoopbackHTTP_)) {
            emit reply->redirectAllowed();
        } else {
            // Set before the abort, because abort leads to finished and packageFinished reads the
            // flag to choose its message.
            refusedRedirect_ = true;
            reply->abort();
        }
    });
    return reply;
}

void UpdateDownload::start() {
    if (!UpdateChecker::isAllowedAddress(url_, allowLoopbackHTTP_)) {
        finish(std::nullopt, text("The update address is not allowed."));
        return;
    }
    out_ = new QFile(QString::fromStdString(file_.string()), this);
    // NewOnly makes opening fail when the file already exists, instead of overwriting it.
    if (!out_->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        finish(std::nullopt, out_->errorString());
        return;
    }
    out_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Must run before the first readPackage, which asks this timer for the elapsed time.
    sinceReport_.start();
    reply_ = get(url_);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        // Without a length header the total is -1, which turns off the completeness check in
        // packageFinished.
        total_ = length.isValid() ? length.toLongLong() : -1;
    });
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateDownload::readPackage);
    connect(reply_, &QNetworkReply::finished, this, &UpdateDownload::packageFinished);
}

// Runs on each readyRead and once more from packageFinished, for bytes that arrived with the end
// of the reply.
void UpdateDownload::readPackage() {
    if (!reply_ || done_ || !reply_->isOpen()) return;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = reply_->read(buffer, sizeof buffer);
        if (n <= 0) break;
        hash_.addData(QByteArrayView(buffer, n));
        // A short write, as on a full disk, ends the download; the flag tells packageFinished that
        // the abort came from here.
        if (out_->write(buffer, n) != n) {
            writeFailed_ = true;
            reply_->abort();
            return;
        }
        received_ += n;
    }
    if (sinceReport_.elapsed() >= kProgressIntervalMs) reportProgress(false);
}

void UpdateDownload::reportProgress(bool last) {
    Q_UNUSED(last);
    sinceReport_.restart();
    if (onProgress) onProgress(id_, received_, total_);
}

// The causes of our own aborts are tested before the reply's error, since an aborted reply also
// carries an error and its general text would hide the real reason.
void UpdateDownload::packageFinished() {
    if (done_) return;
    // Kept in a local because reply_ is pointed at the signature request further down.
    QNetworkReply* reply = reply_;
    readPackage();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    out_->close();
    if (writeFailed_) {
        finish(std::nullopt, out_->errorString());
        return;
    }
    if (refusedRedirect_) {
        finish(std::nullopt, text("The update server redirected to an address that is not allowed."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        finish(std::nullopt, reply->errorString());
        return;
    }
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        finish(std::nullopt, text("The server answered %@.", QString::number(status.toInt())));
        return;
    }
    // A connection closed before the promised length is a broken download.
    if (total_ >= 0 && received_ != total_) {
        finish(std::nullopt, text("The connection closed before the download was complete."));
        return;
    }
    reportProgress(true);
    const QByteArray digest = hash_.result();
    // SHA-512 yields 64 bytes, so the digest array must have room for that many.
    std::copy(digest.begin(), digest.end(), package_.digest.begin());
    package_.file = file_;

    QUrl signatureUrl = url_;
    // Only the path is extended, so a query stays behind it: "a.zip?x=1" becomes "a.zip.sig?x=1".
    signatureUrl.setPath(url_.path() + QStringLiteral(".sig"));
    reply_ = get(signatureUrl);
    reply_->setReadBufferSize(kSignatureBytes + 1);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        if (!reply_ || !reply_->isOpen()) return;
        // Never gathers more than 65 bytes: with 60 in hand it asks for 5, and a 65th byte aborts
        // the request.
        signature_ += reply_->read(kSignatureBytes + 1 - signature_.size());
        if (signature_.size() > kSignatureBytes) reply_->abort();
    });
    connect(reply_, &QNetworkReply::finished, this, &UpdateDownload::signatureFinished);
}

void UpdateDownload::signatureFinished() {
    if (done_) return;
    QNetworkReply* reply = reply_;
    reply->deleteLater();
    if (reply->isOpen() && signature_.size() <= kSignatureBytes)
        signature_ += reply->read(kSignatureBytes + 1 - signature_.size());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200 ||
        signature_.size() != kSignatureBytes) {
        // Reported as the installation's failure: the package is unusable.
        std::filesystem::remove(file_);
        // Ends here without finish(), which would put "Download error: " in front of this message.
        done_ = true;
        if (onComplete)
            onComplete(id_, std::nullopt,
                       text("Auto-update failed: %@", QStringLiteral("the update's signature is missing or malformed")));
        return;
    }
    package_.signature.assign(signature_.begin(), signature_.end());
    finish(std::move(package_), std::nullopt);
}

// Without a package the file is deleted; with one it stays and is the receiver's to remove. done_
// is set before the callback, so a cancel() made from inside it does nothing.
void UpdateDownload::finish(std::optional<Package> package, std::optional<QString> error) {
    if (done_) return;
    done_ = true;
    if (!package) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (error) error = text("Download error: %@", *error);
    }
    if (onComplete) onComplete(id_, std::move(package), std::move(error));
}

void UpdateDownload::cancel() {
    if (done_) return;
    done_ = true;
    if (reply_) {
        // Disconnecting comes first, because abort emits finished and would otherwise call back
        // into this object.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    if (out_) out_->close();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

}  // namespace Zolvane
