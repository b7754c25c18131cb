#pragma once

#include <QColor>
#include <optional>

class QImage;

// Header colours taken from an application's icon: its most vivid hue, made brighter and more saturated.
namespace AppColor {

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Side of the square the icon is drawn down to before its hues are counted.
constexpr int sampleSide = 24;
constexpr int hueBuckets = 12;

// The chroma-weighted mean colour of the hue bucket with the most vivid pixels (ties go to the lower
// hue); absent when no bucket collects more than 2.0 of chroma. Pixels under 40 % alpha, darker than
// 0.18 or less saturated than 0.18 are not counted. Pure: runs on any thread.
std::optional<Rgb> vibrantRGB(const QImage& image);

// The same hue with saturation x1.35 kept within 0.62...0.98 and brightness x1.04 kept within 0.64...0.92.
QColor boostedColor(double r, double g, double b);

} // namespace AppColor
