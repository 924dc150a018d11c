#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

namespace {
// Coroutines resume through the event loop. A test that ends while some are
// about to finish (a stream ended when its producer went away) would leave
// their frames behind; running the loop briefly after each test lets them end.
class DrainEvents : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
};
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new DrainEvents);
    return RUN_ALL_TESTS();
}
