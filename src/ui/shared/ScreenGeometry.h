#pragma once

#include <QRect>
#include <QRectF>
#include <algorithm>

// A rectangle in screen coordinates with the origin at the bottom left of the primary screen and y
// growing upwards, the frame in which window placement rules are written. Converted once where it
// meets Qt (y down).
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }

    ScreenRect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    bool intersects(const ScreenRect& o) const {
        return width > 0 && height > 0 && o.width > 0 && o.height > 0 && x < o.maxX() && o.x < maxX() &&
               y < o.maxY() && o.y < maxY();
    }
    bool operator==(const ScreenRect&) const = default;

    // From and to Qt's frame, given the height of the primary screen.
    static ScreenRect fromQt(const QRectF& r, double primaryHeight) {
        return {r.x(), primaryHeight - (r.y() + r.height()), r.width(), r.height()};
    }
    QRectF toQt(double primaryHeight) const { return QRectF(x, primaryHeight - (y + height), width, height); }

    // The frame `t` of the way from `a` to `b` (0 gives a, 1 gives b), for a window's move.
    static ScreenRect lerp(const ScreenRect& a, const ScreenRect& b, double t) {
        return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
                a.height + (b.height - a.height) * t};
    }
};
