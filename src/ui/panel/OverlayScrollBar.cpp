/*
 * Turns a scroll position into a track and a thumb, and a thumb position back into a scroll value.
 * The two directions share the same travel, track height less thumb height, so valueFor needs the
 * Geometry that geometry returned and the same range.
 */
#include "ui/panel/OverlayScrollBar.h"

#include <algorithm>
#include <cmath>

namespace OverlayScrollBar {

std::optional<Geometry> geometry(const QSizeF& viewport, const QPainterPath& shape, int value, int range, int page,
                                 bool hovered) {
    if (range <= 0 || viewport.isEmpty())
        return std::nullopt;
    const double side = hovered ? hoveredThickness : thickness;
    QRectF track(viewport.width() - inset - side, inset, side, viewport.height() - 2 * inset);
    // Where the viewport meets a rounded corner the track gives way, a point at a time, until it lies inside.
    while (!shape.isEmpty() && !shape.contains(track)) {
        if (track.height() <= minimumThumb)
            return std::nullopt;
        const bool topInside = shape.contains(QRectF(track.topLeft(), QSizeF(side, side)));
        // Trims the end that sticks out, the top first. Each pass takes one point, so the loop
        // ends at minimumThumb at the latest.
        track.adjust(0, topInside ? 0 : 1, 0, topInside ? -1 : 0);
    }
    const double length = track.height();
    // A track of 300 with page 100 and range 200 gives a thumb of 300 * 100 / 300 = 100; very long
    // content stops at minimumThumb.
    const double thumbLength =
        std::clamp(length * double(page) / double(range + std::max(page, 1)), std::min(minimumThumb, length), length);
    const double at = (length - thumbLength) * std::clamp(double(value) / double(range), 0.0, 1.0);
    return Geometry{track, QRectF(track.left(), track.top() + at, side, thumbLength)};
}

int valueFor(const Geometry& g, double thumbTop, int range) {
    const double travel = g.track.height() - g.thumb.height();
    // A thumb as long as its track cannot move, and would mean dividing by zero below.
    if (travel <= 0)
        return 0;
    return int(std::lround(std::clamp((thumbTop - g.track.top()) / travel, 0.0, 1.0) * range));
}

bool reaches(const QSizeF& viewport, const QPointF& point) {
    return point.x() >= viewport.width() - reach;
}

} // namespace OverlayScrollBar
