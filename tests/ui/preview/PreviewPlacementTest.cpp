/*
 * Checks where the preview's window goes and how big it may be. limitedSize gives a size for the
 * clip's kind and the screen, and origin places a preview of a given size beside the panel, using
 * the card's rectangle and the panel's frame when there are any. Coordinates grow upwards, so an
 * origin is the bottom left corner and "above" means a larger y.
 */
#include "ui/preview/PreviewPlacement.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// 1512 x 949 visible: a laptop screen under a 33-point bar.
const ScreenRect visible{0, 0, 1512, 949};
// The size limitedSize gives a text on this screen. Centring on a card subtracts half of it, 270
// across and 190 up.
const QSizeF textSize{540, 380};

} // namespace

TEST(PreviewPlacement, OriginBesideThePanelForEveryPosition) {
    struct Case {
        const char* name;
        std::optional<ScreenRect> anchor;
        PanelPosition position;
        // The window's frame, not the chrome: 28 has to come off each side before a gap is
        // measured.
        std::optional<ScreenRect> panel;
        QPointF expected;
    };
    // For the first row the chrome's top is -22 + 369 - 28 = 319, and 8 more is 327; x is the
    // card's middle, 700 - 270 = 430. In the window rows the right side is tried first: 572 + 12 =
    // 584 fits, but 1372 + 12 + 540 = 1924 runs off the screen, so the left side gives 928 - 12 -
    // 540 = 376.
    const std::vector<Case> cases = {
        // The panel's window is its chrome grown by 28 on every side.
        {"bottom: 8 above the chrome, centred on the card", ScreenRect{600, 40, 200, 200}, PanelPosition::bottom,
         ScreenRect{-28, -22, 1568, 369}, {430, 327}},
        {"bottom: a card at the screen's edge is clamped 12 inside", ScreenRect{0, 40, 200, 200},
         PanelPosition::bottom, ScreenRect{-28, -22, 1568, 369}, {12, 327}},
        {"bottom without a card: the chrome stands in for it", std::nullopt, PanelPosition::bottom,
         ScreenRect{-28, -22, 1568, 369}, {486, 327}},
        {"top: 10 below the chrome", ScreenRect{600, 640, 200, 200}, PanelPosition::top,
         ScreenRect{-28, 602, 1568, 369}, {430, 240}},
        {"left: 12 right of the chrome, level with the card", ScreenRect{20, 500, 280, 200}, PanelPosition::left,
         ScreenRect{-22, -22, 360, 993}, {322, 410}},
        {"right: 12 left of the chrome, clamped above the bottom", ScreenRect{1210, 100, 280, 200},
         PanelPosition::right, ScreenRect{1174, -22, 360, 993}, {650, 12}},
        {"window with room on its right", ScreenRect{200, 400, 100, 100}, PanelPosition::window,
         ScreenRect{100, 300, 500, 400}, {584, 260}},
        {"window with room only on its left", ScreenRect{1000, 400, 100, 100}, PanelPosition::window,
         ScreenRect{900, 300, 500, 400}, {376, 260}},
        {"window without room beside it: above the card when that fits", ScreenRect{400, 200, 200, 150},
         PanelPosition::window, ScreenRect{332, 154.5, 848, 640}, {230, 360}},
        {"window without room beside it: below the card when above does not fit", ScreenRect{400, 500, 200, 150},
         PanelPosition::window, ScreenRect{332, 154.5, 848, 640}, {230, 110}},
        {"window without a panel frame: 8 above the card", ScreenRect{400, 200, 200, 150}, PanelPosition::window,
         std::nullopt, {230, 358}},
        {"no panel and no card: centred", std::nullopt, PanelPosition::bottom, std::nullopt, {486, 284.5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewPlacement::origin(c.anchor, textSize, visible, c.position, c.panel), c.expected) << c.name;
}

TEST(PreviewPlacement, ClampingKeepsToTheLowEdgesButNeverMovesACentredPreview) {
    // Smaller than the preview both ways. The highest x that keeps the right margin is 500 - 540 -
    // 12 = -52, less than the left margin of 12, so the two limits conflict and the low one must
    // win.
    const ScreenRect small{0, 0, 500, 300};
    // Larger than the frame allows: 12 from its left and bottom edges.
    EXPECT_EQ(PreviewPlacement::origin(ScreenRect{100, 100, 50, 50}, textSize, small, PanelPosition::window, std::nullopt),
              QPointF(12, 12));
    // Centred without a panel or card, even where it overhangs.
    EXPECT_EQ(PreviewPlacement::origin(std::nullopt, textSize, small, PanelPosition::bottom, std::nullopt),
              QPointF(-20, -40));
}

TEST(PreviewPlacement, SizeByKindKeeps20PointsInsideTheScreen) {
    // There is ample room here, so these four are the full sizes for each kind.
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::text, visible), QSizeF(540, 380));
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::link, visible), QSizeF(720, 540));
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::image, visible), QSizeF(560, 420));
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::file, visible), QSizeF(640, 460));
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::richText, ScreenRect{0, 0, 1000, 500}), QSizeF(540, 380));
    // Only the height is cut, to 400 - 2 * 20 = 360; each direction is limited by itself and the
    // ratio is not kept.
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::text, ScreenRect{0, 0, 1000, 400}), QSizeF(540, 360));
    // The width is 560 - 40 = 520. The screen's own offset of 50 plays no part in the size.
    EXPECT_EQ(PreviewPlacement::limitedSize(ClipKind::text, ScreenRect{50, 50, 560, 900}), QSizeF(520, 380));
}
