#pragma once

#include "core/text/StyledText.h"

#include <optional>

// Makes stored rich text legible on the panel's light or dark background: it keeps the characters, a bounded
// font, a legible foreground colour and underlines, and drops every other attribute. Pure and thread-safe.
namespace RichTextNormalizer {

constexpr double minimumFontSize = 11;
constexpr double maximumMonospacedSize = 12;

// The rich-text fallback colour of an appearance.
QColor fallbackColor(bool dark);

// At most `maxUTF16Length` units of `source` (never splitting a character), every run with a font between 11
// points and `maxFontSize` (monospaced at most 12), a legible foreground colour and the source's underline.
StyledText legibleAttributedString(const StyledText& source, bool dark, double maxFontSize,
                                   qsizetype maxUTF16Length);

// A colour that reads well on the appearance's background, or none when the fallback colour should be used
// (too transparent, grey, or not convertible to sRGB).
std::optional<QColor> legibleColor(const QColor& color, bool dark);

} // namespace RichTextNormalizer
