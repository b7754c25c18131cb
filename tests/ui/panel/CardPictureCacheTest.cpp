/*
 * Checks that a card drawn from a kept picture matches direct painting, that changed input leads
 * to a new picture, and that a scrolling collection renders few cards. The first two tests call
 * the cache themselves: draw returns true when it had to run the paint callback and false when it
 * reused a picture. The last test reads the view's painted and rendered counts after each repaint.
 * Order matters throughout, since each draw depends on the pictures that earlier ones left behind.
 */
#include "PanelTestSupport.h"

#include "ui/panel/CardPictureCache.h"
#include "ui/panel/ClipCollectionView.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A card with the hard parts of a real one: an antialiased rounded outline, a soft edge beyond it and text.
void paintCard(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // This fill reaches 6 beyond the card's rectangle, so a picture cropped to that rectangle
    // would lose the edge and fail the comparison.
    p.fillRect(r.adjusted(-6, -6, 6, 6), QColor(0, 0, 0, 40));
    QPainterPath outline;
    outline.addRoundedRect(r, 13, 13);
    p.fillPath(outline, QColor(240, 240, 243));
    p.setPen(QColor(30, 30, 30));
    p.drawText(r.adjusted(10, 10, -10, -10), Qt::TextWordWrap, QStringLiteral("The quick brown fox jumps"));
}

QImage canvas() {
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    // The background is itself translucent, so errors in blending show up in the alpha channel as
    // well as in the colours.
    image.fill(QColor(120, 160, 200, 200));
    return image;
}

// Gives the worst difference in a single channel, not a sum: (10, 20, 30, 255) against (12, 20,
// 29, 255) yields 2. Both images must have the same size, as the loops run over the first one's.
int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

// A card drawn from its picture looks as when painted in place, at whole and fractional positions.
TEST(CardPictureCache, DrawsWhatPaintingInPlaceWould) {
    uiTestApplication();
    for (const QPointF at : {QPointF(40, 30), QPointF(40.5, 30.25), QPointF(-20, 170.75)}) {
        const QRectF rect(at, QSizeF(232, 120));
        QImage direct = canvas(), cached = canvas();
        {
            QPainter p(&direct);
            paintCard(p, rect);
        }
        // A new cache for each position makes the first draw paint, which the EXPECT_TRUE below
        // relies on.
        CardPictureCache cache;
        ClipItem card;
        card.id = 1;
        {
            QPainter p(&cached);
            EXPECT_TRUE(cache.draw(p, card, rect, {}, QStringLiteral("now"), paintCard));
        }
        // Going through an intermediate picture can round channels differently, so a difference of
        // up to 2 out of 255 is accepted.
        EXPECT_LE(largestDifference(direct, cached), 2) << at.x() << "," << at.y();
        // Moved by whole pixels, the picture is reused and still looks the same.
        QImage moved = canvas(), movedDirect = canvas();
        // Whole steps keep the fraction of the position: (40.5, 30.25) becomes (47.5, 19.25), so
        // the antialiased edges fall on pixels the same way.
        const QRectF there = rect.translated(7, -11);
        {
            QPainter p(&moved);
            EXPECT_FALSE(cache.draw(p, card, there, {}, QStringLiteral("now"), paintCard));
        }
        {
            QPainter p(&movedDirect);
            paintCard(p, there);
        }
        EXPECT_LE(largestDifference(movedDirect, moved), 2);
    }
}

// What a picture was painted from decides whether it can be drawn again.
TEST(CardPictureCache, PaintsAgainOnlyWhenWhatItShowsChanged) {
    uiTestApplication();
    QImage image = canvas();
    QPainter p(&image);
    CardPictureCache cache;
    int paints = 0;
    // Counts real paints, so that draw's return value can be checked against what it did.
    const auto counting = [&](QPainter& q, const QRectF& r) {
        ++paints;
        paintCard(q, r);
    };
    const QRectF rect(10, 10, 200, 100);
    CardState hovered;
    hovered.hovered = true;
    CardState later;
    later.index = 3;

    auto clip = [](qint64 id, const char* text) {
        ClipItem c;
        c.id = id;
        c.text = QString::fromUtf8(text);
        return c;
    };
    struct Step {
        const char* what;
        ClipItem clip;
        QRectF rect;
        CardState state;
        QString time;
        bool paints;
    };
    // Runs from 10.5 to 220.5, which is 210 wide like the resized rectangle of the step before, so
    // only the fraction of the position differs.
    const QRectF nudged = rect.adjusted(0.5, 0, 10.5, 0);
    // The steps share one cache and must stay in this order: each row for clip 1 is compared with
    // the picture its previous row left. The last row shows that clip 2's picture outlived all the
    // repaints of clip 1.
    const Step steps[] = {
        {"first sight", clip(1, "a"), rect, {}, "now", true},
        {"scrolled by whole pixels", clip(1, "a"), rect.translated(-24, 0), {}, "now", false},
        {"another card", clip(2, "b"), rect, {}, "now", true},
        {"hovered", clip(1, "a"), rect, hovered, "now", true},
        {"at another index", clip(1, "a"), rect, later, "now", true},
        {"resized", clip(1, "a"), rect.adjusted(0, 0, 10, 0), later, "now", true},
        {"moved within a pixel", clip(1, "a"), nudged, later, "now", true},
        {"its time label moved on", clip(1, "a"), nudged, later, "1 min", true},
        {"its text was edited", clip(1, "a!"), nudged, later, "1 min", true},
        {"nothing changed", clip(1, "a!"), nudged, later, "1 min", false},
        {"the other card untouched", clip(2, "b"), rect.translated(0, 5), {}, "now", false},
    };
    for (const Step& step : steps) {
        const int before = paints;
        EXPECT_EQ(cache.draw(p, step.clip, step.rect, step.state, step.time, counting), step.paints) << step.what;
        EXPECT_EQ(paints - before, step.paints ? 1 : 0) << step.what;
    }

    cache.invalidate(1);
    EXPECT_TRUE(cache.draw(p, clip(1, "a"), rect, {}, "now", counting)) << "its content arrived";
    EXPECT_FALSE(cache.draw(p, clip(2, "b"), rect, {}, "now", counting)) << "only that card";
    // Clips 1 and 2 both have a picture here, so a count of 1 means that one was dropped.
    cache.keepOnly({1});
    EXPECT_EQ(cache.count(), 1);
    cache.invalidate();
    EXPECT_EQ(cache.count(), 0);

    // Three times the limit in distinct ids forces the cache to discard pictures along the way.
    for (qint64 id = 0; id < 3 * CardPictureCache::maximumPictures; ++id)
        cache.draw(p, clip(id, "x"), rect, {}, "now", counting);
    EXPECT_LE(cache.count(), CardPictureCache::maximumPictures);
}

// Scrolling paints only the cards that come into view; a change of the cards paints them all again.
TEST(CardPictureCache, TheCollectionPaintsOnlyCardsComingIntoView) {
    uiTestApplication();
    ClipCollectionView view;
    view.resize(1500, 232);
    view.setLayoutKind(CollectionLayout::Kind::strip, CardDensity::regular);
    const QList<ClipItem> clips = PanelModelFixture::textClips(500);
    view.setClips(clips);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    const int inView = view.lastPaintedCount();
    // With no card in view, the comparisons of counts further down would hold without proving
    // anything.
    ASSERT_GT(inView, 0);
    EXPECT_EQ(view.lastRenderedCount(), 0) << "painted when it was shown; nothing changed since";

    int renderedWhileScrolling = 0;
    for (int step = 0; step < 40; ++step) {
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 24);
        // repaint() paints at once, whereas update() would wait for the event loop, so the count
        // read next belongs to this scroll step.
        view.repaint();
        renderedWhileScrolling += view.lastRenderedCount();
    }
    // 960 points bring about four new cards of 232 with their gaps.
    EXPECT_LE(renderedWhileScrolling, 6);
    // The lower bound shows that cards are rendered on demand while the loop leaves the event loop
    // no turn; otherwise the zero expected after idle turns would say little.
    EXPECT_GE(renderedWhileScrolling, 3);

    // Given the event loop's turns between frames, the cards ahead are ready before they show.
    int renderedWithIdleTurns = 0;
    for (int step = 0; step < 40; ++step) {
        // Several rounds are given because work done in one turn may queue more for the next.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 24);
        view.repaint();
        renderedWithIdleTurns += view.lastRenderedCount();
    }
    EXPECT_EQ(renderedWithIdleTurns, 0);

    // A new list with the same values keeps the pictures; an edited clip is painted afresh.
    view.setClips(clips);
    view.repaint();
    EXPECT_EQ(view.lastRenderedCount(), 0);
    // The copy shares its data until the loop below writes to it, so the original list keeps its
    // texts. The ids stay the same, and only the text tells the edited clips apart.
    QList<ClipItem> edited = clips;
    for (ClipItem& c : edited)
        c.text += QStringLiteral(" (edited)");
    view.setClips(edited);
    view.repaint();
    // Equal counts mean that no card in view was drawn from its old picture.
    EXPECT_EQ(view.lastRenderedCount(), view.lastPaintedCount());
}
