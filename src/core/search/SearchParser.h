#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <set>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

// A half-open span of time [start, end).
struct DateInterval {
    Date start;
    Date end;
    bool operator==(const DateInterval&) const = default;
};

enum class DeviceScope { thisComputer, otherDevices };
enum class SearchScope { clipboard, all };

namespace DeviceScopes {
// The stored raw values are "thisMac" and "otherDevices"; saved searches and filters keep them.
QString rawValue(DeviceScope scope);
std::optional<DeviceScope> fromRawValue(const QString& raw);
} // namespace DeviceScopes

// One line of the search language, parsed. The store executes it as a single statement.
struct SearchQuery {
    QString terms;            // plain words joined by single blanks; every word must match
    std::set<ClipKind> kinds; // empty: every kind; iterates in case order
    QStringList apps;         // source-application patterns, in token order
    QStringList pinboards;    // pinboard-name patterns, in token order
    std::optional<DateInterval> dateRange;
    std::optional<DeviceScope> device;
    bool colorsOnly = false;
    SearchScope scope = SearchScope::clipboard; // carried along; the store does not consult it

    bool operator==(const SearchQuery&) const = default;
};

// The token being typed: from its "@" (UTF-16 offset into the text) to the end of the text.
struct ActiveToken {
    qsizetype start = 0;
    qsizetype length = 0;
    QString body; // the text after the "@"
    bool operator==(const ActiveToken&) const = default;
};

// The search language. Pure functions; safe on any thread.
namespace SearchParser {

// Alias lists, lower case, in the order the parser tries them.
const QStringList& colorAliases();
const QStringList& thisComputerAliases();
const QStringList& otherDeviceAliases();
const QStringList& todayAliases();
const QStringList& yesterdayAliases();
// The words that name a kind; the first is the kind's canonical word.
const QStringList& searchAliases(ClipKind kind);

// Every date filter is computed in `calendar` and its time zone; the calendar is not changed.
SearchQuery parse(const QString& text, Date now, const icu::Calendar& calendar);
// Same, in the user's default calendar and time zone.
SearchQuery parse(const QString& text, Date now = Date::now());

// A date value (already lower-cased) → the interval it names, if any.
std::optional<DateInterval> dateRange(const QString& value, Date now, const icu::Calendar& calendar);

// The filter token at the end of `text`, if one is being typed.
std::optional<ActiveToken> activeToken(const QString& text);

} // namespace SearchParser
