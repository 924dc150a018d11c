#pragma once
// Fetching one page of the download site for an update check. One fetcher per
// check: its network access manager keeps no cookies, cache or credentials
// beyond the check. Each request has an 8 s transfer timeout (time without
// any bytes) and a 12 s overall limit, both on the TimerService so tests can
// run them on a fake clock. Redirects are followed only to allowed addresses.
#include "Core/Utilities/TimerService.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace Zolvane {

struct PageFetch {
    enum class Outcome {
        page,        // status 200-299 with a readable body
        unreadable,  // an answer with another status, or a body that is not text
        failed,      // no answer: network error, time-out, refused redirect
    };
    Outcome outcome = Outcome::failed;
    QString body;   // for `page`
    QString error;  // for `failed`: the user-facing description
};

class UpdatePageFetcher {
public:
    static constexpr std::chrono::milliseconds kTransferTimeout{8000};
    static constexpr std::chrono::milliseconds kOverallTimeout{12000};
    // A download page is a few kilobytes; a larger answer is not one.
    static constexpr qint64 kMaximumBodyBytes = 8 * 1024 * 1024;

    UpdatePageFetcher(TimerService& timers, QString userAgent, bool allowLoopbackHTTP);
    ~UpdatePageFetcher();
    UpdatePageFetcher(const UpdatePageFetcher&) = delete;
    UpdatePageFetcher& operator=(const UpdatePageFetcher&) = delete;

    QCoro::Task<PageFetch> fetch(const QUrl& url);
    // Ends the running request, which then reports `failed`.
    void abort();

    // UTF-8 text of the body, or nothing when it is not valid UTF-8.
    static std::optional<QString> decodePage(const QByteArray& bytes);

private:
    TimerService& timers_;
    QString userAgent_;
    bool allowLoopbackHTTP_;
    // Deleted later, never at once: the fetcher may go away from inside a
    // signal of one of the manager's replies.
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> running_;
};

}  // namespace Zolvane
