/*
 * Feeds a table of situations to the function that picks the window to get the keyboard back, and
 * compares its answer, a window or none.
 */
#include "../UiTestSupport.h"

#include "ui/panel/FocusReturn.h"

#include <gtest/gtest.h>

TEST(FocusReturn, WhoGetsTheKeyboardBack) {
    const RunningApp editor{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
    const RunningApp ours{ActiveAppTracker::ownPid(), ActiveAppTracker::ownBundleID(), QStringLiteral("Sorvanta")};
    // Shares our bundle id but has another process id, so comparing process ids alone would not
    // recognise it as ours.
    const RunningApp oursByID{1, ActiveAppTracker::ownBundleID(), {}};
    const FocusTarget target{PasteTarget{0x1200007}, editor};
    struct Case {
        const char* name;
        FocusReturnFacts facts;
        std::optional<PasteTarget> expected;
    };
    // After the target, the flags stand for window still open, application quit and settings
    // window in front. Only true, false, false lets a window through, and the rows with other
    // flags change one at a time.
    const std::vector<Case> cases = {
        {"the remembered window", {target, true, false, false}, PasteTarget{0x1200007}},
        {"nothing remembered", {std::nullopt, true, false, false}, std::nullopt},
        {"its window closed", {target, false, false, false}, std::nullopt},
        {"its application quit", {target, true, true, false}, std::nullopt},
        {"our own window", {FocusTarget{PasteTarget{9}, ours}, true, false, false}, std::nullopt},
        {"our own id from another process", {FocusTarget{PasteTarget{9}, oursByID}, true, false, false},
         std::nullopt},
        {"an application we cannot name still gets it", {FocusTarget{PasteTarget{9}, std::nullopt}, true, false, false},
         PasteTarget{9}},
        {"the settings window stays in front", {target, true, false, true}, std::nullopt},
        {"window id 0 is no window", {FocusTarget{PasteTarget{0}, editor}, true, false, false}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FocusReturn::windowToActivate(c.facts), c.expected) << c.name;
    }
}
