/*
 * Checks with one table of argument lists that a flag's value is the argument right after its
 * first occurrence, and that snapshot mode is on only when one of the two flags has a value.
 */
#include "core/SnapshotMode.h"

#include <gtest/gtest.h>

TEST(SnapshotMode, ValueAfterTheFirstFlag) {
    struct Case {
        QStringList arguments;
        std::optional<QString> snapshotPath;
        bool on;
    };
    // Whatever follows is taken as the value, even --dark.
    const Case cases[] = {
        {{"sorvanta", "--snapshot", "/tmp/out"}, "/tmp/out", true},
        {{"sorvanta", "--snapshot"}, std::nullopt, false},
        {{"sorvanta", "--snapshot", "--dark"}, "--dark", true},
        {{"sorvanta", "--snapshot", "first", "--snapshot", "second"}, "first", true},
        {{"sorvanta", "--snapshot-settings", "/tmp/s"}, std::nullopt, true},
        {{"sorvanta", "--snapshot-settings"}, std::nullopt, false},
        {{"sorvanta"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapshotMode::path(SnapshotMode::snapshotFlag, c.arguments), c.snapshotPath)
            << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(SnapshotMode::isOn(c.arguments), c.on) << c.arguments.join(u' ').toStdString();
    }
}
