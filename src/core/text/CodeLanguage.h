#pragma once

#include <QString>
#include <array>
#include <optional>

// The language of a code clip; the raw value is its display name.
enum class CodeLanguage { json, swift, javascript, python, shell, sql, html, css, code };

namespace CodeLanguages {
const std::array<CodeLanguage, 9>& all();
QString rawValue(CodeLanguage language);
// Exactly the nine display names.
std::optional<CodeLanguage> fromRawValue(const QString& raw);
} // namespace CodeLanguages
