#include <QApplication>
#include <QEventLoop>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {
// See QtTestMain.cpp: let coroutines that are about to end finish between tests.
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
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new DrainEvents);
    return RUN_ALL_TESTS();
}
