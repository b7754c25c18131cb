/*
 * Computes where cards lie in a strip, list or grid by arithmetic alone, in content coordinates
 * before scrolling. Card size comes first, and the content size and each card's rectangle are
 * built on it. The visible range inverts the rectangle formula to go from an area back to indexes,
 * so the two must change together. Hit testing narrows with that range, then checks real
 * rectangles.
 */
#include "ui/panel/CollectionLayout.h"

#include "ui/panel/PanelGeometry.h"

#include <algorithm>
#include <cmath>

int CollectionLayout::columns() const {
    return kind == Kind::grid ? PanelGeometry::gridColumns(viewportWidth, density) : 1;
}

QSizeF CollectionLayout::cardSize() const {
    const PanelDensityMetrics& m = PanelMetrics::of(density);
    switch (kind) {
    case Kind::strip:
        return {m.cardWidth, m.cardWidth};
    case Kind::list:
        return {m.listCardWidth, m.listCardHeight};
    case Kind::grid: {
        const int n = columns();
        // The width left after side padding and the n - 1 gaps is shared equally. The clamp can
        // leave the row narrower or wider than the viewport, which cardRect handles when placing
        // it.
        const double room = (std::max(viewportWidth - 2 * gridPaddingX, 0.0) - gridSpacing * (n - 1)) / n;
        return {std::clamp(room, m.gridMinWidth, m.gridMaxWidth), m.cardWidth};
    }
    }
    return {};
}

QSizeF CollectionLayout::contentSize() const {
    const QSizeF card = cardSize();
    switch (kind) {
    case Kind::strip:
        // Each card brings a gap, so the one after the last card is taken off again.
        return {count == 0 ? 0 : 2 * stripPadding + count * (card.width() + PanelMetrics::cardGap) - PanelMetrics::cardGap,
                card.height()};
    case Kind::list:
        return {viewportWidth,
                count == 0 ? 0 : 2 * listPaddingY + count * (card.height() + listSpacing) - listSpacing};
    case Kind::grid: {
        // Rounds up so a part-filled row counts: 10 cards in 4 columns give (10 + 3) / 4 = 3 rows.
        const int rows = (count + columns() - 1) / columns();
        return {viewportWidth, rows == 0 ? 0 : rows * (card.height() + gridSpacing) - gridSpacing + gridPaddingBottom};
    }
    }
    return {};
}

QRectF CollectionLayout::cardRect(int index) const {
    const QSizeF card = cardSize();
    switch (kind) {
    case Kind::strip: {
        double x = stripPadding + index * (card.width() + PanelMetrics::cardGap);
        // Mirrors the position within the full content width, so index 0 ends up at the right
        // edge.
        if (rightToLeft)
            x = contentSize().width() - x - card.width();
        return {x, std::max(0.0, (viewportHeight - card.height()) / 2), card.width(), card.height()};
    }
    case Kind::list: {
        const double x = std::max(listPaddingX, (viewportWidth - card.width()) / 2);
        return {x, listPaddingY + index * (card.height() + listSpacing), card.width(), card.height()};
    }
    case Kind::grid: {
        const int n = columns();
        const double total = n * card.width() + (n - 1) * gridSpacing;
        const double left = std::max(gridPaddingX, (viewportWidth - total) / 2);
        const int row = index / n;
        const int column = index % n;
        return {left + column * (card.width() + gridSpacing), row * (card.height() + gridSpacing), card.width(),
                card.height()};
    }
    }
    return {};
}

std::pair<int, int> CollectionLayout::visibleRange(const QRectF& visible) const {
    if (count == 0)
        return {0, -1};
    const QSizeF card = cardSize();
    int first = 0;
    int last = -1;
    switch (kind) {
    case Kind::strip: {
        const double step = card.width() + PanelMetrics::cardGap;
        double from = visible.left() - stripPadding;
        double to = visible.right() - stripPadding;
        if (rightToLeft) {
            const double width = contentSize().width();
            // Mirroring swaps the edges: with content 1000 wide, a view of 0 to 300 becomes 700 to
            // 1000.
            from = width - visible.right() - stripPadding;
            to = width - visible.left() - stripPadding;
        }
        // Floor, not a plain cast, keeps an area before the first card negative instead of
        // rounding it to card 0.
        first = static_cast<int>(std::floor(from / step));
        last = static_cast<int>(std::floor(to / step));
        break;
    }
    case Kind::list: {
        const double step = card.height() + listSpacing;
        first = static_cast<int>(std::floor((visible.top() - listPaddingY) / step));
        last = static_cast<int>(std::floor((visible.bottom() - listPaddingY) / step));
        break;
    }
    case Kind::grid: {
        const double step = card.height() + gridSpacing;
        const int n = columns();
        first = static_cast<int>(std::floor(visible.top() / step)) * n;
        // Ends on the last column of the bottom row: row 2 with 4 columns gives 11.
        last = (static_cast<int>(std::floor(visible.bottom() / step)) + 1) * n - 1;
        break;
    }
    }
    // A last of -1 leaves the range empty, while an area past the end still yields the final card.
    return {std::clamp(first, 0, count - 1), std::clamp(last, -1, count - 1)};
}

int CollectionLayout::indexAt(const QPointF& point) const {
    const auto [first, last] = visibleRange(QRectF(point, QSizeF(1, 1)));
    for (int i = first; i <= last; ++i) {
        // The range counts gaps and padding as part of a card's step, so only the rectangle test
        // rejects them.
        if (cardRect(i).contains(point))
            return i;
    }
    return -1;
}
