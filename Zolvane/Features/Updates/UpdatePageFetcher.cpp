/*
 * Downloads one page over HTTP and sorts the result into page, unreadable or failed. fetch() is a
 * coroutine: it starts the request, arms two timers, and lets signal handlers cut the request
 * short by setting a flag and aborting the reply. Every abort finishes the reply, so control comes
 * back to the single wait, after which the flags, the status and the body are judged in that
 * order. running_ points to the current reply so that abort() can end it from outside.
 */
#include "Features/Updates/UpdatePageFetcher.h"

#include "Core/Utilities/Text.h"
#include "Features/Updates/UpdateChecker.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <memory>
#include <optional>

namespace Zolvane {

namespace {

// Cancels its timer when the request ends first.
class ScopedTimer {
public:
    ScopedTimer(TimerService& timers) : timers_(timers) {}
    ~ScopedTimer() { stop(); }
    void start(std::chrono::milliseconds delay, std::function<void()> action) {
        // Restarting replaces the pending timer, so one ScopedTimer has at most one action
        // outstanding.
        stop();
        token_ = timers_.scheduleOnce(delay, std::move(action));
    }
    void stop() {
        // The token is zeroed as it is handed over, so a second stop(), such as the one in the
        // destructor, does nothing.
        if (token_) timers_.cancel(std::exchange(token_, 0));
    }
    // The action has run: the token is spent.
    void fired() { token_ = 0; }

private:
    TimerService& timers_;
    TimerService::Token token_ = 0;
};

}  // namespace

UpdatePageFetcher::UpdatePageFetcher(TimerService& timers, QString userAgent, bool allowLoopbackHTTP)
    : timers_(timers),
      userAgent_(std::move(userAgent)),
      allowLoopbackHTTP_(allowLoopbackHTTP),
      network_(new QNetworkAccessManager) {
    // Nothing outlives the check: the manager is made per check, has no
    // cache, and the requests neither read nor store cookies or credentials.
    network_->setCache(nullptr);
}

// The running request is ended before its manager is scheduled for deletion.
UpdatePageFetcher::~UpdatePageFetcher() {
    abort();
    network_->deleteLater();
}

void UpdatePageFetcher::abort() {
    if (running_) running_->abort();
}

std::optional<QString> UpdatePageFetcher::decodePage(const QByteArray& bytes) {
    // UTF-8, then ASCII: ASCII is part of UTF-8, so a body that is not UTF-8
    // (any byte above 0x7F out of place) is not ASCII either.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    // The decoder records bad bytes instead of stopping, so the error can only be asked for after
    // decoding. An empty body is valid and gives an empty text, not nullopt.
    if (utf8.hasError()) return std::nullopt;
    return text;
}

QCoro::Task<PageFetch> UpdatePageFetcher::fetch(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // With this policy a redirect waits until redirectAllowed is emitted, which lets the handler
    // below check each target before it is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
    // Both limits are ours, on the timer service.
    request.setTransferTimeout(0);

    // The coroutine can resume inside the reply's own finished signal, where deleting the reply at
    // once would be unsafe; hence deleteLater.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network_->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    running_ = reply.get();
    bool timedOut = false;
    bool redirectRefused = false;
    bool tooLarge = false;

    ScopedTimer idle(timers_);
    ScopedTimer overall(timers_);
    // The flag is set before abort(), because abort() can finish the reply and resume the
    // coroutine, which then reads the flag.
    auto expire = [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    };
    idle.start(kTransferTimeout, [&idle, expire] {
        idle.fired();
        expire();
    });
    // Unlike the idle timer, this one is never restarted: a server sending a few bytes every 5 s
    // keeps the idle limit away but is still cut off at 12 s.
    overall.start(kOverallTimeout, [&overall, expire] {
        overall.fired();
        expire();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&, r = reply.get()](qint64 received, qint64) {
                         // Exactly 8388608 bytes still pass; one more ends the request while it is
                         // loading, not after the whole body has arrived.
                         if (received > kMaximumBodyBytes) {
                             tooLarge = true;
                             r->abort();
                             return;
                         }
                         idle.start(kTransferTimeout, [&idle, expire] {
                             idle.fired();
                             expire();
                         });
                     });
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(), [&, r = reply.get()](const QUrl& target) {
        if (UpdateChecker::isAllowedAddress(target, allowLoopbackHTTP_)) {
            emit r->redirectAllowed();
        } else {
            redirectRefused = true;
            r->abort();
        }
    });

    if (!reply->isFinished()) co_await qCoro(reply.get()).waitForFinished();
    // Both timers stop before the result is judged, so neither can fire on a finished reply.
    idle.stop();
    overall.stop();
    running_.clear();

    PageFetch result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Our own aborts come first, since each also leaves a network error on the reply that would
    // hide the real reason. The outcome starts as failed, so these branches need only set the
    // text.
    if (timedOut) {
        result.error = text("The request timed out.");
    } else if (redirectRefused) {
        result.error = text("The update server redirected to an address that is not allowed.");
    } else if (tooLarge) {
        // Tested before the status, as an oversized answer usually carries a 200.
        result.outcome = PageFetch::Outcome::unreadable;
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        // Tested before error(), because Qt reports a 404 as an error too; here it counts as an
        // answer, so it becomes unreadable, not failed.
        result.outcome = PageFetch::Outcome::unreadable;
    } else if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        // Catches requests without any status, such as a refused connection, and a 200 whose
        // transfer broke off midway.
        result.error = reply->errorString();
    } else if (auto body = decodePage(reply->readAll())) {
        result.outcome = PageFetch::Outcome::page;
        result.body = std::move(*body);
    } else {
        result.outcome = PageFetch::Outcome::unreadable;
    }
    co_return result;
}

}  // namespace Zolvane
