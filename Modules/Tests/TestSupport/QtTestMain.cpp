/*
 * Runs GoogleTest suites that need a Qt event loop but no GUI, draining events after each test.
 */
#include "DrainEvents.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TestSupport::DrainEvents);
    return RUN_ALL_TESTS();
}
