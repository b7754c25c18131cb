#pragma once

#include "core/text/StyledText.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Reads RTF (as written by word processors, browsers and our own RtfWriter) into StyledText: characters,
// font family and size, bold, italic, underline, foreground and background colours and HYPERLINK fields.
// Paragraph layout, pictures, tables (cells become tabs, rows line feeds), headers and other destinations are
// dropped. Every character gets a font (the document's default font at 12 points unless the text says
// otherwise). \par gives a line feed, \line a line separator (U+2028).
//
// The input comes from other applications, so the reader is bounded: input size, group nesting depth and group
// count are capped; numbers are clamped; truncated input gives the text read so far. It never crashes.
namespace RtfReader {

constexpr qsizetype maxInputBytes = 64 * 1024 * 1024;
constexpr int maxDepth = 256;
constexpr qsizetype maxGroups = 4 * 1024 * 1024;

// None, with a message in `error` when given, for input that is not RTF or exceeds a bound.
std::optional<StyledText> read(const QByteArray& rtf, QString* error = nullptr);

} // namespace RtfReader
