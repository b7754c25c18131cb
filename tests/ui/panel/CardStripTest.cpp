#include "../cards/CardTestSupport.h"

#include "core/NotificationCenter.h"
#include "ui/panel/CardAnchorProbe.h"
#include "ui/panel/CardStripScroll.h"
#include "ui/panel/StripGeometry.h"

#include <gtest/gtest.h>

namespace {

using Range = StripGeometry::Range;

// The strip's scroll area as the bookkeeping sees it: an offset and a width; an animated scroll
// arrives at once and is counted.
struct FakeStrip {
    double offset = 0;
    double width = 0;
    int animated = 0;
    int immediate = 0;
    bool inWindow = true;

    CardStripScroll::View view() {
        CardStripScroll::View v;
        v.offset = [this] { return offset; };
        v.width = [this] { return width; };
        v.scrollTo = [this](double x) {
            offset = x;
            ++immediate;
        };
        v.animateTo = [this](double x) {
            offset = x;
            ++animated;
        };
        v.toScreen = [this](const QRectF& r) -> std::optional<QRectF> {
            if (!inWindow)
                return std::nullopt;
            return r;
        };
        return v;
    }
};

struct StripFixture : CardModelFixture {
    std::unique_ptr<CardStripScroll> make(CardDensity density, bool rtl) {
        return std::make_unique<CardStripScroll>(
            *model, &anchor, [this]() -> const QList<ClipItem>& { return model->clips(); }, strip.view(), density, rtl);
    }
    // The strip is laid out with this width, as a frame change tells it.
    void layOut(CardStripScroll& s, double width) {
        strip.width = width;
        s.frameChanged();
    }
    FakeStrip strip;
};

} // namespace

TEST(CardStripGeometry, WorkedExamples) {
    const double compact = StripGeometry::side(CardDensity::compact);
    const double regular = StripGeometry::side(CardDensity::regular);
    EXPECT_EQ(StripGeometry::contentWidth(3, compact), 656);
    EXPECT_EQ(StripGeometry::contentWidth(0, compact), 0);

    struct Case {
        const char* name;
        int count;
        double offset;
        double width;
        bool rtl;
        Range expected;
    };
    const std::vector<Case> cases = {
        {"left to right at 0", 50, 0, 900, false, {0, 8}},
        {"left to right, ten strides on", 50, 2480, 900, false, {5, 18}},
        {"right to left at the right end", 50, StripGeometry::contentWidth(50, regular) - 900, 900, true, {0, 8}},
        {"right to left at 0", 50, 0, 900, true, {42, 50}},
        {"before layout", 20, 0, 0, false, {0, 12}},
        {"before layout, few clips", 5, 0, 1, false, {0, 5}},
        {"no clips", 0, 0, 900, false, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripGeometry::visibleRange(c.count, regular, c.offset, c.width, c.rtl), c.expected) << c.name;

    // Card places, both directions: card 0 sits at the right end right to left.
    EXPECT_EQ(StripGeometry::cardLeft(2, 50, regular, false), 514);
    EXPECT_EQ(StripGeometry::cardLeft(0, 3, regular, true), 514);
    EXPECT_EQ(StripGeometry::cardLeft(2, 3, regular, true), 18);
}

TEST(CardStripGeometry, RevealAndResize) {
    const double regular = StripGeometry::side(CardDensity::regular);
    const double compact = StripGeometry::side(CardDensity::compact);
    struct Reveal {
        const char* name;
        int index;
        double offset;
        std::optional<double> expected;
    };
    const std::vector<Reveal> reveals = {
        {"right edge plus the inset meets the visible right edge", 3, 0, 112},
        {"back to the first card", 0, 112, 0},
        {"fully visible: no scroll", 1, 0, std::nullopt},
        {"clamped to the row's end", 49, 0, StripGeometry::contentWidth(50, regular) - 900},
    };
    for (const Reveal& r : reveals)
        EXPECT_EQ(StripGeometry::offsetToReveal(r.index, 50, regular, r.offset, 900, false), r.expected) << r.name;

    // Right to left a new card keeps the right end in view; left to right a shorter row pulls back.
    EXPECT_EQ(StripGeometry::offsetAfterResize(656, 868, 256, 400, true), 468);
    EXPECT_EQ(StripGeometry::offsetAfterResize(868, 656, 468, 400, false), 256);
    EXPECT_EQ(StripGeometry::offsetAfterResize(656, 868, 100, 400, false), std::nullopt);
    EXPECT_EQ(StripGeometry::leadingEdgeOffset(3, compact, 400, true), 256);
    EXPECT_EQ(StripGeometry::leadingEdgeOffset(3, compact, 400, false), 0);
}

TEST(CardStripScroll, ScrollRequestsWaitForLayoutAndAreConsumedOnce) {
    StripFixture f;
    f.show(20);
    f.model->setScrollTargetID(f.model->clips().at(10).id);
    f.model->setScrollRequestID(1);
    auto s = f.make(CardDensity::regular, false);
    EXPECT_EQ(s->visibleRange(), (Range{0, 12})) << "before the first layout";
    EXPECT_EQ(f.strip.offset, 0) << "the request waits for a width";

    f.layOut(*s, 900);
    const double revealed = *StripGeometry::offsetToReveal(10, 20, 232, 0, 900, false);
    EXPECT_EQ(f.strip.offset, revealed);

    // Handled: a later update does not scroll again, even after the user scrolled away...
    f.strip.offset = 0;
    s->update(CardDensity::regular, false);
    EXPECT_EQ(f.strip.offset, 0);
    // ...but the same target with a new request id does, animated.
    f.model->setScrollRequestID(2);
    s->update(CardDensity::regular, false);
    EXPECT_EQ(f.strip.offset, revealed);
    EXPECT_EQ(f.strip.animated, 1);

    // A target that is not listed stays pending until it is.
    f.model->setScrollTargetID(999);
    f.model->setScrollRequestID(3);
    s->update(CardDensity::regular, false);
    EXPECT_EQ(f.strip.offset, revealed);
}

TEST(CardStripScroll, RightToLeftStartsAtTheRightEndAndKeepsIt) {
    StripFixture f;
    f.show(3);
    auto s = f.make(CardDensity::compact, true);
    f.layOut(*s, 400);
    EXPECT_EQ(f.strip.offset, 256) << "the leading (right) end in view";

    f.show(4);
    s->update(CardDensity::compact, true);
    EXPECT_EQ(f.strip.offset, 468);

    // Left to right, a shorter row pulls the offset back.
    StripFixture g;
    g.show(4);
    auto l = g.make(CardDensity::compact, false);
    g.layOut(*l, 400);
    g.strip.offset = 468;
    g.show(3);
    l->update(CardDensity::compact, false);
    EXPECT_EQ(g.strip.offset, 256);
}

TEST(CardStripScroll, ResolverGivesTheCardWithoutBuildingIt) {
    StripFixture f;
    f.show(50);
    auto s = f.make(CardDensity::regular, false);
    f.layOut(*s, 900);
    ASSERT_EQ(f.anchor.ownerID, s->ownerID());
    ASSERT_TRUE(f.anchor.resolver);
    EXPECT_EQ(f.anchor.resolver(), std::nullopt) << "no target and no selection";

    f.model->setLastSelectedID(f.model->clips().at(2).id);
    EXPECT_EQ(f.anchor.resolver(), QRectF(514, 0, 232, 232));
    f.model->setLastSelectedID(f.model->clips().at(40).id); // far out of view, never built
    EXPECT_EQ(f.anchor.resolver(), QRectF(18 + 40 * 248, 0, 232, 232));
    f.strip.inWindow = false;
    EXPECT_EQ(f.anchor.resolver(), std::nullopt);

    StripFixture r;
    r.show(3);
    auto rtl = r.make(CardDensity::regular, true);
    r.model->setLastSelectedID(r.model->clips().at(0).id);
    EXPECT_EQ(r.anchor.resolver()->x(), 514);
    r.model->setLastSelectedID(r.model->clips().at(2).id);
    EXPECT_EQ(r.anchor.resolver()->x(), 18);
}

TEST(CardStripScroll, RegistersAgainWhenTheLayoutRevisionChanges) {
    StripFixture f;
    f.show(5);
    auto s = f.make(CardDensity::regular, false);
    f.layOut(*s, 900);
    f.model->setLastSelectedID(f.model->clips().at(1).id);

    // A density change resets the anchor without an owner; the strip stays and sees a new revision.
    f.anchor.reset(std::nullopt);
    EXPECT_FALSE(f.anchor.resolver);
    f.model->setLayoutRevision(f.model->layoutRevision() + 1);
    s->update(CardDensity::compact, false);
    EXPECT_EQ(f.anchor.ownerID, s->ownerID());
    ASSERT_TRUE(f.anchor.rect.has_value()) << "the preview keeps its card";
    EXPECT_EQ(*f.anchor.rect, QRectF(18 + 212, 0, 196, 196));
}

TEST(CardStripScroll, DismantlingLeavesAnotherOwnersAnchorAlone) {
    StripFixture f;
    f.show(5);
    auto s = f.make(CardDensity::regular, false);
    f.anchor.ownerID = QStringLiteral("someone else");
    f.anchor.rect = QRectF(1, 2, 3, 4);
    s.reset();
    EXPECT_EQ(f.anchor.ownerID, QStringLiteral("someone else"));
    EXPECT_EQ(f.anchor.rect, QRectF(1, 2, 3, 4));

    auto t = f.make(CardDensity::regular, false);
    t.reset();
    EXPECT_FALSE(f.anchor.ownerID) << "its own registration goes with it";
}

TEST(CardAnchorProbe, OwnsWhileActiveAndYieldsToLaterOwners) {
    uiTestApplication();
    PreviewAnchor anchor;
    QRectF card(10, 20, 232, 164);
    int posts = 0;
    QObject receiver;
    NotificationCenter::defaultCenter().observe(Notifications::previewAnchorDidChange, &receiver,
                                                [&](const QVariant&) { ++posts; });
    auto first = std::make_unique<CardAnchorProbe>(&anchor, [&]() -> std::optional<QRectF> { return card; });
    first->update(true);
    EXPECT_EQ(anchor.ownerID, first->ownerID());
    EXPECT_EQ(anchor.rect, card);
    EXPECT_EQ(posts, 1);

    // Scrolling moves the card: published once per real change.
    card.translate(0, -30);
    first->moved();
    first->moved();
    EXPECT_EQ(anchor.rect, card);
    EXPECT_EQ(posts, 2);

    // Another probe registers later: the first is displaced and scrolling no longer touches the anchor.
    QRectF other(300, 20, 232, 164);
    CardAnchorProbe second(&anchor, [&]() -> std::optional<QRectF> { return other; });
    second.update(true);
    card.translate(0, -30);
    first->moved();
    EXPECT_EQ(anchor.rect, other);
    // Removing the displaced probe changes nothing; its next update would have registered it again.
    first.reset();
    EXPECT_EQ(anchor.ownerID, second.ownerID());

    // A probe one point wide yields no rectangle; going inactive gives the anchor up.
    other = QRectF(0, 0, 1, 40);
    second.update(true);
    EXPECT_EQ(anchor.rect, std::nullopt);
    second.update(false);
    EXPECT_FALSE(anchor.ownerID);
    EXPECT_FALSE(anchor.resolver);
}
