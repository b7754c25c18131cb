/*
 * Turns points in time into text and back, for storage and for display. In DateFormat, string and
 * date handle the fixed stored form by integer arithmetic and leave other years and forms to three
 * ICU formatters shared under one mutex. RelativeTime picks a unit for an age and words it with a
 * formatter cached per locale, under a separate mutex. The function abbreviated makes its own
 * formatter on each call, so it takes no lock.
 */
#include "core/DateFormat.h"

#include "core/IcuText.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {
constexpr qint64 msPerDay = 86400000;
constexpr int hourMs = 3600000;

// ICU's calendars cover about ±5.8 million years; outside that a date has no written form.
constexpr double icuMinMillis = -184303902528000000.0;
constexpr double icuMaxMillis = 183882168921600000.0;

// C++ division truncates towards zero, which would put times before 1970 on the wrong day. Here -1
// divided by 86400000 gives -1 instead of 0, so the remainder the caller derives is never
// negative.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Howard Hinnant's days_from_civil / civil_from_days for the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no other month.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of a year that starts on March 1, from 0: March 1 gives 0, and February 29 gives 337 +
    // 29 - 1 = 365.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, so the result is 0 for the
    // latter.
    return era * 146097 + qint64(doe) - 719468;
}

struct Civil {
    qint64 year;
    unsigned month;
    unsigned day;
};

// The inverse of daysFromCivil. For z = 0 the shifted day is 719468, era 4, doe 135080, yoe 369
// and doy 306; that makes mp 10, so the month is January, the day 1, and the year 1969 + 1 = 1970.
Civil civilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The divisions take out the leap days before dividing by 365; without them the last days of a
    // year would be counted into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = qint64(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{y + (m <= 2), m, d};
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table directly.
int daysInMonth(int year, int month) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    return lengths[month - 1];
}

// Each value must be non-negative and fit its field: put writes exactly the given number of
// digits, padded with zeros, and drops higher ones. The buffer has no terminator, so its length is
// passed along.
QString formatSQLiteTimestamp(int year, int month, int day, int hour, int minute, int second, int millis) {
    char buffer[23];
    auto put = [&buffer](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            buffer[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    buffer[4] = '-';
    put(5, month, 2);
    buffer[7] = '-';
    put(8, day, 2);
    buffer[10] = ' ';
    put(11, hour, 2);
    buffer[13] = ':';
    put(14, minute, 2);
    buffer[16] = ':';
    put(17, second, 2);
    buffer[19] = '.';
    put(20, millis, 3);
    return QString::fromLatin1(buffer, 23);
}

// The text must be 19 or 23 characters long, which date() ensures: the positions below are read
// without a check of their own.
std::optional<Date> parseSQLiteTimestamp(const QString& text) {
    const qsizetype length = text.size();
    auto at = [&text](qsizetype i) { return text.at(i).unicode(); };
    auto digits = [&](qsizetype from, qsizetype count, int& out) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = at(i);
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        out = value;
        return true;
    };
    if (at(4) != '-' || at(7) != '-' || at(10) != ' ' || at(13) != ':' || at(16) != ':')
        return std::nullopt;
    int year, month, day, hour, minute, second, millis = 0;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour) ||
        !digits(14, 2, minute) || !digits(17, 2, second))
        return std::nullopt;
    // The 19-character form has no fraction, and millis then stays 0.
    if (length == 23 && (at(19) != '.' || !digits(20, 3, millis)))
        return std::nullopt;
    // The month is tested before daysInMonth is called, and the short circuit keeps a bad month
    // out of its table.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const qint64 seconds =
        daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    // One rounding step: the nearest double to the exact time, which string() writes back unchanged.
    return Date{double(seconds * 1000 + millis) / 1000.0};
}

// The shared formatters; every use holds `lock`.
struct Formatters {
    std::mutex lock;
    std::unique_ptr<icu::SimpleDateFormat> sqlite;
    std::unique_ptr<icu::SimpleDateFormat> sqliteNoMillis;
    std::unique_ptr<icu::SimpleDateFormat> iso8601;

    // The first formatter also writes, in formatterString; the other two are only used for
    // reading.
    Formatters() {
        sqlite = make(u"yyyy-MM-dd HH:mm:ss.SSS");
        sqliteNoMillis = make(u"yyyy-MM-dd HH:mm:ss");
        iso8601 = make(u"yyyy-MM-dd'T'HH:mm:ss.SSSXXX");
    }

    static std::unique_ptr<icu::SimpleDateFormat> make(const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        auto format =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            return nullptr;
        format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
        // Strict parsing refuses fields out of range, such as month 13, instead of carrying them
        // over into the next year.
        format->setLenient(false);
        return format;
    }

    static std::optional<Date> parse(icu::SimpleDateFormat* format, const icu::UnicodeString& text) {
        if (!format)
            return std::nullopt;
        icu::ParsePosition position(0);
        const UDate parsed = format->parse(text, position);
        // ICU is content with a matching prefix, so the parse position must also have reached the
        // end; otherwise trailing text would be accepted.
        if (position.getErrorIndex() >= 0 || position.getIndex() != text.length())
            return std::nullopt;
        return Date{parsed / 1000.0};
    }
};

// Made on first use; the language makes this initialisation happen once even when threads race for
// it.
Formatters& formatters() {
    static Formatters shared;
    return shared;
}

QString formatterString(double seconds) {
    if (std::isnan(seconds))
        return QString(); // no point in time to name
    // Clamping to ICU's range also gives the infinities a written form, the first or last date ICU
    // can name.
    double millis = seconds * 1000.0;
    if (millis < icuMinMillis)
        millis = icuMinMillis;
    if (millis > icuMaxMillis)
        millis = icuMaxMillis;
    Formatters& f = formatters();
    std::lock_guard guard(f.lock);
    if (!f.sqlite)
        return QString();
    icu::UnicodeString out;
    f.sqlite->format(millis, out);
    return fromIcu(out);
}
} // namespace

namespace DateFormat {

QString string(Date date) {
    const double t = date.secondsSince1970;
    // Infinities and NaN go to the formatter path before any cast, since casting them to an
    // integer is undefined.
    if (!std::isfinite(t))
        return formatterString(t);
    const double floored = std::floor(t * 1000.0);
    // Only values that fit a signed 64-bit count may be cast (2^63 itself does not).
    if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775808.0))
        return formatterString(t);
    // For example, 1.005 s times 1000 comes out just below 1005 and floors to 1004; 1005 / 1000.0
    // equals the input again, so the step below restores 1005.
    auto ms = qint64(floored);
    // A time read from its text is the double nearest a whole millisecond and may sit just below it;
    // the floor must not move it one millisecond back.
    if (double(ms + 1) / 1000.0 == t)
        ++ms;
    // At -1 ms the day is -1 and the rest 86399999, which is written as 1969-12-31 23:59:59.999.
    const qint64 day = floorDiv(ms, msPerDay);
    const qint64 rest = ms - day * msPerDay;
    const Civil civil = civilFromDays(day);
    // The fixed layout has room for four year digits and no sign.
    if (civil.year < 0 || civil.year > 9999)
        return formatterString(t);
    const int hour = int(rest / hourMs);
    const int minute = int((rest / 1000) % 3600 / 60);
    const int second = int((rest / 1000) % 60);
    const int millis = int(rest % 1000);
    return formatSQLiteTimestamp(int(civil.year), int(civil.month), int(civil.day), hour, minute, second, millis);
}

std::optional<Date> date(const QString& text) {
    const qsizetype utf8Length = UnicodeText::isAscii(text) ? text.size() : text.toUtf8().size();
    // These two byte lengths are decided by the fixed parser alone, and a text it refuses is not
    // tried with ICU. Longer forms do reach ICU, such as "2024-01-01T00:00:00.000Z" with 24 bytes.
    if (utf8Length == 19 || utf8Length == 23) {
        if (text.size() != utf8Length)
            return std::nullopt; // other than ASCII: cannot be the stored form
        return parseSQLiteTimestamp(text);
    }
    const icu::UnicodeString u = toIcu(text);
    Formatters& f = formatters();
    std::lock_guard guard(f.lock);
    // Each attempt must match the whole text, so a failed one leaves nothing behind and the next
    // starts from the beginning.
    if (auto d = Formatters::parse(f.sqlite.get(), u))
        return d;
    if (auto d = Formatters::parse(f.sqliteNoMillis.get(), u))
        return d;
    return Formatters::parse(f.iso8601.get(), u);
}

} // namespace DateFormat

namespace RelativeTime {
namespace {
constexpr double justNowSeconds = 2;

// Guards the map and also the use of the formatters in it, so it is held until the text is made.
std::mutex lock;
std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>>& cache() {
    static std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>> formatters;
    return formatters;
}

// The largest unit that fits, as the system's relative formatter picks it.
std::pair<double, URelativeDateTimeUnit> offsetAndUnit(double seconds) {
    // The limit is exclusive and the length is the unit's size, both in seconds. The steps must
    // stay in ascending order, because the first limit above the magnitude wins.
    struct Step {
        double limit;
        double length;
        URelativeDateTimeUnit unit;
    };
    static constexpr Step steps[] = {
        {60, 1, UDAT_REL_UNIT_SECOND},
        {3600, 60, UDAT_REL_UNIT_MINUTE},
        {86400, 3600, UDAT_REL_UNIT_HOUR},
        {7 * 86400, 86400, UDAT_REL_UNIT_DAY},
        {30 * 86400, 7 * 86400, UDAT_REL_UNIT_WEEK},
        {365 * 86400, 2629746, UDAT_REL_UNIT_MONTH},
    };
    // The unit is chosen by size alone and the sign is put back afterwards: -90 gives -1 minute. A
    // step's count is at least 1, because 30 days are 2592000 s, slightly less than the 2629746 s
    // of a month, and would truncate to 0.
    const double magnitude = std::fabs(seconds);
    for (const Step& step : steps)
        if (magnitude < step.limit)
            return {std::copysign(std::max(1.0, std::trunc(magnitude / step.length)), seconds), step.unit};
    return {std::copysign(std::trunc(magnitude / 31556952), seconds), UDAT_REL_UNIT_YEAR};
}
} // namespace

namespace {
QString relativeText(Date date, Date now, bool numeric) {
    const double age = now.secondsSince(date);
    // Written as a negated comparison so that a NaN age also ends here.
    if (!(age >= justNowSeconds))
        return L10n::t(QStringLiteral("just now"));
    const AppLanguage language = L10n::shared().effectiveLanguage();
    const std::string localeId = AppLanguages::localeIdentifier(language).toStdString();
    // One formatter serves both styles: the style is the call, not the formatter.
    const std::string key = localeId + "|0|1"; // units style full

    std::lock_guard guard(lock);
    auto& formatters = cache();
    auto it = formatters.find(key);
    if (it == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
            icu::Locale(localeId.c_str()), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status))
            formatter.reset();
        // A formatter that could not be made is stored as null, so later calls for that locale do
        // not try again.
        it = formatters.emplace(key, std::move(formatter)).first;
    }
    if (!it->second)
        return L10n::t(QStringLiteral("just now"));
    // The age is positive for a past date, while ICU expects a negative offset for the past.
    const auto [offset, unit] = offsetAndUnit(-age);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    if (numeric)
        it->second->formatNumeric(offset, unit, out, status);
    else
        it->second->format(offset, unit, out, status);
    if (U_FAILURE(status))
        return QString();
    return fromIcu(out);
}
} // namespace

QString text(Date date, Date now) {
    return relativeText(date, now, false);
}

QString numericText(Date date, Date now) {
    return relativeText(date, now, true);
}

int cachedFormatterCount() {
    std::lock_guard guard(lock);
    return int(cache().size());
}

} // namespace RelativeTime

namespace DateFormat {
QString abbreviated(Date date, const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    // Made per call: the footer asks once per clip shown, and a formatter is not safe across threads.
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(localeIdentifier.toUtf8().constData())));
    if (!format)
        return QString();
    icu::UnicodeString out;
    // ICU counts in milliseconds, Date in seconds.
    format->format(date.secondsSince1970 * 1000.0, out, status);
    if (U_FAILURE(status))
        return QString();
    return fromIcu(out);
}
} // namespace DateFormat
