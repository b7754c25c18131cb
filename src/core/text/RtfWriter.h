#pragma once

#include "core/text/StyledText.h"

#include <QByteArray>

// Writes StyledText as RTF (7-bit ASCII; other characters as \u escapes) that RtfReader and word processors
// read back. Kept: font family (monospace as the modern font family), size in half points, bold (weight of
// semibold or more), italic, underline style, foreground and background colour (8-bit sRGB, no alpha) and links
// (HYPERLINK fields). Line feeds become paragraphs, U+2028 line breaks, tabs tabs.
//
// Round trip: RtfReader gives the same text and runs for text whose runs all have a font with a size in half
// points, weight 400 or 700 and 8-bit opaque colours.
namespace RtfWriter {
QByteArray write(const StyledText& text);
}
