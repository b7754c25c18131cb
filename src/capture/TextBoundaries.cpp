#include "capture/TextBoundaries.h"

TextBoundaries::TextBoundaries(const icu::UnicodeString& t) : text(t) {
    UErrorCode status = U_ZERO_ERROR;
    it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        it.reset();
        return;
    }
    it->setText(text);
}

qsizetype TextBoundaries::clusterStart(qsizetype index) const {
    if (index <= 0 || index >= text.length()) {
        return index;
    }
    if (!it) {
        return index;
    }
    if (it->isBoundary(static_cast<int32_t>(index))) {
        return index;
    }
    int32_t p = it->preceding(static_cast<int32_t>(index));
    return p == icu::BreakIterator::DONE ? 0 : p;
}

qsizetype TextBoundaries::clusterStartIfCrossed(qsizetype limit) const {
    // The sequence holding the unit just before `limit` runs past it exactly when `limit` is no boundary.
    return clusterStart(limit);
}
