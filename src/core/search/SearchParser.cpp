/*
 * Reads the search field's text into a query of plain words and "@" filters, and works out the
 * time spans that date filters name. The parse functions wrap a calendar in a CalendarMath and
 * pass it to parseWith, which takes the text piece by piece and tries the meanings of a token in a
 * fixed order. Dates go through dateRangeWith, which handles relative forms itself and leaves
 * absolute ones to calendarSpan. Failures travel up as empty optionals, so a date that cannot be
 * worked out yields no interval rather than an error. The alias lists here also serve the
 * suggestions.
 */
#include "core/search/SearchParser.h"

#include "core/search/SearchText.h"

#include <unicode/calendar.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using SearchText::lowered;

// A decimal integer with an optional leading "+" and ASCII digits only; nothing when it does not fit.
std::optional<long long> decimalInteger(const QString& text) {
    qsizetype i = 0;
    if (text.startsWith(u'+'))
        i = 1;
    // A lone "+" leaves no digits and is refused. Eighteen digits fit a long long, so the sum
    // below cannot overflow.
    if (i >= text.size() || text.size() - i > 18)
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The largest count accepted in a token like "30d", about ten years. It also keeps the cast to int
// in dateRangeWith within range.
constexpr int maxDayCount = 3650;

// Calendar arithmetic on a private copy of the caller's calendar. Instants that a daylight-saving gap
// skips resolve to the first valid instant after the gap, so a day that starts at 01:00 starts there.
class CalendarMath {
public:
    // Cloning leaves the caller's calendar untouched while this one is set again and again. A null
    // calendar gives an object whose valid() is false. Lenient mode is needed because calendarSpan
    // relies on month 13 and day 31 rolling over.
    explicit CalendarMath(const icu::Calendar* calendar) : cal(calendar ? calendar->clone() : nullptr) {
        if (cal) {
            cal->setLenient(true);
            cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
            cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        }
    }

    // Only the time of day is zeroed; the calendar's own time zone and rules decide which instant
    // that is.
    std::optional<Date> startOfDay(Date date) {
        if (!cal || !setTime(date))
            return std::nullopt;
        cal->set(UCAL_HOUR_OF_DAY, 0);
        cal->set(UCAL_MINUTE, 0);
        cal->set(UCAL_SECOND, 0);
        cal->set(UCAL_MILLISECOND, 0);
        return time();
    }

    // The start of the day `days` calendar days after the day of `date`.
    std::optional<Date> dayStartAdding(Date date, int days) {
        auto start = startOfDay(date);
        if (!start || !setTime(*start))
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // Adds calendar days rather than multiples of 24 hours, so days that are 23 or 25 hours
        // long count as one.
        cal->add(UCAL_DATE, days, status);
        if (U_FAILURE(status))
            return std::nullopt;
        auto shifted = time();
        // The addition keeps the time of day. If today starts at 01:00 because midnight was
        // skipped, the result is 01:00 on the other day, so it is brought back to that day's own
        // start.
        return shifted ? startOfDay(*shifted) : std::nullopt;
    }

    // First instant of year/month/day (month 1-based; out-of-range values roll over), in the era of `now`.
    std::optional<Date> dayStart(Date now, int year, int month, int day) {
        if (!setTime(now))
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const int era = cal->get(UCAL_ERA, status);
        if (U_FAILURE(status))
            return std::nullopt;
        // Clearing drops the time of day left by now, so the fields set below mean the first
        // instant of the day. The era is read before this and put back, since clearing removes it
        // too.
        cal->clear();
        cal->set(UCAL_ERA, era);
        cal->set(UCAL_YEAR, year);
        // ICU counts months from 0, so May, given as 5, is set as 4.
        cal->set(UCAL_MONTH, month - 1);
        cal->set(UCAL_DATE, day);
        return time();
    }

    // Like dayStart, this uses the calendar without testing for it, so valid() must hold first;
    // dateRangeWith checks that before either can be reached.
    std::optional<int> dayOfMonth(Date date) {
        if (!setTime(date))
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const int day = cal->get(UCAL_DATE, status);
        return U_FAILURE(status) ? std::nullopt : std::optional<int>(day);
    }

    bool valid() const { return bool(cal); }

private:
    bool setTime(Date date) {
        // ICU counts in milliseconds and Date in seconds; time() divides by the same 1000. An
        // infinite or undefined date is refused before it reaches the calendar.
        const double ms = date.secondsSince1970 * 1000.0;
        if (!std::isfinite(ms))
            return false;
        UErrorCode status = U_ZERO_ERROR;
        cal->setTime(ms, status);
        return U_SUCCESS(status);
    }

    std::optional<Date> time() {
        UErrorCode status = U_ZERO_ERROR;
        const UDate ms = cal->getTime(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return Date{ms / 1000.0};
    }

    std::unique_ptr<icu::Calendar> cal;
};

// The interval of an absolute date: year-month is that month, year-month-day that day.
std::optional<DateInterval> calendarSpan(const QString& value, Date now, CalendarMath& math) {
    const QStringList parts = value.split(u'-', Qt::SkipEmptyParts);
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    // Four characters are required for the year, so "24-05" is not taken for a date.
    if (parts[0].size() != 4)
        return std::nullopt;
    const auto year = decimalInteger(parts[0]);
    const auto month = decimalInteger(parts[1]);
    if (!year || !month || *month < 1 || *month > 12)
        return std::nullopt;
    if (parts.size() == 2) {
        const auto start = math.dayStart(now, int(*year), int(*month), 1);
        // For December this asks for month 13, which rolls over to January of the next year:
        // "2024-12" runs from 1 December 2024 to 1 January 2025.
        const auto end = math.dayStart(now, int(*year), int(*month) + 1, 1);
        if (!start || !end)
            return std::nullopt;
        return DateInterval{*start, *end};
    }
    const auto day = decimalInteger(parts[2]);
    if (!day || *day < 1 || *day > 31)
        return std::nullopt;
    const auto start = math.dayStart(now, int(*year), int(*month), int(*day));
    // A day the month lacks rolls over into the next one: 2024-02-30 becomes 1 March, whose day 1
    // differs from 30. A failed lookup compares unequal as well and is refused here.
    if (!start || math.dayOfMonth(*start) != int(*day))
        return std::nullopt; // the month has no such day
    const auto end = math.dayStartAdding(*start, 1);
    if (!end)
        return std::nullopt;
    return DateInterval{*start, *end};
}

// Tries the relative names, then a count of days, then a range of two dates, then a single date.
// The aliases and the "d" are compared as they stand, so value is expected in lower case.
std::optional<DateInterval> dateRangeWith(const QString& value, Date now, CalendarMath& math) {
    if (!math.valid())
        return std::nullopt;
    const auto today = math.startOfDay(now);
    if (!today)
        return std::nullopt;
    // Spans that include today end here, at the first instant of the next day.
    const auto tomorrow = math.dayStartAdding(*today, 1);
    if (!tomorrow)
        return std::nullopt;

    if (SearchParser::todayAliases().contains(value))
        return DateInterval{*today, *tomorrow};
    if (SearchParser::yesterdayAliases().contains(value)) {
        const auto yesterday = math.dayStartAdding(*today, -1);
        if (!yesterday)
            return std::nullopt;
        return DateInterval{*yesterday, *today};
    }
    if (value.endsWith(u'd')) {
        const auto count = decimalInteger(value.chopped(1));
        if (count && *count >= 1 && *count <= maxDayCount) {
            // Today is itself one of the counted days, so "7d" goes back 6 days and ends with
            // today, and "1d" is the same as "today". A count outside the limits falls through and
            // ends up with no interval.
            const auto start = math.dayStartAdding(*today, -int(*count - 1));
            if (!start)
                return std::nullopt;
            return DateInterval{*start, *tomorrow};
        }
    }
    const qsizetype dots = value.indexOf(u"..");
    if (dots >= 0) {
        // Both ends must be absolute dates, so "2024-05.." and "today..2024-05" give nothing.
        const auto first = calendarSpan(value.left(dots), now, math);
        const auto second = calendarSpan(value.mid(dots + 2), now, math);
        if (!first || !second)
            return std::nullopt;
        // The ends may come in either order: "2024-05..2024-03" runs from 1 March to 1 June, both
        // months included.
        return DateInterval{std::min(first->start, second->start), std::max(first->end, second->end)};
    }
    return calendarSpan(value, now, math);
}

QString withoutHyphens(QString text) {
    return text.remove(u'-');
}

// Undoes the joining of names that the suggestions do, so "My_Board" is looked up as "My Board".
QString underscoresAsBlanks(QString text) {
    return text.replace(u'_', u' ');
}

} // namespace

namespace DeviceScopes {
// fromRawValue accepts exactly these two spellings, so the two functions have to change together.
QString rawValue(DeviceScope scope) {
    return scope == DeviceScope::thisComputer ? QStringLiteral("thisMac") : QStringLiteral("otherDevices");
}

std::optional<DeviceScope> fromRawValue(const QString& raw) {
    if (raw == u"thisMac")
        return DeviceScope::thisComputer;
    if (raw == u"otherDevices")
        return DeviceScope::otherDevices;
    return std::nullopt;
}
} // namespace DeviceScopes

namespace SearchParser {

// parseWith looks up the lowered token in this list by exact comparison, so a new entry must be in
// lower case. The same holds for the device and date lists below.
const QStringList& colorAliases() {
    static const QStringList list{"color", "colors", "colour", "colours", QStringLiteral("颜色")};
    return list;
}

const QStringList& thisComputerAliases() {
    static const QStringList list{"this", "mac", "local", "here", QStringLiteral("本机")};
    return list;
}

const QStringList& otherDeviceAliases() {
    static const QStringList list{"other", "others", "remote", "icloud", QStringLiteral("其他")};
    return list;
}

const QStringList& todayAliases() {
    static const QStringList list{"today", QStringLiteral("今天")};
    return list;
}

const QStringList& yesterdayAliases() {
    static const QStringList list{"yesterday", QStringLiteral("昨天")};
    return list;
}

// The first alias of each list is what choosing a suggestion writes after the "@", so it must
// contain no white space and must lead back to the same kind. The lists are static, so the
// returned references stay valid.
const QStringList& searchAliases(ClipKind kind) {
    static const QStringList text{"text", "txt", QStringLiteral("文本")};
    static const QStringList richText{"rich", "richtext", "rich text", QStringLiteral("富文本")};
    static const QStringList image{"image", "images", "img", QStringLiteral("图片")};
    static const QStringList file{"file", "files", QStringLiteral("文件")};
    static const QStringList link{"link", "links", "url", QStringLiteral("链接")};
    switch (kind) {
    case ClipKind::text:
        return text;
    case ClipKind::richText:
        return richText;
    case ClipKind::image:
        return image;
    case ClipKind::file:
        return file;
    case ClipKind::link:
        return link;
    }
    return text;
}

std::optional<DateInterval> dateRange(const QString& value, Date now, const icu::Calendar& calendar) {
    CalendarMath math(&calendar);
    return dateRangeWith(value, now, math);
}

namespace {
// Pieces without "@" become search terms and the others filters. Applications, pinboards and kinds
// add up over several tokens, while for the device and the date the last readable token wins.
SearchQuery parseWith(const QString& text, Date now, CalendarMath& math) {
    using namespace SearchParser;
    static constexpr ClipKind kindOrder[] = {ClipKind::text, ClipKind::richText, ClipKind::image, ClipKind::file,
                                             ClipKind::link};
    SearchQuery query;
    QStringList words;

    for (const QString& piece : SearchText::splitAtWhiteSpace(text)) {
        if (!piece.startsWith(u'@')) {
            words.append(piece);
            continue;
        }
        // A lone "@" is a token just begun; it is neither searched for nor treated as a filter.
        if (piece.size() == 1)
            continue;
        const QString body = piece.mid(1);
        const QString low = lowered(body);

        // The prefixes are ASCII in the typed body too, so cutting by their length is exact.
        if (low.startsWith(u"app:")) {
            const QString value = underscoresAsBlanks(body.mid(4));
            if (!value.isEmpty())
                query.apps.append(value);
        } else if (low.startsWith(u"pin:")) {
            const QString value = underscoresAsBlanks(body.mid(4));
            if (!value.isEmpty())
                query.pinboards.append(value);
        } else if (low.startsWith(u"device:")) {
            const QString value = low.mid(7);
            // The value is compared in lower case. A word in neither list is dropped without
            // touching a device set earlier.
            if (thisComputerAliases().contains(value))
                query.device = DeviceScope::thisComputer;
            else if (otherDeviceAliases().contains(value))
                query.device = DeviceScope::otherDevices;
        } else if (low.startsWith(u"date:")) {
            // After the "date:" prefix an unreadable value is dropped, whereas without the prefix
            // it would go on to be tried as a kind and then as an application.
            if (auto range = dateRangeWith(low.mid(5), now, math))
                query.dateRange = range;
        } else if (colorAliases().contains(low)) {
            query.colorsOnly = true;
        } else if (auto range = dateRangeWith(low, now, math)) {
            // Dates are tried before the hyphens are taken out below, since "2024-05" needs its
            // hyphen to be read.
            query.dateRange = range;
        } else {
            const QString bare = withoutHyphens(low);
            bool matched = false;
            for (ClipKind kind : kindOrder) {
                for (const QString& alias : searchAliases(kind)) {
                    // Both sides lose their hyphens, so "@rich-text" finds the alias "richtext".
                    if (lowered(withoutHyphens(alias)) == bare) {
                        query.kinds.insert(kind);
                        matched = true;
                        break;
                    }
                }
                if (matched)
                    break;
            }
            // What nothing else claims is taken as an application's name, in the case it was
            // typed: "@Text_Editor" asks for "Text Editor".
            if (!matched)
                query.apps.append(underscoresAsBlanks(body));
        }
    }
    // Joined by single blanks, so wider gaps and removed filters leave no trace in the terms.
    query.terms = words.join(u' ');
    return query;
}
} // namespace

SearchQuery parse(const QString& text, Date now, const icu::Calendar& calendar) {
    CalendarMath math(&calendar);
    return parseWith(text, now, math);
}

SearchQuery parse(const QString& text, Date now) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar follows the system's default locale and time zone. CalendarMath works on a
    // clone, so this one merely has to live until the constructor below has run.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    // Without a calendar the date tokens name no interval; everything else parses as usual.
    CalendarMath math(U_SUCCESS(status) ? calendar.get() : nullptr);
    return parseWith(text, now, math);
}

std::optional<ActiveToken> activeToken(const QString& text) {
    // The last "@" begins the token being typed, and white space after it means that token is
    // finished.
    const qsizetype at = text.lastIndexOf(u'@');
    if (at < 0)
        return std::nullopt;
    const QString body = text.mid(at + 1);
    if (SearchText::containsWhiteSpace(body))
        return std::nullopt;
    // The length counts the "@" and reaches to the end of the text, so the whole token can be
    // replaced: "foo @im" gives position 4, length 3 and body "im".
    return ActiveToken{at, text.size() - at, body};
}

} // namespace SearchParser
