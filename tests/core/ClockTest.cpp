#include "core/Clock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(FakeClock, AdvancesOnlyWhenTold) {
    FakeClock clock(Date::fromSeconds(100));
    EXPECT_EQ(clock.now(), Date::fromSeconds(100));
    clock.advance(2.5);
    EXPECT_EQ(clock.now().secondsSince1970, 102.5);
}
