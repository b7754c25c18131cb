/*
 * Computes positions and scroll offsets for a row of equally wide cards, as pure functions without
 * state. contentWidth and cardLeft define the row, and the other functions build on them or on
 * widths from contentWidth. Offsets are measured from the row's left end in both directions, so
 * right to left cases convert to and from the right end.
 */
#include "ui/panel/StripGeometry.h"

#include "ui/panel/PanelGeometry.h"

#include <algorithm>
#include <cmath>

namespace StripGeometry {

double side(CardDensity density) {
    return PanelMetrics::of(density).cardWidth;
}

double contentWidth(int count, double side) {
    if (count < 1)
        return 0;
    return count * side + (count - 1) * gap + 2 * inset;
}

double cardLeft(int index, int count, double side, bool rightToLeft) {
    const double stride = side + gap;
    // Three cards of 200 make a row of 668: card 0 stands at 450 and card 2 at 18.
    if (rightToLeft)
        return contentWidth(count, side) - inset - index * stride - side;
    return inset + index * stride;
}

Range visibleRange(int count, double side, double offset, double width, bool rightToLeft) {
    if (count < 1)
        return {};
    if (width <= 1)
        return {0, std::min(count, cardsBeforeLayout)};
    // The lower bound keeps the divisions below from dividing by zero.
    const double stride = std::max(side + gap, 1.0);
    double lead = offset;
    if (rightToLeft)
        lead = std::max(0.0, contentWidth(count, side) - (offset + width));
    // With side 200, offset 1500 and width 800, cards 6 to 10 are in view, so first is 6 and last,
    // which is exclusive, is 11. The extra cards widen this to 2 and 15, clamped to the count.
    const int first = static_cast<int>(std::floor((lead - inset) / stride));
    const int last = static_cast<int>(std::ceil((lead + width - inset) / stride));
    const int lower = std::max(0, std::min(first - extraCards, count));
    const int upper = std::max(lower, std::min(last + extraCards, count));
    return {lower, upper};
}

std::optional<double> offsetToReveal(int index, int count, double side, double offset, double width,
                                     bool rightToLeft) {
    const double x = cardLeft(index, count, side, rightToLeft);
    const double maxOffset = std::max(0.0, contentWidth(count, side) - width);
    double target = 0;
    if (x < offset)
        target = x - inset;
    else if (offset + width < x + side)
        target = x + side - width + inset;
    else
        return std::nullopt;
    // The clamp lets the end cards rest at the row's edge instead of scrolling past it.
    return std::min(maxOffset, std::max(0.0, target));
}

double leadingEdgeOffset(int count, double side, double width, bool rightToLeft) {
    if (!rightToLeft || count < 1)
        return 0;
    return std::max(0.0, contentWidth(count, side) - width);
}

std::optional<double> offsetAfterResize(double oldContent, double newContent, double offset, double width,
                                        bool rightToLeft) {
    const double maxOffset = std::max(0.0, newContent - width);
    if (!rightToLeft) {
        if (maxOffset < offset)
            return maxOffset;
        return std::nullopt;
    }
    // Example: a row growing from 668 to 884 in a view of 400 at offset 100 is 168 from its end,
    // so the new offset is 484 - 168 = 316. A negative distance means the old offset lay past the
    // end, and the new end is used.
    const double fromEnd = std::max(0.0, oldContent - width) - offset;
    const double target = fromEnd >= 0 ? std::min(maxOffset, std::max(0.0, maxOffset - fromEnd)) : maxOffset;
    // Differences of half a point or less count as staying put.
    if (std::abs(target - offset) > 0.5)
        return target;
    return std::nullopt;
}

} // namespace StripGeometry
