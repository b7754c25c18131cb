/*
 * Finds one strong colour in an icon and lifts it into a range fit for display. vibrantRGB shrinks
 * the image, sorts its vivid pixels into hue buckets and averages the heaviest bucket;
 * boostedColor takes such components and adjusts them in HSV. Neither keeps any state, and the
 * caller decides what to use when no colour is found.
 */
#include "ui/shared/AppColor.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace AppColor {

namespace {

constexpr double minAlpha = 0.4;
constexpr double minBrightness = 0.18;
constexpr double minSaturation = 0.18;
// A bucket needs more vivid pixels than this (summed chroma) to name the icon's colour.
constexpr double minBucketWeight = 2.0;

struct Entry {
    double r, g, b, weight;
};

} // namespace

std::optional<Rgb> vibrantRGB(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    // Premultiplied RGBA bytes; smooth scaling averages the pixels each sample covers.
    QImage small = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                       .scaled(sampleSide, sampleSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The loop below reads four bytes per pixel in RGBA order, so any other format that scaling
    // returns is converted back.
    if (small.isNull() || small.format() != QImage::Format_RGBA8888_Premultiplied) {
        small = small.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    }
    if (small.isNull()) {
        return std::nullopt;
    }

    std::array<std::vector<Entry>, hueBuckets> buckets;
    for (int y = 0; y < small.height(); ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < small.width(); ++x) {
            const uchar* p = row + 4 * x;
            const double alpha = p[3] / 255.0;
            if (alpha < minAlpha) {
                continue;
            }
            // Undoes the premultiplication: a byte of 64 at alpha 128 is 0.251 / 0.502, a red of
            // 0.5. The alpha floor above keeps the divisor well away from zero.
            const double red = (p[0] / 255.0) / alpha;
            const double green = (p[1] / 255.0) / alpha;
            const double blue = (p[2] / 255.0) / alpha;
            const double max = std::max({red, green, blue});
            const double min = std::min({red, green, blue});
            if (!(max > minBrightness)) {
                continue;
            }
            const double chroma = max - min;
            const double saturation = chroma / (max <= 0.001 ? 0.001 : max);
            if (!(saturation > minSaturation)) {
                continue;
            }
            // Chroma is above zero here, since greys failed the saturation test, so the divisions
            // hold.
            double hue;
            if (red == max) {
                hue = std::fmod((green - blue) / chroma, 6.0);
            } else if (green == max) {
                hue = (blue - red) / chroma + 2.0;
            } else {
                hue = (red - green) / chroma + 4.0;
            }
            hue /= 6.0;
            // fmod keeps the sign, so reds leaning to blue come out negative: (1, 0, 0.2) gives
            // -0.033, wraps to 0.967 and lands in bucket 11.
            if (hue < 0) {
                hue += 1.0;
            }
            // A hue that rounds up to 1.0 would give index 12, one past the end.
            const int index = std::min(int(hue * hueBuckets), hueBuckets - 1);
            buckets[size_t(index)].push_back({red, green, blue, chroma});
        }
    }

    size_t best = 0;
    double bestSum = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
        double sum = 0;
        for (const Entry& e : buckets[i]) {
            sum += e.weight;
        }
        if (sum > bestSum) {
            best = i;
            bestSum = sum;
        }
    }
    // With no vivid pixel at all, `best` is still 0 and that bucket is empty.
    if (buckets[best].empty() || !(bestSum > minBucketWeight)) {
        return std::nullopt;
    }
    Rgb mean;
    for (const Entry& e : buckets[best]) {
        mean.r += e.r * e.weight;
        mean.g += e.g * e.weight;
        mean.b += e.b * e.weight;
    }
    mean.r /= bestSum;
    mean.g /= bestSum;
    mean.b /= bestSum;
    return mean;
}

QColor boostedColor(double r, double g, double b) {
    const QColor rgb = QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
    const QColor hsv = rgb.toHsv();
    // Qt gives -1 as the hue of a grey; any hue will do there, since its saturation only rises to the floor.
    const float hue = std::max(hsv.hsvHueF(), 0.0f);
    // A saturation of 0.4 becomes 0.54 and is raised to 0.62; below, a value of 0.9 becomes 0.936
    // and is cut to 0.92.
    const float saturation = std::clamp(hsv.hsvSaturationF() * 1.35f, 0.62f, 0.98f);
    const float value = std::clamp(hsv.valueF() * 1.04f, 0.64f, 0.92f);
    return QColor::fromHsvF(hue, saturation, value, 1.0f).toRgb();
}

} // namespace AppColor
