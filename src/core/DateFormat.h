#pragma once

#include "core/Date.h"

#include <QString>
#include <optional>

// Database timestamps: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, milliseconds floored. The common case
// is byte arithmetic; other years and forms go through ICU formatters under one lock.
namespace DateFormat {
QString string(Date date);
std::optional<Date> date(const QString& text);
} // namespace DateFormat
