/*
 * Checks that the test program's own groundwork and a few basic pieces of the application run
 * together: the XDG folders lead into the scratch directory, and texts, icons, formatting, state,
 * desktop and questions give known results.
 */
#include "AppTestSupport.h"
#include "FakeDesktop.h"
#include "RecordingQuestions.h"

#include "App/AppState.h"
#include "Core/Theme/Icons.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/SystemHelper.h"
#include "Core/Utilities/Text.h"
#include "CoroWait.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Foundation, TestMainIsolatesXdgFolders) {
    const std::string root = AppTest::scratchRoot().string();
    // rfind() with position 0 can only match at the start, so this is a prefix test.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        EXPECT_EQ(std::string(std::getenv(v)).rfind(root, 0), 0u) << v;
}

TEST(Foundation, PiecesWorkTogether) {
    EXPECT_EQ(Zolvane::text("commonCancel"), QStringLiteral("Cancel"));
    EXPECT_FALSE(Zolvane::Icons::symbol("doc").isNull());
    EXPECT_EQ(Zolvane::SystemHelper::shared().format(1000), QStringLiteral("1 KB"));
    Zolvane::ModernIconBadge badge(QStringLiteral("doc"), Qt::blue, 40, 20);
    // The radius is 0.28 of the size: 40 × 0.28 = 11.2.
    EXPECT_DOUBLE_EQ(badge.cornerRadius(), 11.2);
    Zolvane::AppState state;
    EXPECT_EQ(state.selectedSettingsTab(), Zolvane::SettingsViewTab::general);

    auto desktop = AppTest::FakeDesktop::install();
    Zolvane::Desktop::shared().reveal({"/tmp/x"});
    EXPECT_EQ(desktop->revealed.size(), 1u);

    auto questions = AppTest::RecordingQuestions::install();
    // Only one answer is scripted. The second alert falls back to -1, as neither button is marked
    // as cancel.
    questions->alertAnswers.push_back(1);
    Zolvane::AlertSpec spec;
    spec.buttons = {{QStringLiteral("A")}, {QStringLiteral("B")}};
    EXPECT_EQ(TestSupport::wait(Zolvane::Questions::shared().alert(spec)), 1);
    EXPECT_EQ(TestSupport::wait(Zolvane::Questions::shared().alert(spec)), -1);
}
