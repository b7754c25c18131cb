#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <optional>

// The list's and the grid's scroll bar: a thin bar drawn over the cards along the right edge, without arrows,
// kept inside the panel's rounded shape. Plain geometry, in the viewport's coordinates. (The strip shows none:
// its cards reach its bottom edge.)
namespace OverlayScrollBar {

constexpr double thickness = 6;
constexpr double hoveredThickness = 9;
constexpr double inset = 3;
constexpr double minimumThumb = 28;
// How near the right edge the pointer must be to reach the bar; the cards keep a wider margin than this.
constexpr double reach = 12;
// How long the bar stays after the cards stopped scrolling, in milliseconds.
constexpr int lingerMs = 900;

struct Geometry {
    QRectF track;
    QRectF thumb;
};

// None when nothing scrolls. `shape` (may be empty: no limit) is what the bar must stay inside.
std::optional<Geometry> geometry(const QSizeF& viewport, const QPainterPath& shape, int value, int range, int page,
                                 bool hovered);
// The scroll value that puts the thumb's top at `thumbTop`.
int valueFor(const Geometry& g, double thumbTop, int range);
// Whether a pointer at `point` is near enough the edge to use the bar.
bool reaches(const QSizeF& viewport, const QPointF& point);

} // namespace OverlayScrollBar
