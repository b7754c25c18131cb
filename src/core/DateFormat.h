#pragma once

#include "core/Date.h"

#include <QString>
#include <optional>

// Database timestamps: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, milliseconds floored. The common case
// is byte arithmetic; other years and forms go through ICU formatters under one lock.
namespace DateFormat {
QString string(Date date);
std::optional<Date> date(const QString& text);
// The date abbreviated and the time shortened ("Dec 17, 2026, 2:05 PM") in a locale ("de_DE"), in the
// system's time zone.
QString abbreviated(Date date, const QString& localeIdentifier);
} // namespace DateFormat

// The age text that cards show: "just now" under two seconds (and for future dates), otherwise ICU's
// relative wording in the interface language. Formatters are kept per locale for the process.
namespace RelativeTime {
QString text(Date date, Date now);
// Always a number and a unit ("2 minutes ago", never "yesterday"), for status lines; "just now" as above.
QString numericText(Date date, Date now);
// Number of relative-date formatters made so far (tests).
int cachedFormatterCount();
} // namespace RelativeTime
