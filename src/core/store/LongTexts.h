#pragma once

// Texts too long for the trigram index. What indexing a text costs grows faster than its length: every distinct
// trigram is a term of its own, and a random text has nearly as many as it has characters (16 KB took a few tens of
// milliseconds, 256 KB many seconds, 4 MB minutes, all inside the writing transaction). So a clip whose text or
// title is longer than `indexLimitBytes` stays out of the index, and a search reads those few rows instead; the
// clip's length and first `prefixCharacters` characters are kept beside it (clipLongText), so that previews never
// read the whole text. Changing either number lays the rows out again on the next opening.
namespace LongTexts {
constexpr int indexLimitBytes = 16384;
constexpr int prefixCharacters = 16384;
} // namespace LongTexts
