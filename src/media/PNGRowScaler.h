#pragma once

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <optional>

// A PNG decoded one row at a time straight into a smaller picture: the full-size image never exists in
// memory (a 20-megapixel capture would take 80 MB, 400 MB at the largest accepted size).
namespace PNGRowScaler {

// The picture of the PNG on `device` (read from its current position), `target` in size. Nothing when the
// bytes are not a non-interlaced PNG (the caller decodes those otherwise); a null image when the PNG is
// broken. Pixels are averaged over whole source blocks, then smoothed to the exact size, alpha premultiplied.
std::optional<QImage> read(QIODevice* device, QSize target);

} // namespace PNGRowScaler
