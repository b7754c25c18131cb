#include "PanelTestSupport.h"

#include "ui/panel/ClipCollectionView.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QPainterPath roundedShape(const QSizeF& size, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    return path;
}

} // namespace

// The grid's scroll bar is drawn over the cards, no arrowed bar takes room beside them, and it stays inside
// the panel's rounded shape, shown while the cards scroll and while the pointer is at the edge.
TEST(OverlayScrollBar, TheGridsBarAppearsWhileScrollingInsideTheShape) {
    uiTestApplication();
    ClipCollectionView view;
    view.resize(900, 600);
    view.setLayoutKind(CollectionLayout::Kind::grid, CardDensity::regular);
    view.setClips(PanelModelFixture::textClips(200));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The viewport's corners are the panel's: the bar must keep clear of them.
    view.setClipShape(roundedShape(QSizeF(view.viewport()->size()), 26));
    EXPECT_FALSE(view.verticalScrollBar()->isVisible()) << "no classic bar";
    EXPECT_EQ(view.viewport()->width(), 900) << "the cards keep the whole width";
    EXPECT_FALSE(view.visibleScrollBar()) << "hidden until something scrolls";

    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    std::optional<OverlayScrollBar::Geometry> g = view.visibleScrollBar();
    ASSERT_TRUE(g);
    const QPainterPath shape = roundedShape(QSizeF(view.viewport()->size()), 26);
    EXPECT_TRUE(shape.contains(g->track)) << "inside the rounded corner";
    EXPECT_GT(g->track.right(), 900 - 12) << "along the right edge";
    EXPECT_NEAR(g->thumb.bottom(), g->track.bottom(), 0.5) << "at the end when scrolled to the end";

    // Dragging the thumb to the top scrolls back to the first cards.
    const QPoint edge(int(g->thumb.center().x()), int(g->thumb.center().y()));
    QTest::mouseMove(view.viewport(), edge);
    g = view.visibleScrollBar();
    ASSERT_TRUE(g);
    const QPoint held(int(g->thumb.center().x()), int(g->thumb.center().y()));
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, held);
    QTest::mouseMove(view.viewport(), held - QPoint(0, 2000));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, held - QPoint(0, 2000));
    EXPECT_EQ(bar->value(), 0);

    // A click low on the track brings the thumb there.
    g = view.visibleScrollBar();
    ASSERT_TRUE(g);
    const QPoint low(int(g->track.center().x()), int(g->track.bottom() - 4));
    QTest::mouseMove(view.viewport(), low);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, low);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Once the pointer has gone and the scrolling stopped, the bar fades away.
    QTest::mouseMove(view.viewport(), QPoint(100, 100));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.visibleScrollBar(); }, 3000));
}

TEST(OverlayScrollBar, GeometryKeepsInsideTheShape) {
    using OverlayScrollBar::geometry;
    const QSizeF size(300, 400);
    EXPECT_FALSE(geometry(size, {}, 0, 0, 400, false)) << "nothing scrolls";
    const auto plain = geometry(size, {}, 0, 400, 400, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->track, QRectF(300 - 3 - 6, 3, 6, 400 - 6));
    EXPECT_DOUBLE_EQ(plain->thumb.height(), plain->track.height() / 2) << "half the content in view";
    EXPECT_EQ(OverlayScrollBar::valueFor(*plain, plain->track.bottom(), 400), 400) << "clamped at the end";
    // Both ends give way to rounded corners; a long content keeps a thumb one can take.
    const auto rounded = geometry(size, roundedShape(size, 26), 1'000'000, 1'000'000, 400, true);
    ASSERT_TRUE(rounded);
    EXPECT_TRUE(roundedShape(size, 26).contains(rounded->track));
    EXPECT_GT(rounded->track.top(), 3) << "the top corner too";
    EXPECT_GE(rounded->thumb.height(), OverlayScrollBar::minimumThumb);
    EXPECT_NEAR(rounded->thumb.bottom(), rounded->track.bottom(), 0.01);
}
