// Appearance before the application object exists: a program of its own,
// since every other test program makes one first.
#include "Core/Theme/AppTheme.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(AppThemeWithoutApplication, ApplyingChangesNothingAndDoesNotFail) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    Zolvane::AppTheme::applyAppearance(Core::AppAppearance::dark);
    EXPECT_EQ(Zolvane::AppTheme::appliedAppearance(), Core::AppAppearance::system);
    EXPECT_EQ(Zolvane::AppTheme::currentScheme(), Zolvane::ColorScheme::light);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}
