#pragma once

#include <QImage>

// The shadows our windows and controls draw themselves: a shape's alpha spread by three box blurs,
// close to a Gaussian whose spread is half the shadow's radius, as the design's radii mean.
namespace SoftShadow {
// A black shadow of what `shape` covers (its alpha), at `opacity`, blurred over `radius` device pixels; the
// image keeps `shape`'s size, so `shape` needs room around it for the blur. Beyond the image is clear.
QImage of(const QImage& shape, int radius, double opacity);
} // namespace SoftShadow
