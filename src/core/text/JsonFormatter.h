#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Re-lays out JSON text without going through a value model, so nothing is lost on the way: numbers keep their
// lexemes exactly as written, members keep their values. Strings are written from their decoded form (only '"',
// '\' and control characters escaped; '/' and non-ASCII characters literal).
namespace JsonFormatter {

enum class Layout {
    pretty,  // two-space indentation, " : " between key and value, object keys in code-unit order
    compact, // no white space outside strings, members in their original order
};

// Nesting deeper than this is refused rather than risking the stack.
constexpr int maxDepth = 512;

// None for malformed JSON, a top-level scalar, an object with a duplicate key (which a re-layout would have to
// drop or reorder silently), a lone surrogate escape, or nesting deeper than maxDepth.
std::optional<QString> format(QStringView text, Layout layout);

// True when `text` is one well-formed JSON value (a scalar too) without duplicate keys.
bool isValid(QStringView text);

} // namespace JsonFormatter
