/*
 * Runs GoogleTest suites that need QApplication; the platform must be set before that object is
 * constructed, offscreen unless already chosen.
 */
#include "DrainEvents.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestSupport::DrainEvents);
    return RUN_ALL_TESTS();
}
