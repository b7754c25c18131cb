#pragma once

#include "core/ClipTypes.h"

#include <optional>

// The horizontal card strip's arithmetic: where card i stands in the scrolled row, which cards to
// build for a scroll offset, where a requested card is scrolled to. Everything follows from the card
// side, the clip count and the visible part, so a card's place is known without drawing it.
namespace StripGeometry {
constexpr double inset = 18; // before the first card and after the last
constexpr double gap = 16;
// Cards built beyond each side of the visible part, and before the strip has a width.
constexpr int extraCards = 4;
constexpr int cardsBeforeLayout = 12;
constexpr double scrollSeconds = 0.2;

struct Range {
    int lower = 0;
    int upper = 0; // half open
    bool operator==(const Range&) const = default;
};

double side(CardDensity density);
// 0 for no cards.
double contentWidth(int count, double side);
// The card's left edge in the row; right to left mirrors the row, card 0 at the right end.
double cardLeft(int index, int count, double side, bool rightToLeft);
// The cards to build; before layout (width 1 or less) the first twelve.
Range visibleRange(int count, double side, double offset, double width, bool rightToLeft);
// The offset that brings the card into view with the inset beside it, clamped to the row; none when
// it is fully visible already.
std::optional<double> offsetToReveal(int index, int count, double side, double offset, double width,
                                     bool rightToLeft);
// The offset that shows the leading end: the right end in right to left.
double leadingEdgeOffset(int count, double side, double width, bool rightToLeft);
// After the row's width changed from `oldContent` to `newContent`: left to right keeps the offset
// unless the row got too short; right to left keeps the distance from the right end. None: stay.
std::optional<double> offsetAfterResize(double oldContent, double newContent, double offset, double width,
                                        bool rightToLeft);
} // namespace StripGeometry
