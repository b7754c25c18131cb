/*
 * Checks how typed search text becomes a structured query, how date words become half-open
 * intervals, and which @ token is still being typed at the end of the text. Tables pair an input
 * with its expected result, and loops run the parser over them. Expected instants come from Qt's
 * time zones while the parser gets an ICU calendar, so an error in one library's zone rules shows
 * up as a mismatch. The current time is passed in as a fixed value, which keeps results
 * independent of the machine's clock and zone.
 */
#include "core/search/SearchParser.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

// createInstance takes ownership of the zone object, so only the calendar needs an owner here. An
// ID that ICU does not know yields a GMT-like unknown zone instead of an error status, so a
// misspelled name would pass the check below and shift the expected times instead.
std::unique_ptr<icu::Calendar> calendarIn(const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), icu::Locale("en_US"), status));
    EXPECT_TRUE(U_SUCCESS(status));
    return cal;
}

// Wall-clock time in a zone, computed by Qt's own time-zone code rather than the parser's.
Date local(const char* zone, int y, int m, int d, int h = 0, int min = 0) {
    // The time must exist in the zone: for a day whose midnight is skipped, callers pass hour 1
    // explicitly. Milliseconds are divided by 1000.0 rather than 1000 to keep fractions.
    const QDateTime t(QDate(y, m, d), QTime(h, min), QTimeZone(QByteArray(zone)));
    return Date{t.toMSecsSinceEpoch() / 1000.0};
}

constexpr const char* berlin = "Europe/Berlin";

struct ParserFixture : ::testing::Test {
    std::unique_ptr<icu::Calendar> cal = calendarIn(berlin);
    Date now = local(berlin, 2024, 3, 15, 10, 30);
    SearchQuery parse(const QString& text) { return SearchParser::parse(text, now, *cal); }
    // The second date is exclusive, so a single day is written as that day and the next: 15 March
    // is days(2024, 3, 15, 2024, 3, 16).
    DateInterval days(int y1, int m1, int d1, int y2, int m2, int d2) {
        return {local(berlin, y1, m1, d1), local(berlin, y2, m2, d2)};
    }
};

SearchQuery withApps(QStringList apps) {
    SearchQuery q;
    q.apps = std::move(apps);
    return q;
}

TEST_F(ParserFixture, ExamplesOfTheLanguage) {
    // These helpers start from a default query and set one field. Since whole queries are
    // compared, a row also fails if the parser sets some other field by mistake.
    auto kinds = [](std::set<ClipKind> k) {
        SearchQuery q;
        q.kinds = std::move(k);
        return q;
    };
    auto terms = [](QString t) {
        SearchQuery q;
        q.terms = std::move(t);
        return q;
    };
    SearchQuery colors;
    colors.colorsOnly = true;
    SearchQuery pins;
    pins.pinboards = {"Work Stuff", "a"};
    SearchQuery here;
    here.device = DeviceScope::thisComputer;
    SearchQuery elsewhere;
    elsewhere.device = DeviceScope::otherDevices;
    SearchQuery mixed;
    mixed.terms = "foo bar";
    mixed.kinds = {ClipKind::link};
    mixed.apps = {"Firefox"};
    mixed.colorsOnly = true;

    // Keywords ignore case and hyphens, underscores in app names become spaces, and a repeated app
    // is kept twice. A bare token that matches nothing else falls back to an app name, so @0d and
    // @2024-02-30 become apps, whereas the same bad date behind date: is dropped. A later device
    // token replaces an earlier one.
    const std::vector<std::pair<QString, SearchQuery>> table = {
        {"", SearchQuery{}},
        {"  \t\n ", SearchQuery{}},
        {"alpha  beta\tgamma", terms("alpha beta gamma")},
        {"\"quoted\" \"two words\"", terms("\"quoted\" \"two words\"")},
        {QStringLiteral("東京\u3000大阪\u00a0x"), terms(QStringLiteral("東京 大阪 x"))},
        {"@ @app: @pin: @device:phone @date:soon", SearchQuery{}},
        {"@APP:Visual_Studio_Code", withApps({"Visual Studio Code"})},
        {"@Safari", withApps({"Safari"})},
        {"@here", withApps({"here"})},
        {"@a @App:a", withApps({"a", "a"})},
        {"@Image @link @URL", kinds({ClipKind::image, ClipKind::link})},
        {"@rich-text", kinds({ClipKind::richText})},
        {"@RichText", kinds({ClipKind::richText})},
        {"@im-g", kinds({ClipKind::image})},
        {QStringLiteral("@文本"), kinds({ClipKind::text})},
        {QStringLiteral("@富文本 @链接"), kinds({ClipKind::richText, ClipKind::link})},
        {"@colour", colors},
        {QStringLiteral("@颜色"), colors},
        {"@COLORS", colors},
        {"@pin:Work_Stuff @PIN:a", pins},
        {"@device:this", here},
        {QStringLiteral("@device:本机"), here},
        {"@Device:ICLOUD", elsewhere},
        {"@device:this @device:remote", elsewhere},
        {"@0d", withApps({"0d"})},
        {"@3651d", withApps({"3651d"})},
        {"@2024-02-30", withApps({"2024-02-30"})},
        {"@date:2024-02-30", SearchQuery{}},
        {"@2024", withApps({"2024"})},
        {"@99999999999999999999d", withApps({"99999999999999999999d"})},
        {"foo @link @Firefox @color bar", mixed},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(parse(text), expected) << text.toStdString();
}

TEST_F(ParserFixture, DateTokens) {
    const DateInterval today = days(2024, 3, 15, 2024, 3, 16);
    const DateInterval yesterday = days(2024, 3, 14, 2024, 3, 15);
    // Today counts as one of the seven days, so the span starts at 15 - 6 = 9 March and ends at
    // the midnight after today.
    const DateInterval lastWeek = days(2024, 3, 9, 2024, 3, 16);
    const DateInterval q1 = days(2024, 1, 1, 2024, 4, 1);
    const DateInterval march = days(2024, 3, 1, 2024, 4, 1);

    // A later date token replaces an earlier one, and reversed ranges are put in order. For
    // @2024-3..2024-1-05 the start is 5 January, and the end is 1 April because a bare month
    // covers its whole length.
    const std::vector<std::pair<QString, DateInterval>> table = {
        {"@today", today},
        {QStringLiteral("@今天"), today},
        {"@TODAY", today},
        {"@date:today", today},
        {"@today @yesterday", yesterday},
        {QStringLiteral("@昨天"), yesterday},
        {"@1d", today},
        {"@7d", lastWeek},
        {"@date:7d", lastWeek},
        {"@+7d", lastWeek},
        {"@date:2024-01..2024-03", q1},
        {"@date:2024-03..2024-01", q1},
        {"@2024-3..2024-1-05", days(2024, 1, 5, 2024, 4, 1)},
        {"@2024-03", march},
        {"@2024-03-", march},
        {"@2024--3", march},
        {"@date:2024-2-29", days(2024, 2, 29, 2024, 3, 1)},
        {"@date:2023-12", days(2023, 12, 1, 2024, 1, 1)},
        {"@date:2023-12-31", days(2023, 12, 31, 2024, 1, 1)},
    };
    for (const auto& [text, expected] : table) {
        const SearchQuery q = parse(text);
        // This has to be an ASSERT because the next line dereferences the optional; a failure ends
        // the test and leaves the remaining rows unchecked.
        ASSERT_TRUE(q.dateRange.has_value()) << text.toStdString();
        EXPECT_EQ(*q.dateRange, expected) << text.toStdString();
        // A date token must be consumed as a date and not also be recorded through the app name
        // fallback.
        EXPECT_TRUE(q.apps.isEmpty()) << text.toStdString();
    }
    // The longest span reaches back 3649 calendar days before today.
    const QDate first = QDate(2024, 3, 15).addDays(-3649);
    // 3650 is the largest accepted count. With today included, the start lies 3649 days back; 3651
    // is refused, as the other tables show.
    const auto longest = parse("@3650d").dateRange;
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->start, local(berlin, first.year(), first.month(), first.day()));
    EXPECT_EQ(longest->end, local(berlin, 2024, 3, 16));
}

TEST(DateRange, MonthYearAndDaylightSavingBoundaries) {
    // The value is the bare text without @ or date:, since dateRange is called directly here.
    // Every row carries its own zone and current time.
    struct Case {
        const char* zone;
        Date now;
        QString value;
        Date start;
        Date end;
    };
    const char* santiago = "America/Santiago"; // clocks jump from 00:00 to 01:00, so that day starts at 01:00
    // Days must be stepped by calendar, not by 86400 seconds. Going back 24 hours from midnight on
    // 1 April 2024 in Berlin gives 23:00 on 30 March, because 31 March has only 23 hours. Likewise
    // 7d on 3 January means 3 - 6 days, which is 28 December.
    const std::vector<Case> table = {
        // Year boundary: yesterday and last-7-days reach into the previous year.
        {berlin, local(berlin, 2024, 1, 1, 0, 5), "yesterday", local(berlin, 2023, 12, 31), local(berlin, 2024, 1, 1)},
        {berlin, local(berlin, 2024, 1, 3, 23, 59), "7d", local(berlin, 2023, 12, 28), local(berlin, 2024, 1, 4)},
        // Month boundary in a leap year.
        {berlin, local(berlin, 2024, 3, 1, 12), "yesterday", local(berlin, 2024, 2, 29), local(berlin, 2024, 3, 1)},
        {berlin, local(berlin, 2024, 3, 3, 12), "7d", local(berlin, 2024, 2, 26), local(berlin, 2024, 3, 4)},
        // Spring forward: 23-hour day; autumn back: 25-hour day.
        {berlin, local(berlin, 2024, 3, 31, 12), "today", local(berlin, 2024, 3, 31), local(berlin, 2024, 4, 1)},
        {berlin, local(berlin, 2024, 4, 1, 8), "yesterday", local(berlin, 2024, 3, 31), local(berlin, 2024, 4, 1)},
        {berlin, local(berlin, 2024, 10, 27, 23, 30), "today", local(berlin, 2024, 10, 27),
         local(berlin, 2024, 10, 28)},
        {berlin, local(berlin, 2024, 4, 2, 8), "2024-03..2024-04", local(berlin, 2024, 3, 1),
         local(berlin, 2024, 5, 1)},
        // A day whose midnight does not exist starts at the first valid instant.
        {santiago, local(santiago, 2024, 9, 8, 12), "today", local(santiago, 2024, 9, 8, 1),
         local(santiago, 2024, 9, 9)},
        {santiago, local(santiago, 2024, 9, 9, 12), "yesterday", local(santiago, 2024, 9, 8, 1),
         local(santiago, 2024, 9, 9)},
        {santiago, local(santiago, 2024, 1, 1), "2024-09-08", local(santiago, 2024, 9, 8, 1),
         local(santiago, 2024, 9, 9)},
        {santiago, local(santiago, 2024, 1, 1), "2024-09", local(santiago, 2024, 9, 1), local(santiago, 2024, 10, 1)},
    };
    for (const Case& c : table) {
        // The zone differs between rows, so the calendar is built anew from the row's zone.
        auto cal = calendarIn(c.zone);
        const auto range = SearchParser::dateRange(c.value, c.now, *cal);
        ASSERT_TRUE(range.has_value()) << c.zone << " " << c.value.toStdString();
        EXPECT_EQ(range->start, c.start) << c.zone << " " << c.value.toStdString();
        EXPECT_EQ(range->end, c.end) << c.zone << " " << c.value.toStdString();
    }
    // The 23-hour day really is 23 hours long, so the test above did not pass by accident.
    EXPECT_EQ(local(berlin, 2024, 4, 1).secondsSince(local(berlin, 2024, 3, 31)), 23 * 3600);
    // From 23:00 to 01:00 is one hour here instead of two, which shows that the hour after
    // midnight is missing on that day.
    EXPECT_EQ(local(santiago, 2024, 9, 8, 1).secondsSince(local(santiago, 2024, 9, 7, 23)), 3600);
}

TEST(DateRange, ValuesThatNameNoDate) {
    auto cal = calendarIn(berlin);
    const Date now = local(berlin, 2024, 3, 15, 10);
    // A year needs exactly four digits and at least a month after it, counts must lie between 1
    // and 3650, and days must exist in their month, so 2023-02-29 fails. A range fails as a whole
    // if either end is missing or unreadable. Digits outside ASCII are refused too.
    for (const char* value :
         {"",           "d",          "0d",         "-1d",       "3651d",     "7 d",           "7days",
          "2024",       "24-01",      "20240-1",    "2024-13",   "2024-00",   "2024-02-30",    "2023-02-29",
          "2024-04-31", "2024-01-32", "2024-1-1-1", "2024-01..", "..2024-01", "2024-01..soon", "٢٠٢٤-01",
          "2024-0x1",   "soon"}) {
        EXPECT_FALSE(SearchParser::dateRange(QString::fromUtf8(value), now, *cal).has_value()) << value;
    }
}

TEST(ActiveToken, FindsTheTokenBeingTyped) {
    struct Case {
        QString text;
        std::optional<ActiveToken> expected;
    };
    // The numbers are the position of the @ and the token length with the @ included; the string
    // is what follows it. In "@app:x @pin:wo" the last token starts at 7 and is 7 long. Whitespace
    // after a token ends it, including the ideographic space, while an @ inside a word still
    // starts one.
    const std::vector<Case> table = {
        {"hello @ap", ActiveToken{6, 3, "ap"}},
        {"hello @ap ", std::nullopt},
        {"a@b", ActiveToken{1, 2, "b"}},
        {"x @", ActiveToken{2, 1, ""}},
        {"@app:x @pin:wo", ActiveToken{7, 7, "pin:wo"}},
        {"@app:x\ty", std::nullopt},
        {QStringLiteral("@x\u3000"), std::nullopt},
        {"no token here", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : table)
        EXPECT_EQ(SearchParser::activeToken(c.text), c.expected) << c.text.toStdString();
}

// For these inputs the exact result matters less than returning at all, with terms that have not
// grown.
TEST(SearchParserInput, HostileTextNeverBreaksTheParser) {
    auto cal = calendarIn(berlin);
    const Date now = local(berlin, 2024, 3, 15, 10);
    // A high surrogate without its partner is not valid UTF-16 text, yet a QString can hold it.
    const QString lone = QString(QChar(0xD800));
    const std::vector<QString> inputs = {
        QString(100000, u'a'),
        QString(100000, u'@'),
        QString(50000, u' ') + "@",
        QStringLiteral("\"\" \"a\"\"b\" NEAR(a b) text:foo ^x a* -b +c OR AND NOT ( ) { } :"),
        QStringLiteral("%_\\ \\% 100% a_b ' '' ; -- DROP TABLE clip;"),
        QString(QChar(0)) + "x" + QChar(0) + " @app:" + QChar(0),
        lone + " @" + lone + " @app:" + lone + " " + QChar(0xDC00) + "x",
        QStringLiteral("@date:") + QString(20000, u'9') + "d @" + QString(30000, u'.') + " @2024-01.." +
            QString(9999, u'-'),
        QStringLiteral("@unknown:token @:: @@@ @-- @__"),
    };
    for (const QString& text : inputs) {
        const SearchQuery q = SearchParser::parse(text, now, *cal);
        (void)SearchParser::activeToken(text);
        // Parsing may remove tokens and collapse whitespace but must not add characters, so the
        // input length is an upper bound.
        EXPECT_LE(q.terms.size(), text.size());
    }
    // The unpaired surrogate stays part of its word rather than vanishing or splitting it.
    EXPECT_EQ(SearchParser::parse(lone + "x", now, *cal).terms, lone + "x");
    // Underscores turn into spaces and the name is not trimmed afterwards, so two underscores give
    // an app name of two spaces.
    EXPECT_EQ(SearchParser::parse(QStringLiteral("@__"), now, *cal).apps, QStringList{"  "});
}

} // namespace
