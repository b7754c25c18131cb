#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of `r` with corners of `radius`, to fill, stroke or clip to.
inline QPainterPath roundedPath(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}
