/*
 * Checks the conversion between times and stored text, and the wording of relative ages. Times
 * with a four-digit year use a fixed form of 23 bytes, or 19 when read without milliseconds; other
 * texts and extreme values go through formatters. The tests cover both routes, the border between
 * them and the round trip from text to time and back. The relative-time tests pass in a fixed
 * present, so they do not depend on the system clock.
 */
#include "core/DateFormat.h"
#include "core/ClipTypes.h"
#include "core/L10n.h"

#include "TestSupport.h"

#include <QRandomGenerator>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
// returns NaN, which equals nothing, so the caller's comparison fails too and no empty optional is
// read.
Date parsed(const char* text) {
    const auto d = DateFormat::date(QString::fromLatin1(text));
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Date{std::nan("")});
}
} // namespace

TEST(DateFormat, WritesFlooredMilliseconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {-0.001, "1969-12-31 23:59:59.999"},
        {1.0019, "1970-01-01 00:00:01.001"},
        {-0.0001, "1969-12-31 23:59:59.999"},
        {951782400, "2000-02-29 00:00:00.000"},
        {1709164800.5, "2024-02-29 00:00:00.500"},
        {1715000000.123, "2024-05-06 12:53:20.123"},
        {-62167219200, "0000-01-01 00:00:00.000"},
        {253402300799.999, "9999-12-31 23:59:59.999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormat::string(Date{c.seconds}), QString::fromLatin1(c.text)) << c.seconds;
}

// Fields are checked against the real calendar and never carried over: 2000 has a 29 February,
// 1900 does not, and hour 24 or second 60 is refused. A wrong separator, a sign or a letter in
// place of a digit also gives no date.
TEST(DateFormat, ReadsTheByteForms) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"1970-01-01 00:00:00.000", 0.0},
        {"1969-12-31 23:59:59.999", -0.001},
        {"2024-05-06 07:08:09", 1714979289.0},
        {"2024-05-06 07:08:09.250", 1714979289.25},
        {"2000-02-29 12:00:00.000", 951825600.0},
        {"2024-02-29 00:00:00.000", 1709164800.0},
        {"1900-02-29 00:00:00.000", std::nullopt},
        {"2023-02-29 00:00:00.000", std::nullopt},
        {"2023-04-31 00:00:00.000", std::nullopt},
        {"2023-13-01 00:00:00.000", std::nullopt},
        {"2023-00-01 00:00:00.000", std::nullopt},
        {"2023-01-00 00:00:00.000", std::nullopt},
        {"2023-01-01 24:00:00.000", std::nullopt},
        {"2023-01-01 23:60:00.000", std::nullopt},
        {"2023-01-01 23:59:60.000", std::nullopt},
        {"2024-05-06T07:08:09", std::nullopt}, // 19 bytes: no formatter is tried
        {"2024-05-06 07:08:09,250", std::nullopt},
        {"2024-05-06 07:08:0x.250", std::nullopt},
        {"+024-05-06 07:08:09.250", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = DateFormat::date(QString::fromLatin1(c.text));
        ASSERT_EQ(d.has_value(), c.seconds.has_value()) << c.text;
        if (d) {
            // Exact equality, so the reader must produce the very same double as the literal,
            // including for -0.001.
            EXPECT_EQ(d->secondsSince1970, *c.seconds) << c.text;
        }
    }
    // 19 UTF-8 bytes but fewer characters: not the stored form.
    EXPECT_FALSE(DateFormat::date(QStringLiteral("2024-05-06 07:08:\u00e9")));
}

TEST(DateFormat, OtherFormsGoThroughTheFormatters) {
    EXPECT_EQ(parsed("2024-05-06T07:08:09.250Z").secondsSince1970, 1714979289.25);
    // 09:08:09 at two hours ahead of UTC is 07:08:09 UTC, the same instant as in the line above.
    EXPECT_EQ(parsed("2024-05-06T09:08:09.250+02:00").secondsSince1970, 1714979289.25);

    // Year 10000 has no byte form: written and read back by the formatters (24 bytes).
    const Date y10k{253402300800.0};
    EXPECT_EQ(DateFormat::string(y10k), QStringLiteral("10000-01-01 00:00:00.000"));
    // The fifth digit of the year makes this text 24 bytes, so its length keeps it from being
    // taken for the fixed form.
    EXPECT_EQ(parsed("10000-01-01 00:00:00.000"), y10k);
    EXPECT_EQ(parsed("10000-01-01 00:00:00").secondsSince1970, 253402300800.0);
}

TEST(DateFormat, TimesWithoutAMillisecondCountAreSafe) {
    // None of these may reach the integer conversion; they take the formatter path.
    const double cases[] = {std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::nan(""),
                            1e300,
                            -1e300,
                            9.3e15,
                            -9.3e15};
    // 9.3e15 seconds are 9.3e18 milliseconds, just above the 64-bit maximum of about 9.22e18.
    // Converting such a double, an infinity or NaN to an integer is undefined in C++, so the range
    // has to be tested first.
    for (double seconds : cases) {
        const QString text = DateFormat::string(Date{seconds});
        // 23 is the length of the fixed form; another length shows that the other path was taken.
        EXPECT_NE(text.size(), 23) << seconds << " " << text.toStdString();
    }
    EXPECT_TRUE(DateFormat::string(Date{std::nan("")}).isEmpty());
    // Far-off times are written, clamped to the calendar's range.
    EXPECT_TRUE(DateFormat::string(Date{1e300}).endsWith(QStringLiteral(" 00:00:00.000")));
}

TEST(DateFormat, ReadTimesWriteBackUnchanged) {
    // A stored text read and written again must not lose a millisecond to the floor.
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < 20000; ++i) {
        // Runs from -10000000000000 milliseconds, in the 17th century, to a time before the year
        // 10000, so times before 1970 are included and all values have the fixed form.
        const qint64 ms = qint64(random->bounded(253402300799999.0)) - 10000000000000;
        const QString text = DateFormat::string(Date{double(ms) / 1000.0});
        const auto back = DateFormat::date(text);
        ASSERT_TRUE(back) << text.toStdString();
        // Most milliseconds have no exact double in seconds, so multiplying by 1000 again can land
        // just below the whole number, and a bare floor would then print one millisecond less.
        // Texts are compared, since they are what gets stored.
        ASSERT_EQ(DateFormat::string(*back), text);
    }
}

TEST(RelativeTime, JustNowAndFormatterWording) {
    const Date now{1700000000};
    ClipItem item;
    const struct {
        double age;
        const char* text;
    } cases[] = {
        {1.5, "just now"},      {-10, "just now"},     {0, "just now"},      {2.5, "2 seconds ago"},
        {300, "5 minutes ago"}, {7200, "2 hours ago"}, {86400, "yesterday"}, {3 * 86400, "3 days ago"},
    };
    for (const auto& c : cases) {
        // A negative age puts the item in the future: -10 means ten seconds after now, which still
        // reads "just now". The change to counted seconds lies between 1.5 and 2.5.
        item.createdAt = now.addingSeconds(-c.age);
        EXPECT_EQ(item.relativeTime(now), QString::fromUtf8(c.text)) << c.age;
    }
}

TEST(RelativeTime, OneFormatterPerLocale) {
    const Date now{1700000000};
    const Date earlier = now.addingSeconds(-10);
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    // Makes sure that the English formatter exists before the count is taken, so the second call
    // must leave the count unchanged.
    RelativeTime::text(earlier, now);
    const int before = RelativeTime::cachedFormatterCount();
    RelativeTime::text(earlier, now);
    EXPECT_EQ(RelativeTime::cachedFormatterCount(), before);

    L10n::shared().setLanguage(AppLanguage::german);
    EXPECT_EQ(RelativeTime::text(earlier, now), QStringLiteral("vor 10 Sekunden"));
    EXPECT_EQ(RelativeTime::text(now, now), QStringLiteral("gerade eben"));
    // Two German texts add a single formatter, and the English one is kept. This holds as long as
    // nothing earlier in the process has asked for a relative time in German.
    EXPECT_EQ(RelativeTime::cachedFormatterCount(), before + 1);
    L10n::shared().setLanguage(previous);
}
