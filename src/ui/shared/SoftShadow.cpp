/*
 * Turns a shape's alpha into a black shadow in three stages: blur the alpha, write it out as black
 * pixels, then paint those at the given opacity onto a clear image. Each blur pass runs along the
 * rows and then the columns, with one line buffer used for both. A radius of zero or less skips
 * the blur.
 */
#include "ui/shared/SoftShadow.h"

#include <QPainter>
#include <algorithm>
#include <vector>

namespace SoftShadow {

namespace {

// One box blur of `r` along a line of `count` values `stride` apart, nothing beyond either end.
void boxBlur(uchar* first, int count, qsizetype stride, int r, std::vector<int>& line) {
    // The sums need the old values while the results overwrite them in place, so the line is
    // copied first.
    line.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        line[size_t(i)] = first[i * stride];
    int sum = 0;
    for (int k = 0; k <= std::min(r, count - 1); ++k)
        sum += line[size_t(k)];
    const int width = 2 * r + 1;
    for (int i = 0; i < count; ++i) {
        first[i * stride] = uchar(sum / width);
        if (i + r + 1 < count)
            sum += line[size_t(i + r + 1)];
        if (i - r >= 0)
            sum -= line[size_t(i - r)];
    }
}

} // namespace

QImage of(const QImage& shape, int radius, double opacity) {
    QImage alpha = shape.convertToFormat(QImage::Format_Alpha8);
    if (radius > 0) {
        // Three passes of a box of r make a spread of about r + 1/2.
        const int r = std::max(1, radius / 2);
        const int w = alpha.width();
        const int h = alpha.height();
        std::vector<int> line;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y)
                boxBlur(alpha.scanLine(y), w, 1, r, line);
            for (int x = 0; x < w; ++x)
                boxBlur(alpha.bits() + x, h, alpha.bytesPerLine(), r, line);
        }
    }
    QImage black(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* in = alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(black.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x)
            out[x] = qRgba(0, 0, 0, in[x]);
    }
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    QPainter p(&shadow);
    p.setOpacity(opacity);
    p.drawImage(0, 0, black);
    p.end();
    return shadow;
}

} // namespace SoftShadow
