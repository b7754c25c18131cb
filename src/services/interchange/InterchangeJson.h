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

} // namespace InterchangeJson
