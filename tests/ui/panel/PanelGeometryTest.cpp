/*
 * Checks where the panel goes, as plain arithmetic on made-up screens with no window shown. A
 * screen is its full frame, its visible frame and an optional display number, with y growing
 * upwards, so the menu bar cuts the visible height and not its origin. Frames are computed from
 * screen, position, density and an optional stored origin; the other tests cover reading that
 * origin from the settings, choosing a screen, slide offsets and grid columns. Mostly the cases
 * are rows of a table, named in the failure message.
 */
#include "../UiTestSupport.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/panel/PanelGeometry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using PanelGeometry::Screen;

// 1512 x 982 with the menu bar taking the top 33 points.
const Screen laptop{{0, 0, 1512, 982}, {0, 0, 1512, 949}, 1};
// Less than 420 high, which brings out the lower limits on the panel's size.
const Screen lowVisible{{0, 0, 800, 340}, {0, 0, 800, 300}, 2};

} // namespace

// gtest finds this by argument-dependent lookup, which does not look into the anonymous namespace
// above, so it has to stay outside it.
void PrintTo(const ScreenRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

TEST(PanelGeometry, FramesForEveryPositionAndDensity) {
    struct Case {
        const char* name;
        Screen screen;
        PanelPosition position;
        CardDensity density;
        // Empty means no stored origin, and the window is then centred.
        std::optional<QPointF> origin;
        // The outer frame, 28 larger on each side than the content. Left column: content 304 wide
        // at x 6 gives x 6 - 28 = -22 and width 304 + 56 = 360.
        ScreenRect expected;
    };
    const std::vector<Case> cases = {
        {"bottom strip follows the full frame", laptop, PanelPosition::bottom, CardDensity::regular, {},
         {-28, -22, 1568, 369}},
        {"top strip hangs below the visible top", laptop, PanelPosition::top, CardDensity::regular, {},
         {-28, 602, 1568, 369}},
        {"left column", laptop, PanelPosition::left, CardDensity::regular, {}, {-22, -22, 360, 993}},
        {"right column", laptop, PanelPosition::right, CardDensity::regular, {}, {1174, -22, 360, 993}},
        {"window centred", laptop, PanelPosition::window, CardDensity::regular, {}, {332, 154.5, 848, 640}},
        {"compact window is at least 720 wide", laptop, PanelPosition::window, CardDensity::compact, {},
         {368, 190.5, 776, 568}},
        {"large strip", laptop, PanelPosition::bottom, CardDensity::large, {}, {-28, -22, 1568, 405}},
        {"compact column", laptop, PanelPosition::left, CardDensity::compact, {}, {-22, -22, 324, 993}},
        // A low visible frame: columns stay 420 high and overhang; the window keeps 6 above the bottom.
        {"column never below 420", lowVisible, PanelPosition::left, CardDensity::regular, {}, {-22, -22, 360, 476}},
        {"window on a low screen", lowVisible, PanelPosition::window, CardDensity::regular, {}, {4, -22, 792, 376}},
        // A stored origin far away is pulled back 6 points inside the visible frame.
        {"origin far right and up", laptop, PanelPosition::window, CardDensity::regular, QPointF(5000, 5000),
         {714 - 28, 359 - 28, 848, 640}},
        {"origin far left and down", laptop, PanelPosition::window, CardDensity::regular, QPointF(-900, -900),
         {6 - 28, 6 - 28, 848, 640}},
        {"origin inside stays", laptop, PanelPosition::window, CardDensity::regular, QPointF(100, 200),
         {72, 172, 848, 640}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PanelGeometry::frame(c.screen, c.position, c.density, c.origin), c.expected) << c.name;
    }
    // Undoes the 28 margin: 332 + 28 = 360 and 848 - 56 = 792. The extra parentheses keep the
    // macro from splitting the braces at their commas.
    EXPECT_EQ(PanelGeometry::content({332, 154.5, 848, 640}), (ScreenRect{360, 182.5, 792, 584}));
}

TEST(PanelGeometry, SavedOriginNeedsBothNumbers) {
    QTemporaryDir dir;
    // Declared after the directory, so it is destroyed first, while its file's folder still
    // exists.
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    EXPECT_FALSE(PanelGeometry::savedWindowOrigin(defaults));
    defaults.set(Settings::Keys::panelWindowOriginX, 12.5);
    EXPECT_FALSE(PanelGeometry::savedWindowOrigin(defaults)) << "only x stored: centred";
    defaults.set(Settings::Keys::panelWindowOriginY, QStringLiteral("40"));
    EXPECT_FALSE(PanelGeometry::savedWindowOrigin(defaults)) << "a text is not a number";
    defaults.set(Settings::Keys::panelWindowOriginY, 40);
    // An integer counts as a number just as 12.5 does; the type of the stored value decides, not
    // whether it could be parsed.
    EXPECT_EQ(PanelGeometry::savedWindowOrigin(defaults), QPointF(12.5, 40));
}

TEST(PanelGeometry, ScreenChoice) {
    const Screen left{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, 7};
    const Screen main{{0, 0, 1512, 982}, {0, 0, 1512, 949}, 1};
    const Screen unnamed{{1512, 0, 1920, 1080}, {1512, 0, 1920, 1080}, std::nullopt};
    // Results are indexes into this list, not display numbers: the display numbered 7 is index 1.
    const QList<Screen> screens{main, left, unnamed};

    // Edges: the left and top edges belong to a screen, the right and bottom ones do not.
    EXPECT_EQ(PanelGeometry::screenAt(screens, {0, 982}), 0);
    EXPECT_EQ(PanelGeometry::screenAt(screens, {-0.5, 10}), 1);
    // x 1512 is both the right edge of the main screen and the left edge of the next, so exactly
    // one of them may claim it.
    EXPECT_EQ(PanelGeometry::screenAt(screens, {1512, 10}), 2);
    // With y upwards, 0 is the bottom edge and so outside, while 982 above is the top edge and
    // inside.
    EXPECT_EQ(PanelGeometry::screenAt(screens, {10, 0}), std::nullopt);
    EXPECT_EQ(PanelGeometry::screenAt(screens, {10, 5000}), std::nullopt);

    using Choice = PanelGeometry::ScreenChoice;
    struct Case {
        const char* name;
        std::optional<int> mouse;
        std::optional<qint64> stored;
        Choice expected;
    };
    const std::vector<Case> cases = {
        {"stored display connected", 0, 7, {1, 7}},
        {"stored display gone: the mouse screen, recorded", 1, 99, {1, 7}},
        {"nothing stored", 1, std::nullopt, {1, 7}},
        {"mouse on no screen, nothing stored: the first", std::nullopt, std::nullopt, {0, 1}},
        {"a screen without a number is chosen but not recorded", 2, std::nullopt, {2, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PanelGeometry::screenForPanel(screens, c.mouse, c.stored), c.expected) << c.name;
    }
    // Without screens there is no choice, even though a mouse index and a stored number are given.
    EXPECT_FALSE(PanelGeometry::screenForPanel({}, 0, 1));
}

TEST(PanelGeometry, SlideOffsetsAndGridColumns) {
    // Showing moves over 26 points and hiding over 18, along the axis of the panel's edge;
    // negative y is downwards.
    EXPECT_EQ(PanelGeometry::showOffset(PanelPosition::bottom), QPointF(0, -26));
    EXPECT_EQ(PanelGeometry::hideOffset(PanelPosition::top), QPointF(0, 18));
    EXPECT_EQ(PanelGeometry::showOffset(PanelPosition::left), QPointF(-26, 0));
    EXPECT_EQ(PanelGeometry::hideOffset(PanelPosition::right), QPointF(18, 0));
    // The window slides 0.6 of the strip's distance: 26 x 0.6 = 15.6, and 18 x 0.6 = 10.8 below.
    EXPECT_DOUBLE_EQ(PanelGeometry::showOffset(PanelPosition::window).y(), -15.6);
    EXPECT_DOUBLE_EQ(PanelGeometry::hideOffset(PanelPosition::window).y(), -10.8);

    EXPECT_EQ(PanelGeometry::gridColumns(900, CardDensity::regular), 3);
    // Too narrow for one card, or no width at all, still gives one column.
    EXPECT_EQ(PanelGeometry::gridColumns(200, CardDensity::regular), 1);
    EXPECT_EQ(PanelGeometry::gridColumns(0, CardDensity::large), 1);
    // 36 + 4 x 212 - 16 = 868 exactly fits four compact columns.
    EXPECT_EQ(PanelGeometry::gridColumns(868, CardDensity::compact), 4);
    // One point short: (867 - 36 + 16) / 212 is just under 4 and rounds down.
    EXPECT_EQ(PanelGeometry::gridColumns(867, CardDensity::compact), 3);
}
