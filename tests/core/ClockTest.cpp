#include "core/Clock.h"

#include "TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

// The system clock counts seconds since 1970, as the store's time texts and every age computation expect.
TEST(SystemClock, ReadsTheWallClockInSeconds) {
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double now = Clock::system().now().secondsSince1970;
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    EXPECT_GE(now, before - 0.001);
    EXPECT_LE(now, after + 0.001);
}
