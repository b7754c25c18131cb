/*
 * Checks how colour texts are parsed into ColorValue channels from 0 to 1, how those channels are
 * printed as hex, RGB and HSL, and whether printed text can be parsed again. expectColor() serves
 * both the accepted and the rejected inputs, with an empty optional standing for rejection. The
 * last test covers metaForText, which decides from a clip's text whether its meta should say that
 * it is a colour.
 */
#include "core/ColorValue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Room for rounding in the divisions by 255; one step of an 8-bit channel is about 0.0039, so a
// channel off by one still fails.
constexpr double eps = 1e-9;

void expectColor(const QString& input, const std::optional<ColorValue>& expected) {
    SCOPED_TRACE(input.toStdString());
    const auto parsed = ColorValue::parse(input);
    // Inside a helper, ASSERT leaves the helper and not the test, so the remaining inputs of a
    // table are still tried. It also guards the accesses below when just one side has a value.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (!parsed)
        return;
    EXPECT_NEAR(parsed->red, expected->red, eps);
    EXPECT_NEAR(parsed->green, expected->green, eps);
    EXPECT_NEAR(parsed->blue, expected->blue, eps);
    EXPECT_NEAR(parsed->alpha, expected->alpha, eps);
}

const ColorValue white{1, 1, 1, 1};
const ColorValue red{1, 0, 0, 1};
const ColorValue green{0, 1, 0, 1};
const ColorValue blue{0, 0, 1, 1};
const std::optional<ColorValue> none;
} // namespace

// Short hex doubles each digit, so "#f80c" has green 0x88 and alpha 0xcc. Percentages in rgb() are
// shares of the full channel, and repeated commas count as one separator. Hue wraps around the
// circle: 480 becomes 120, green, and -120 becomes 240, blue. A hue that is not finite is accepted
// and gives black, whereas a channel of nan in rgb() is rejected.
TEST(ColorValue, ParsesAcceptedNotations) {
    const struct {
        QString input;
        std::optional<ColorValue> expected;
    } cases[] = {
        {"#FFF", white},
        {"#fff", white},
        {" \t#fff\n ", white},
        {"#FFF8", ColorValue{1, 1, 1, 0x88 / 255.0}},
        {"#f80c", ColorValue{1, 0x88 / 255.0, 0, 0xcc / 255.0}},
        {"#FF8000", ColorValue{1, 0x80 / 255.0, 0, 1}},
        {"#FF800080", ColorValue{1, 0x80 / 255.0, 0, 0x80 / 255.0}},
        {"1a2b3c", ColorValue{0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 1}},
        {"1A2B3C4D", ColorValue{0x1a / 255.0, 0x2b / 255.0, 0x3c / 255.0, 0x4d / 255.0}},
        {"RGB(255, 0, 0)", red},
        {"rgb (255 0 0)", red},
        {"rgb(255 0 0 / 50%)", ColorValue{1, 0, 0, 0.5}},
        {"rgba(255, 0, 0)", red},
        {"rgb(255,,0,,0)", red},
        {"rgb(255, 0, 0, 0.25)", ColorValue{1, 0, 0, 0.25}},
        {"rgb(100%, 0, 50%)", ColorValue{1, 0, 0.5, 1}},
        {"rgb(0x10, 0, 0)", ColorValue{16 / 255.0, 0, 0, 1}},
        {"rgb(1e2, 0, 0)", ColorValue{100 / 255.0, 0, 0, 1}},
        {"hsl(120, 100%, 50%)", green},
        {"hsl(120deg 100% 50%)", green},
        {"hsl(480, 100%, 50%)", green},
        {"hsl(-120, 100%, 50%)", blue},
        {"hsla(0, 0%, 100%, 50%)", ColorValue{1, 1, 1, 0.5}},
        {"hsl(nan, 100%, 50%)", ColorValue{0, 0, 0, 1}},
        {"hsl(inf, 100%, 50%)", ColorValue{0, 0, 0, 1}},
    };
    for (const auto& c : cases)
        expectColor(c.input, c.expected);
}

// Out-of-range channels are refused, not clamped, and HSL saturation and lightness need their
// percent sign. Hex without "#" must have eight or six digits with both a letter and a figure
// among them, so that ordinary numbers and words are not taken for colours.
TEST(ColorValue, RejectsEverythingElse) {
    const QString rejected[] = {
        "",
        "#",
        "#12345",
        "#1234567",
        "#GGGGGG",
        "123456", // bare without a letter
        "abcdef", // bare without a digit
        "fff",    // bare short form
        "rgb(256, 0, 0)",
        "rgb(-1, 0, 0)",
        "rgb(nan, 0, 0)",
        "rgb(101%, 0, 0)",
        "rgb(255, 0, 0, 1.5)",
        "rgb(255, 0, 0, 101%)",
        "rgb(1, 2)",
        "rgb(1, 2, 3, 4, 5)",
        "rgb()",
        "rgb(1,2,3",
        "rgbx(1,2,3)",
        "rgb( 1x, 2, 3)",
        "hsl(120, 100, 50)",
        "hsl(120, 100%, 101%)",
        "hsl(120, 100%, 50%",
        "hsl(abc, 100%, 50%)",
        "rgb(1, 2, 3)x",
        "#FFF\n#000",
        "red",
        "   ",
    };
    for (const QString& input : rejected)
        expectColor(input, none);
    // Length limits: 65 characters (blanks inside the parentheses) and 1025 UTF-8 bytes.
    expectColor(QStringLiteral("rgb(1, 2, 3") + QString(53, QLatin1Char(' ')) + QStringLiteral(")"), none);
    // 11 characters, 52 blanks and the closing parenthesis make 64, the longest accepted; the line
    // above has one more.
    expectColor(QStringLiteral("rgb(1, 2, 3") + QString(52, QLatin1Char(' ')) + QStringLiteral(")"),
                ColorValue{1 / 255.0, 2 / 255.0, 3 / 255.0, 1});
    expectColor(QStringLiteral("#fff") + QString(1021, QLatin1Char(' ')), none);
    // 1024 bytes in total pass although that is far above 64 characters, so the shorter limit
    // applies after the outer blanks are trimmed, and the byte limit before.
    expectColor(QStringLiteral("#fff") + QString(1020, QLatin1Char(' ')), white);
}

// Channels round to the nearest step: 0.5 * 255 is 127.5 and prints as 128 or 80. Alpha is written
// with at most two decimals in the functional forms, and its presence depends on the exact value:
// 0.999 prints as 1 but still selects rgba() and the eight-digit hex form. A rounded hue of 360 is
// not folded back to 0.
TEST(ColorValue, PrintsThreeNotations) {
    const struct {
        ColorValue color;
        const char* hex;
        const char* rgb;
        const char* hsl;
    } cases[] = {
        {{1, 0.5, 0, 1}, "#FF8000", "rgb(255, 128, 0)", "hsl(30, 100%, 50%)"},
        {{1, 0.5, 0, 0.5}, "#FF800080", "rgba(255, 128, 0, 0.5)", "hsla(30, 100%, 50%, 0.5)"},
        {{1, 1, 1, 0.999}, "#FFFFFFFF", "rgba(255, 255, 255, 1)", "hsla(0, 0%, 100%, 1)"},
        {{0, 0, 0, 0.07}, "#00000012", "rgba(0, 0, 0, 0.07)", "hsla(0, 0%, 0%, 0.07)"},
        {{0, 0, 0, 0}, "#00000000", "rgba(0, 0, 0, 0)", "hsla(0, 0%, 0%, 0)"},
        {{0.5, 0.5, 0.5, 0.25}, "#80808040", "rgba(128, 128, 128, 0.25)", "hsla(0, 0%, 50%, 0.25)"},
        // Hue 359.6 rounds to 360.
        {{1, 0, 1.0 / 150, 1}, "#FF0002", "rgb(255, 0, 2)", "hsl(360, 100%, 50%)"},
        // Out-of-range and NaN channels print without undefined conversions.
        {{2, -1, std::nan(""), 1}, "#FF0000", "rgb(255, 0, 0)", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.hexString(), QString::fromLatin1(c.hex));
        EXPECT_EQ(c.color.rgbString(), QString::fromLatin1(c.rgb));
        // Null means that no particular HSL text is expected. The method is still called, so that
        // the conversion of out-of-range and NaN channels is run.
        if (c.hsl)
            EXPECT_EQ(c.color.hslString(), QString::fromLatin1(c.hsl));
        else
            c.color.hslString();
    }
}

TEST(ColorValue, PrintedNotationsParseBack) {
    const QString inputs[] = {"#1A2B3C", "#ff880080", "rgb(12, 200, 7)", "rgba(0, 0, 255, 0.4)", "hsl(210, 40%, 60%)"};
    for (const QString& input : inputs) {
        const auto color = ColorValue::parse(input);
        ASSERT_TRUE(color) << input.toStdString();
        for (const QString& printed : {color->hexString(), color->rgbString()}) {
            const auto back = ColorValue::parse(printed);
            ASSERT_TRUE(back) << printed.toStdString();
            // Compared as hex because printing rounds alpha: 0x80 is 128/255, about 0.502, and
            // prints as 0.5, which still comes back as 0x80.
            EXPECT_EQ(back->hexString(), color->hexString()) << printed.toStdString();
        }
        // For HSL just parsing is required. Whole degrees and percents are too coarse for an exact
        // return: hsl(210, 40%, 17%), the nearest such text for #1A2B3C, has blue 61 instead of
        // 60.
        const auto fromHsl = ColorValue::parse(color->hslString());
        ASSERT_TRUE(fromHsl) << color->hslString().toStdString();
    }
    EXPECT_EQ(ColorValue::filterTint(), QColor::fromRgbF(0.93f, 0.36f, 0.55f, 1.0f));
}

TEST(ColorValue, ClipMetaFollowsTheText) {
    // Hides the file's constant of the same name, which is an empty colour; here an empty meta
    // string is needed.
    const std::optional<QString> none;
    const QString color = QStringLiteral("color");
    const QString other = QStringLiteral("code");
    struct Case {
        const char* name;
        // Colour detection applies to plain text alone. When this is false, the current meta comes
        // back unchanged even if the text reads as a colour.
        bool plainText;
        const char* text;
        std::optional<QString> current;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"a colour becomes one", true, "#ff8800", none, color},
        {"not a colour", true, "hello", none, none},
        {"an edit away from a colour drops the meta", true, "hello", color, none},
        {"an edit into a colour replaces other meta", true, "rgb(1, 2, 3)", other, color},
        {"other meta stays on a plain text", true, "hello", other, other},
        {"rich text keeps what it had", false, "#ff8800", none, none},
        {"a link keeps its meta", false, "#ff8800", other, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For plain text, a colour sets the meta and replaces what was there. A text that is no
        // colour removes the meta if it is "color" and leaves any other value alone.
        EXPECT_EQ(ColorValue::metaForText(c.plainText, QString::fromUtf8(c.text), c.current), c.expected);
    }
}
