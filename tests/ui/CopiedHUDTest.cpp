/*
 * Pins down the copied message at three levels: where it is placed, how long it stays, and how its
 * window is laid out and painted. The placement tests call a static function with plain
 * rectangles, so they need no window; the frames there count y upwards, and the conversion to Qt's
 * downward y has its own test. The behaviour tests drive a real CopiedHUD over UserDefaults and
 * read its state back through the window and the pending hide interval. The last two tests go to
 * HudWindow directly, first its static layout, then grabbed pixels.
 */
#include "UiTestSupport.h"

#include "core/UserDefaults.h"
#include "ui/shared/CopiedHUD.h"
#include "ui/shared/HudWindow.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const ScreenRect screen{0, 0, 1440, 875}; // a visible frame that starts at the origin

} // namespace

TEST(CopiedHUDPlacement, FollowsThePanel) {
    const QSizeF small(200, 36);
    const QSizeF wide(1420, 36);
    // The expected point is the message's lower left corner, with y growing upwards. An empty
    // panel stands for one that is not on screen, and the position given beside it then does not
    // move the message from its default place.
    struct Case {
        const char* name;
        QSizeF size;
        ScreenRect visible;
        std::optional<ScreenRect> panel;
        PanelPosition position;
        QPointF expected;
    };
    // Centred in 1440, a message 200 wide starts at (1440 - 200) / 2 = 620. The 1420 wide one
    // would start at 10, so the margin of 16 wins. Beside the left panel 1440 - 386 = 1054 remain,
    // too little for 1200, so that message is centred in the whole frame at 120. The free window
    // 860 high leaves no way out: above it the message would start at 846 and end at 882, past
    // 875, and below it at 0 + 28 - 36 - 14 = -22.
    const std::vector<Case> cases = {
        // Bottom panel 300 high: its chrome ends 28 below the frame's top, and the message sits 14 above.
        {"bottom panel", small, screen, ScreenRect{0, 0, 1440, 300}, PanelPosition::bottom, {620, 300 - 28 + 14}},
        {"no panel (hidden or sliding out)", small, screen, std::nullopt, PanelPosition::bottom, {620, 26}},
        {"top panel", small, screen, ScreenRect{0, 575, 1440, 300}, PanelPosition::top, {620, 575 + 28 - 36 - 14}},
        // Left panel 400 wide: room right of it from 400-28+14 = 386 to 1440.
        {"left panel with room", small, screen, ScreenRect{0, 0, 400, 875}, PanelPosition::left,
         {386 + (1440 - 386 - 200) / 2.0, 28}},
        {"left panel, no room beside it", QSizeF(1200, 36), screen, ScreenRect{0, 0, 400, 875}, PanelPosition::left,
         {120, 28}},
        // Right panel from 1040: room left of it ends at 1040+28-14 = 1054.
        {"right panel with room", small, screen, ScreenRect{1040, 0, 400, 875}, PanelPosition::right,
         {(1054 - 200) / 2.0, 28}},
        {"free window away from the message", small, screen, ScreenRect{100, 400, 500, 400}, PanelPosition::window,
         {620, 26}},
        {"free window over the message goes above it", small, screen, ScreenRect{500, 0, 500, 300},
         PanelPosition::window, {620, 300 - 28 + 14}},
        {"free window with no room above or below keeps the start", small, screen, ScreenRect{500, 0, 500, 860},
         PanelPosition::window, {620, 26}},
        {"message wider than the frame less margins", wide, screen, std::nullopt, PanelPosition::bottom, {16, 26}},
        // A second screen right of and above the primary one.
        {"second screen", small, ScreenRect{1440, 100, 1920, 1050}, ScreenRect{1440, 100, 1920, 320},
         PanelPosition::bottom, {1440 + 860, 100 + 320 - 28 + 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF origin = CopiedHUD::hudOrigin(c.size, c.visible, c.panel, c.position);
        EXPECT_DOUBLE_EQ(origin.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(origin.y(), c.expected.y());
    }
}

// Flipping y swaps which edge is the origin: upwards it is the lower edge, in Qt the upper one.
// That is why the height is subtracted as well: 900 - 26 - 36 = 838. Converting back with the same
// 900 must give the first rectangle exactly, or positions would drift on a round trip.
TEST(CopiedHUDPlacement, ConvertsBetweenUpwardAndQtFrames) {
    const ScreenRect r{100, 26, 200, 36};
    const QRectF qt = r.toQt(900);
    EXPECT_EQ(qt, QRectF(100, 900 - 26 - 36, 200, 36));
    EXPECT_EQ(ScreenRect::fromQt(qt, 900), r);
}

TEST(CopiedHUD, ANewMessageReplacesTheShownOneAndRestartsTheHide) {
    uiTestApplication();
    UserDefaults defaults;
    CopiedHUD hud(defaults);
    // The window is made on the first message, so until then callers get null and must check for
    // it.
    EXPECT_FALSE(hud.window());
    hud.hide(); // before any message: nothing to do

    hud.showStatus(QStringLiteral("Undo Delete"), QStringLiteral("arrow.uturn.backward"), Qt::red, 2.6);
    QWidget* window = hud.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(hud.isShowing());
    // Durations go in as seconds and come back as milliseconds: 2.6 becomes 2600.
    EXPECT_EQ(hud.pendingHideInterval(), 2600);
    // The message must not take the keyboard from the program the user is typing in, so the window
    // is neither active nor able to accept focus.
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    hud.show(QStringLiteral("Copied to Clipboard"), false);
    EXPECT_EQ(hud.window(), window); // made once, reused
    EXPECT_EQ(static_cast<HudWindow*>(window)->content().message, QStringLiteral("Copied to Clipboard"));
    // The interval belongs to the latest message alone: the 2600 still pending is replaced by
    // 2200, not added to it. With true as the second argument it becomes 5000.
    EXPECT_EQ(hud.pendingHideInterval(), 2200);
    hud.show(QStringLiteral("Copied"), true);
    EXPECT_EQ(hud.pendingHideInterval(), 5000);

    hud.hide();
    EXPECT_FALSE(hud.isShowing());
    // Hiding also drops the pending hide, so no leftover timer can cut short a message shown
    // later.
    EXPECT_FALSE(hud.pendingHideInterval());
}

TEST(CopiedHUD, TheActionButtonHidesTheMessageBeforeItsActionRuns) {
    uiTestApplication();
    UserDefaults defaults;
    CopiedHUD hud(defaults);
    // Empty means the action has not run, which keeps that case apart from a run that found the
    // message already hidden (false). The first check after the clicks tests for empty, the second
    // for false.
    std::optional<bool> showingDuringAction;
    hud.showStatus(QStringLiteral("Deleted 3 items"), QStringLiteral("trash"), Qt::gray, 2.6, QStringLiteral("Undo"),
                   [&] { showingDuringAction = hud.isShowing(); });
    auto* window = static_cast<HudWindow*>(hud.window());
    // The layout's rectangles are measured from the body's corner, while mouse positions are
    // measured from the window's, which is larger by the margin around the body. Both clicks
    // therefore add the margin to x and y.
    const HudLayout& layout = window->layout();
    ASSERT_FALSE(layout.button.isEmpty());
    // A click beside the button does nothing.
    QTest::mouseClick(window, Qt::LeftButton, {}, (layout.text.center() + QPointF(window->margin(), window->margin())).toPoint());
    EXPECT_FALSE(showingDuringAction);
    EXPECT_TRUE(hud.isShowing());
    QTest::mouseClick(window, Qt::LeftButton, {},
                      (layout.button.center() + QPointF(window->margin(), window->margin())).toPoint());
    EXPECT_EQ(showingDuringAction, std::optional<bool>(false));
    EXPECT_FALSE(hud.isShowing());
}

TEST(HudLayout, KeepsTheMarginsSpacingAndWidthLimit) {
    uiTestApplication();
    HudContent capsule;
    capsule.message = QStringLiteral("Copied to Clipboard");
    // The height takes the tallest of symbol, text and 14, then adds 20, so a small font cannot
    // shrink the capsule below 34.
    const HudLayout c = HudWindow::layoutFor(capsule);
    EXPECT_DOUBLE_EQ(c.symbol.left(), 16);
    EXPECT_DOUBLE_EQ(c.text.left(), c.symbol.right() + 10);
    EXPECT_DOUBLE_EQ(c.size.width(), c.text.right() + 16);
    EXPECT_DOUBLE_EQ(c.size.height(), std::max({c.symbol.height(), c.text.height(), 14.0}) + 20);
    EXPECT_TRUE(c.divider.isEmpty());

    HudContent status;
    status.status = true;
    // Twelve repeats of 37 characters make 444, far more than two lines of at most 560 can hold,
    // so this forces both the wrap and the cut. The last line must then end in an ellipsis
    // (U+2026).
    status.message = QString(QStringLiteral("A long failure message that goes on. ")).repeated(12);
    status.actionTitle = QStringLiteral("Retry");
    const HudLayout s = HudWindow::layoutFor(status);
    EXPECT_LE(s.size.width(), 560);
    EXPECT_EQ(s.lines.size(), 2);
    EXPECT_TRUE(s.lines.last().endsWith(QChar(0x2026)));
    EXPECT_DOUBLE_EQ(s.text.left(), s.symbol.right() + 9);
    EXPECT_DOUBLE_EQ(s.divider.left(), s.text.right() + 9);
    EXPECT_DOUBLE_EQ(s.divider.width(), 1);
    EXPECT_DOUBLE_EQ(s.divider.height(), 14);
    // Adding up the steps after the text, 9 + 1 + 9, the button starts 19 to the right of it.
    EXPECT_DOUBLE_EQ(s.button.left(), s.divider.right() + 9);
}

// Renders both appearances (to $SORVANTA_SNAPSHOT_DIR when set, for looking at them) and checks the
// colours where they are fixed: the see-through margin, the body and the shadow below it.
TEST(HudWindowPicture, DrawsBodyStrokeAndShadow) {
    uiTestApplication();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Variant 0 is the plain capsule, 1 the same with the automatic hint, and 2 the status
        // form with a longer message and a button. The number also picks the name in the picture's
        // file.
        for (int variant : {0, 1, 2}) {
            const bool status = variant == 2;
            HudWindow window;
            HudContent content;
            content.status = status;
            content.automaticHint = variant == 1;
            content.message = status ? QStringLiteral("Some changes could not be saved. Please try again.")
                                     : QStringLiteral("Copied to Clipboard");
            content.symbol = QStringLiteral("exclamationmark.triangle.fill");
            content.tint = QColor(255, 149, 0);
            if (status)
                content.actionTitle = QStringLiteral("Retry");
            window.setContent(content, dark, true);
            const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            if (const QByteArray dir = qgetenv("SORVANTA_SNAPSHOT_DIR"); !dir.isEmpty())
                picture.save(QStringLiteral("%1/hud-%2-%3.png")
                                 .arg(QString::fromLocal8Bit(dir), QStringList{"copied", "hint", "status"}[variant],
                                      dark ? "dark" : "light"));
            const int m = int(window.margin());
            // Qt's grab includes the see-through margin, so it is counted on both sides. Picture
            // pixels are compared with layout units here, which holds at a device pixel ratio of
            // 1.
            EXPECT_EQ(picture.width(), int(std::ceil(window.layout().size.width())) + 2 * m);
            EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0); // corner of the margin
            // Inside the body, between symbol and text: the body colour over nothing.
            const QPoint inside(m + int(window.layout().symbol.right()) + 4, m + int(window.layout().size.height() / 2));
            // The shadow lies under the translucent body, so the body shows a little darker and denser.
            const QColor body = HudWindow::background(dark, true);
            const QColor seen = QColor::fromRgba(picture.pixel(inside));
            EXPECT_GE(seen.alpha(), body.alpha());
            // The shadow beneath shifts the colour slightly, hence a tolerance of 12 rather than
            // equality.
            EXPECT_NEAR(seen.red(), body.red(), 12);
            // Below the body the shadow shows, darker above its far edge.
            const int x = picture.width() / 2;
            // Three pixels under the body is still inside the margin, where nothing but the shadow
            // is painted.
            const int below = m + int(window.layout().size.height()) + 3;
            EXPECT_GT(qAlpha(picture.pixel(x, below)), 0);
            EXPECT_GT(qAlpha(picture.pixel(x, below)), qAlpha(picture.pixel(x, picture.height() - 1)));
        }
    }
}
