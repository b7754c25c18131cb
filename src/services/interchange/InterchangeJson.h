#pragma once

#include "core/Date.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

// Helpers the export, the backup manifest and pinboard packages share for their JSON files.
namespace InterchangeJson {

// ISO 8601 in UTC with whole seconds ("2024-05-01T09:30:00Z"); sub-seconds are dropped, not rounded.
QString isoDate(Date date);
// The reverse, for whole-second ISO 8601 texts with "Z" or an offset; nothing for anything else.
std::optional<Date> parseIsoDate(const QString& text);

inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Deepest nesting of arrays and objects in JSON bytes, strings skipped; the scan stops once `limit` is passed.
// Checked before parsing, so a file of a million brackets is refused without building a million values.
int nestingDepth(const QByteArray& json, int limit);

} // namespace InterchangeJson
