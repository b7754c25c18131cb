#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The joiner used when several clips are merged into one text.
enum class MergeSeparator { newline, doubleNewline, space, comma, tab };

namespace MergeSeparators {
const std::array<MergeSeparator, 5>& all();
// The raw value, also the separator's id ("newline", "doubleNewline", ...).
QString rawValue(MergeSeparator separator);
std::optional<MergeSeparator> fromRawValue(const QString& raw);
// The joining text.
QString separator(MergeSeparator separator);
// The localised menu title.
QString title(MergeSeparator separator);
// The texts in order with the separator between consecutive ones.
QString merge(const QStringList& texts, MergeSeparator separator);
} // namespace MergeSeparators
