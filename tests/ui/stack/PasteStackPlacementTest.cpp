/*
 * Checks the arithmetic that places the paste stack on plain rectangles, with no window shown. One
 * function picks the origin from the screens and a remembered place; the other fits the height
 * later. In both, y grows upwards: the origin is the bottom left corner and y plus height is the
 * top edge.
 */
#include "../UiTestSupport.h"

#include "ui/stack/PasteStackPlacement.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// One screen with a visible frame from (0, 0) to (1440, 875); a second one to its right, a little higher.
const ScreenRect laptop{0, 0, 1440, 875};
const ScreenRect side{1440, 100, 1920, 1050};

} // namespace

TEST(PasteStackPlacement, OriginsFirstTimeAndRemembered) {
    struct Case {
        const char* name;
        QList<ScreenRect> frames;
        int reference;
        QSizeF size;
        std::optional<QPointF> remembered;
        QPointF expected;
    };
    // A first stack goes to 1440 - 320 - 14 = 1106 and 875 - 396 - 10 = 469. A remembered origin
    // is kept 8 points inside its screen: at most 1440 - 320 - 8 = 1112 and 875 - 396 - 8 = 471.
    // On a frame 300 high the top limit, 300 - 396 - 8 = -104, beats the bottom one.
    const std::vector<Case> cases = {
        {"first stack ever: top-right corner", {laptop}, 0, {320, 396}, std::nullopt, {1106, 469}},
        {"remembered far off to the bottom left", {laptop}, 0, {320, 396}, QPointF(-500, -500), {8, 8}},
        {"remembered inside stays", {laptop}, 0, {320, 396}, QPointF(300, 200), {300, 200}},
        {"remembered past the top right", {laptop}, 0, {320, 396}, QPointF(1400, 800), {1112, 471}},
        {"on the second screen", {laptop, side}, 0, {320, 396}, QPointF(2000, 1000), {2000, 746}},
        {"on a screen that is gone: the main one", {laptop}, 0, {320, 396}, QPointF(3000, 300), {1112, 300}},
        {"main screen second in order", {side, laptop}, 1, {320, 396}, std::nullopt, {1106, 469}},
        {"taller than the frame: the top limit wins", {{0, 0, 1440, 300}}, 0, {320, 396}, QPointF(10, 10),
         {10, -104}},
    };
    for (const Case& c : cases) {
        // The reference is the index of the main screen in the list, not always the first.
        const std::optional<QPointF> origin = PasteStackPlacement::origin(c.size, c.frames, c.reference, c.remembered);
        ASSERT_TRUE(origin) << c.name;
        EXPECT_DOUBLE_EQ(origin->x(), c.expected.x()) << c.name;
        EXPECT_DOUBLE_EQ(origin->y(), c.expected.y()) << c.name;
    }
    EXPECT_FALSE(PasteStackPlacement::origin({320, 396}, {}, 0, std::nullopt)) << "no screen: not placed";
}

TEST(PasteStackPlacement, FittingKeepsTheTopEdge) {
    struct Case {
        const char* name;
        double wanted;
        std::optional<ScreenRect> expected;
    };
    const ScreenRect frame{1106, 469, 320, 396}; // top edge at 865
    // Heights are held between 180 and 520, and y makes up the difference: 865 - 520 = 345. A
    // change of up to one point gives no new frame.
    const std::vector<Case> cases = {
        {"wants 600: 520", 600, ScreenRect{1106, 345, 320, 520}},
        {"wants 100: 180", 100, ScreenRect{1106, 685, 320, 180}},
        {"wants 250", 250, ScreenRect{1106, 615, 320, 250}},
        {"a change of 1 point", 397, std::nullopt},
        {"a change of 0.5 points down", 395.5, std::nullopt},
        {"a change of 1.5 points", 397.5, ScreenRect{1106, 467.5, 320, 397.5}},
    };
    for (const Case& c : cases) {
        const std::optional<ScreenRect> next = PasteStackPlacement::resized(frame, c.wanted);
        EXPECT_EQ(next.has_value(), c.expected.has_value()) << c.name;
        if (next && c.expected) {
            EXPECT_EQ(*next, *c.expected) << c.name;
            EXPECT_DOUBLE_EQ(next->maxY(), frame.maxY()) << c.name;
        }
    }
}
