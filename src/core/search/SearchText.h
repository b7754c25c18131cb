#pragma once

#include <QString>
#include <QStringList>

// Text helpers of the search language. Unpaired surrogates are kept as ordinary characters.
namespace SearchText {
// Full Unicode lower-casing, independent of the locale.
QString lowered(const QString& text);
// The pieces between runs of characters with the White_Space property; no empty pieces.
QStringList splitAtWhiteSpace(const QString& text);
bool containsWhiteSpace(const QString& text);
} // namespace SearchText

namespace SearchText {
// Whether the text has at least `count` user-perceived characters (grapheme clusters).
bool hasAtLeastGraphemes(const QString& text, int count);
} // namespace SearchText
