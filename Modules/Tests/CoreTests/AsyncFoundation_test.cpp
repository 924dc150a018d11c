/*
 * Exercises the traffic between worker threads, the GUI thread and coroutines. Blocking work runs
 * on a worker and its value or exception comes back to the awaiting thread, a worker can put a
 * question to the thread of an object and block for the reply, and a feed passes values to the
 * consumer of its current stream. The tests lean on wait to keep events flowing on the main
 * thread, because timers and questions are handled there.
 */
#include "Core/Async/AsyncStream.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Async/ThreadRequest.h"

#include "CoroWait.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::wait;

namespace {

// The extra field shows whether the exception crosses threads whole: copied as a plain
// std::runtime_error, it would lose the code.
struct DiskFull : std::runtime_error {
    explicit DiskFull(int code) : std::runtime_error("disk full"), code(code) {}
    int code;
};

// Waits on a worker until `condition` holds or a few seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
    // Sleeps between checks without handling events, so on the GUI thread it can only wait for
    // things other threads do by themselves.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

QCoro::Task<QThread*> threadAfterBlockingCall() {
    // The thread is read after this suspension, so the result names the one the coroutine resumed
    // on.
    co_await Core::runBlocking([] { return 0; });
    co_return QThread::currentThread();
}

}  // namespace

TEST(RunBlocking, TwoCallsRunInParallelWhileTheGuiThreadKeepsServingEvents) {
    // Atomic because the GUI thread counts while both workers read.
    std::atomic<int> ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);

    std::atomic<int> started = 0;
    // Each work finishes only once the other has started and the GUI thread has
    // handled timer events meanwhile: serialised works or a blocked GUI thread
    // would time out and answer false.
    auto work = [&] {
        ++started;
        bool sawOther = eventually([&] { return started.load() == 2; });
        // Counted from here so that earlier ticks don't help: if 2 have passed, the work waits for
        // 5, about 15 ms at this interval.
        int ticksAtStart = ticks.load();
        bool guiFree = eventually([&] { return ticks.load() >= ticksAtStart + 3; });
        return std::make_pair(sawOther && guiFree, QThread::currentThread());
    };
    auto first = Core::runBlocking(work);
    // Started before the first is waited for; otherwise the first would see started stay at 1
    // until its deadline.
    auto second = Core::runBlocking(work);
    auto [firstOK, firstThread] = wait(std::move(first));
    auto [secondOK, secondThread] = wait(std::move(second));

    EXPECT_TRUE(firstOK);
    EXPECT_TRUE(secondOK);
    EXPECT_NE(firstThread, secondThread);
    EXPECT_NE(firstThread, QThread::currentThread());
    EXPECT_NE(firstThread, qApp->thread());
}

TEST(RunBlocking, ErrorsKeepTheirTypeAndValuesMayBeMoveOnly) {
    try {
        // An exception of another type would pass the handler below and fail the test as well.
        wait(Core::runBlocking([]() -> int { throw DiskFull(28); }));
        FAIL() << "no error arrived";
    } catch (const DiskFull& e) {
        EXPECT_EQ(e.code, 28);
        EXPECT_STREQ(e.what(), "disk full");
    }

    auto box = wait(Core::runBlocking([] { return std::make_unique<std::string>("open archive"); }));
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, "open archive");

    bool ran = false;
    // Work without a result has to compile and be awaitable too.
    wait(Core::runBlocking([&ran] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(RunBlocking, ResumesTheCallerOnItsOwnThread) {
    EXPECT_EQ(wait(threadAfterBlockingCall()), QThread::currentThread());

    // A caller on another thread with an event loop comes back to that thread.
    QThread other;
    // The default QThread::run starts an event loop, which the resumption needs in order to be
    // delivered there.
    other.start();
    QObject onOther;
    onOther.moveToThread(&other);
    std::atomic<QThread*> resumedOn = nullptr;
    // The receiver lives on the other thread, so the call is queued and the coroutine starts over
    // there, not here.
    QMetaObject::invokeMethod(&onOther, [&] {
        QCoro::connect(threadAfterBlockingCall(), &onOther, [&](QThread* t) { resumedOn = t; });
    });
    // This blocks the main thread, so the resumption can't be relying on the main event loop.
    EXPECT_TRUE(eventually([&] { return resumedOn.load() != nullptr; }));
    EXPECT_EQ(resumedOn.load(), &other);
    // The thread must have finished before the locals go: destroying a running QThread is fatal,
    // and the queued lambdas refer to them.
    other.quit();
    other.wait();
}

TEST(ThreadRequest, WorkerQuestionIsAnsweredOnceOnTheGuiThread) {
    QObject window;
    // Plain variables are enough, since the handler writes them on the same thread that reads them
    // after the wait.
    int handled = 0;
    bool onGuiThread = false;
    auto answer = wait(Core::runBlocking([&] {
        return Core::askOnThreadOf<std::string>(&window, [&](Core::Reply<std::string> reply) {
            ++handled;
            onGuiThread = QThread::currentThread() == qApp->thread();
            reply.answer("first");
            reply.answer("second");  // ignored: a reply answers once
            reply.decline();         // ignored too
        });
    }));
    EXPECT_EQ(answer, std::optional<std::string>("first"));
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(onGuiThread);

    // An empty text is an answer, not "none".
    auto empty = wait(Core::runBlocking([&] {
        return Core::askOnThreadOf<std::string>(&window, [](Core::Reply<std::string> reply) { reply.answer(""); });
    }));
    EXPECT_EQ(empty, std::optional<std::string>(""));

    // Asked from the window's own thread, the call would block the very loop that has to run the
    // handler, so it must throw instead of waiting.
    EXPECT_THROW(Core::askOnThreadOf<int>(&window, [](Core::Reply<int>) {}), std::logic_error);
}

TEST(ThreadRequest, ClosingAnswersNone) {
    // A sheet keeps the reply; closing it (destroying the reply) answers none.
    std::optional<Core::Reply<bool>> sheet;
    QObject window;
    auto pending = Core::runBlocking([&] {
        return Core::askOnThreadOf<bool>(&window, [&](Core::Reply<bool> reply) {
            sheet.emplace(std::move(reply));
            QTimer::singleShot(10, &window, [&] { sheet.reset(); });
        });
    });
    EXPECT_EQ(wait(std::move(pending)), std::nullopt);

    // A window destroyed before the question reaches it answers none as well.
    auto* doomed = new QObject;
    bool handlerRan = false;
    // Unlike askOnThreadOf this doesn't block, so the GUI thread can ask and then go on to destroy
    // the window.
    auto asked = Core::ask<int>(doomed, [&](Core::Reply<int> reply) {
        handlerRan = true;
        reply.answer(1);
    });
    // No events have been handled since the question was posted, so the handler can't have run
    // yet.
    delete doomed;
    EXPECT_EQ(wait(std::move(asked)), std::nullopt);
    EXPECT_FALSE(handlerRan);
}

TEST(AsyncStream, ReplacingTheFeedEndsTheEarlierStream) {
    Core::AsyncStreamFeed<int> feed;
    feed.yield(-1);  // no stream yet: dropped
    auto first = feed.makeStream(0);
    // Ends the first stream, which still hands out its buffered starting value 0 before reporting
    // the end.
    auto second = feed.makeStream(0);
    feed.yield(1);
    feed.yield(2);

    // The value given to makeStream comes out ahead of anything yielded later.
    EXPECT_EQ(wait(first.next()), std::optional<int>(0));
    EXPECT_EQ(wait(first.next()), std::nullopt);
    EXPECT_EQ(wait(second.next()), std::optional<int>(0));
    EXPECT_EQ(wait(second.next()), std::optional<int>(1));
    EXPECT_EQ(wait(second.next()), std::optional<int>(2));
}

TEST(AsyncStream, ValuesFromAWorkerReachAWaitingConsumerInOrder) {
    Core::AsyncStreamFeed<std::unique_ptr<int>> feed;
    auto stream = feed.makeStream();
    auto pending = stream.next();  // suspended before anything is produced
    std::thread producer([&] {
        for (int i = 1; i <= 100; ++i) feed.yield(std::make_unique<int>(i));
    });
    auto firstValue = wait(std::move(pending));
    ASSERT_TRUE(firstValue && *firstValue);
    EXPECT_EQ(**firstValue, 1);
    // After the join, 2 to 100 have all been yielded, so the loop checks the order in which
    // buffered values come out.
    producer.join();
    for (int i = 2; i <= 100; ++i) {
        auto value = wait(stream.next());
        ASSERT_TRUE(value && *value);
        EXPECT_EQ(**value, i);
    }

    // A consumer stops its listener by cancelling the stream.
    auto listening = stream.next();
    // Fires while the consumer is suspended with nothing buffered, so the cancellation itself has
    // to wake it with an empty result.
    QTimer::singleShot(5, [&] { stream.cancel(); });
    EXPECT_EQ(wait(std::move(listening)), std::nullopt);
    // A value yielded after the cancellation is dropped, and next keeps answering none.
    feed.yield(std::make_unique<int>(101));
    EXPECT_EQ(wait(stream.next()), std::nullopt);
}
