#pragma once

#include <QtGlobal>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

// Composed character sequences (grapheme clusters) of a UTF-16 text, for cutting windows without
// splitting a character. The text must outlive this object.
class TextBoundaries {
public:
    explicit TextBoundaries(const icu::UnicodeString& text);

    // The start of the sequence that contains unit `index` (index itself at 0 or at/past the end).
    qsizetype clusterStart(qsizetype index) const;
    // `limit` itself when it falls on a boundary; otherwise the start of the sequence crossing it.
    qsizetype clusterStartIfCrossed(qsizetype limit) const;

private:
    const icu::UnicodeString& text;
    std::unique_ptr<icu::BreakIterator> it;
};
