#pragma once
// Coroutines resume through the event loop. A test that ends while some are
// about to finish (a stream ended when its producer went away, a dialog's
// answer queued) would leave their frames behind; running the loop briefly
// after each test lets them end. Every Qt test main appends this listener.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <gtest/gtest.h>

namespace TestSupport {

class DrainEvents : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
};

}  // namespace TestSupport
