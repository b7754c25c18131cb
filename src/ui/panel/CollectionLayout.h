#pragma once

#include "core/ClipTypes.h"

#include <QRectF>
#include <QSizeF>
#include <utility>

// Where each card of the panel's strip, list or grid stands inside the scrolled content, worked out
// from its index alone, so only the cards in view are ever looked at (100,000 clips cost nothing).
struct CollectionLayout {
    enum class Kind { strip, list, grid };

    Kind kind = Kind::strip;
    CardDensity density = CardDensity::regular;
    int count = 0;
    double viewportWidth = 0;  // the grid's columns follow it
    double viewportHeight = 0; // the strip's cards fill it
    bool rightToLeft = false;  // the strip runs from the right

    static constexpr double stripPadding = 18; // StripGeometry::inset
    static constexpr double listSpacing = 14;
    static constexpr double listPaddingX = 14;
    static constexpr double listPaddingY = 12;
    static constexpr double gridSpacing = 16;
    static constexpr double gridPaddingX = 18;
    static constexpr double gridPaddingBottom = 18;

    int columns() const; // 1 but in the grid
    QSizeF cardSize() const;
    QSizeF contentSize() const;
    QRectF cardRect(int index) const;
    // Indexes of the cards that meet `visible` (content coordinates), as [first, last]; first > last
    // when none does.
    std::pair<int, int> visibleRange(const QRectF& visible) const;
    // The card under a point of the content, or -1.
    int indexAt(const QPointF& point) const;
};
