#include "ui/shared/AppColor.h"

#include "UiTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Pixels {
    QColor color;
    int count;
};

// A 24 x 24 picture (drawn 1:1 by the sampler): the listed pixels first, row by row, then transparent.
QImage fixture(const std::vector<Pixels>& runs) {
    QImage image(AppColor::sampleSide, AppColor::sampleSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    int at = 0;
    for (const Pixels& run : runs) {
        for (int i = 0; i < run.count; ++i, ++at) {
            image.setPixelColor(at % image.width(), at / image.width(), run.color);
        }
    }
    return image;
}

QImage solid(QColor color, int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(AppColor, VibrantRgbPicksTheMostVividHue) {
    const QColor red(255, 0, 0);
    const QColor green(0, 255, 0);
    const struct {
        const char* name;
        QImage image;
        std::optional<AppColor::Rgb> expected;
    } cases[] = {
        {"solid red", solid(red, 24), AppColor::Rgb{1, 0, 0}},
        {"larger picture drawn down", solid(QColor(0, 0, 200), 64), AppColor::Rgb{0, 0, 200 / 255.0}},
        {"all grey", solid(QColor(128, 128, 128), 24), std::nullopt},
        {"all transparent below 40 %", solid(QColor(255, 0, 0, 90), 24), std::nullopt},
        {"too dark to count", solid(QColor(40, 0, 0), 24), std::nullopt},
        // Half alpha is undone before the hue is read.
        {"half transparent red", solid(QColor(255, 0, 0, 128), 24), AppColor::Rgb{1, 0, 0}},
        // Two pure reds weigh exactly 2.0: not enough. A third, faint one tips it over.
        {"weight exactly 2.0", fixture({{red, 2}}), std::nullopt},
        {"weight just above 2.0", fixture({{red, 2}, {QColor(60, 0, 0), 1}}),
         AppColor::Rgb{(1 + 1 + 0.235294 * 0.235294) / 2.235294, 0, 0}},
        // Equal weights: the lower bucket (red before green) wins.
        {"tie goes to red", fixture({{green, 3}, {red, 3}}), AppColor::Rgb{1, 0, 0}},
        {"heavier green wins", fixture({{green, 4}, {red, 3}}), AppColor::Rgb{0, 1, 0}},
        // A red leaning to blue wraps to the last bucket, apart from a red leaning to yellow in the first.
        {"hue wraps below zero", fixture({{QColor(255, 0, 40), 3}, {QColor(255, 40, 0), 3}}),
         AppColor::Rgb{1, 40 / 255.0, 0}},
        // Many greyish pixels lose to fewer vivid ones of another hue.
        {"chroma weighs, not count", fixture({{QColor(200, 150, 150), 20}, {QColor(0, 0, 255), 8}}),
         AppColor::Rgb{0, 0, 1}},
    };
    for (const auto& c : cases) {
        const auto rgb = AppColor::vibrantRGB(c.image);
        ASSERT_EQ(rgb.has_value(), c.expected.has_value()) << c.name;
        if (rgb) {
            EXPECT_NEAR(rgb->r, c.expected->r, 0.01) << c.name;
            EXPECT_NEAR(rgb->g, c.expected->g, 0.01) << c.name;
            EXPECT_NEAR(rgb->b, c.expected->b, 0.01) << c.name;
        }
    }
    EXPECT_FALSE(AppColor::vibrantRGB(QImage()));
}

TEST(AppColor, BoostedColorRaisesSaturationAndBrightnessWithinBounds) {
    const struct {
        float hue, saturation, value;
        float boostedSaturation, boostedValue;
    } cases[] = {
        {0.58f, 0.30f, 0.95f, 0.62f, 0.92f}, // raised to the floor, brightness capped
        {0.10f, 0.80f, 0.50f, 0.98f, 0.64f}, // capped, raised to the floor
        {0.33f, 0.60f, 0.70f, 0.81f, 0.728f},
    };
    for (const auto& c : cases) {
        const QColor in = QColor::fromHsvF(c.hue, c.saturation, c.value).toRgb();
        const QColor out = AppColor::boostedColor(in.redF(), in.greenF(), in.blueF()).toHsv();
        EXPECT_NEAR(out.hsvHueF(), c.hue, 0.01) << c.hue;
        EXPECT_NEAR(out.hsvSaturationF(), c.boostedSaturation, 0.01) << c.hue;
        EXPECT_NEAR(out.valueF(), c.boostedValue, 0.01) << c.hue;
        EXPECT_EQ(out.alpha(), 255);
    }
    // A grey has no hue; it still comes out within the bounds.
    const QColor grey = AppColor::boostedColor(0.5, 0.5, 0.5).toHsv();
    EXPECT_NEAR(grey.hsvSaturationF(), 0.62, 0.01);
    EXPECT_NEAR(grey.valueF(), 0.64, 0.01);
}
