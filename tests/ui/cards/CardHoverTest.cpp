#include "ui/cards/CardHover.h"
#include "ui/cards/CardLook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Into the hovered look on a spring: from rest without a jump, most of the way within a tenth of a second, a
// little past the end and back, and still well within half a second.
TEST(CardHover, RisesOnASpringThatOvershootsALittleAndComesToRest) {
    EXPECT_EQ(CardHover::fromRest(0), 0);
    CardHover hover;
    hover.setHovered(true, 5);
    EXPECT_EQ(hover.speed(5), 0) << "it starts from rest";
    EXPECT_FALSE(hover.settled(5));
    const double early = CardHover::fromRest(0.1);
    EXPECT_GT(early, 0.6);
    EXPECT_LT(early, 0.95);
    double peak = 0;
    double previous = 0;
    bool fell = false;
    for (double t = 0.005; t < 1; t += 0.005) {
        const double a = CardHover::fromRest(t);
        EXPECT_GE(a, 0) << t;
        fell |= a < previous;
        if (!fell)
            peak = a;
        previous = a;
    }
    EXPECT_GT(peak, 1.0) << "a damped spring, not a curve that stops at its end";
    EXPECT_LT(peak, 1.05);
    EXPECT_FALSE(hover.settled(5.15));
    EXPECT_TRUE(hover.settled(5.5));
    EXPECT_NEAR(hover.amount(5.5), 1, CardHover::restDistance);
}

// A change of mind carries the motion on from where it is, at its speed; a repeated word changes nothing.
TEST(CardHover, AChangeOfMindCarriesOnFromWhereAndHowFastItWas) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, double>> changes; // hovered, at
        double rest;                                  // where it comes to rest
    };
    const Case cases[] = {
        {"out half-way in", {{true, 0}, {false, 0.05}}, 0},
        {"out at once", {{true, 0}, {false, 0}}, 0},
        {"out, then in again while lowering", {{true, 0}, {false, 0.3}, {true, 0.33}}, 1},
        {"in twice is in once", {{true, 0}, {true, 0.05}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardHover hover;
        CardHover unchanged;
        for (const auto& [hovered, at] : c.changes) {
            const double before = hover.amount(at);
            const double speedBefore = hover.speed(at);
            hover.setHovered(hovered, at);
            EXPECT_NEAR(hover.amount(at), before, 1e-9) << "no jump at " << at;
            EXPECT_NEAR(hover.speed(at), speedBefore, 1e-9) << "no jolt at " << at;
        }
        const double last = c.changes.back().second;
        EXPECT_EQ(hover.isHovered(), c.rest == 1);
        EXPECT_TRUE(hover.settled(last + 1));
        EXPECT_NEAR(hover.amount(last + 1), c.rest, CardHover::restDistance);
        for (double t = last; t < last + 1; t += 0.01)
            EXPECT_GT(hover.amount(t), -0.05) << t;
    }
    // Leaving half-way in: it goes on rising a moment, then lowers.
    CardHover hover;
    hover.setHovered(true, 0);
    hover.setHovered(false, 0.03);
    EXPECT_GT(hover.speed(0.03), 0);
    EXPECT_LT(hover.amount(0.2), hover.amount(0.03));
}

// Drawn from its two pictures, the card sits where its lift of the moment puts it, to within half a device
// pixel, each picture moved by whole device pixels; the hovered picture shows as far as the motion has come.
TEST(CardHover, TheTwoPicturesMoveByWholePixelsToTheLiftOfTheMoment) {
    const double full = CardLook::lift(false, true);
    ASSERT_GT(full, 0);
    for (const double ratio : {1.0, 1.25, 2.0}) {
        for (const double amount : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0, 1.03, -0.02}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", amount " << amount);
            const CardHover::Blend b = CardHover::blend(amount, full, ratio);
            const double wanted = -full * amount; // the card's top, downwards from its place at rest
            const double restTop = 0 + b.restShift;
            const double hoveredTop = -full + b.hoveredShift;
            EXPECT_LE(std::abs(restTop - wanted), 0.5 / ratio + 1e-9);
            EXPECT_LE(std::abs(hoveredTop - wanted), 0.5 / ratio + 1e-9);
            EXPECT_NEAR(b.restShift * ratio, std::round(b.restShift * ratio), 1e-9);
            EXPECT_NEAR(b.hoveredShift * ratio, std::round(b.hoveredShift * ratio), 1e-9);
            EXPECT_GE(b.hoveredOpacity, 0);
            EXPECT_LE(b.hoveredOpacity, 1);
        }
    }
    EXPECT_EQ(CardHover::blend(0, full, 1).hoveredOpacity, 0);
    EXPECT_EQ(CardHover::blend(1, full, 1).hoveredOpacity, 1);
    EXPECT_EQ(CardHover::blend(0.5, full, 1).hoveredOpacity, 0.5);
}
