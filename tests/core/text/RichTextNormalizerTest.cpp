/*
 * Checks how RichTextNormalizer makes foreign styling fit a light or dark background. Single
 * colours go through legibleColor, and whole styled texts go through legibleAttributedString,
 * which also bounds the fonts, drops links and backgrounds, and cuts the text to a length. The
 * same source is normalized once at card settings and once at preview settings to show which
 * results depend on the base size and the appearance.
 */
#include "core/text/RichTextNormalizer.h"

#include <gtest/gtest.h>

namespace {

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

TextAttributes withFont(const QString& family, double size, int weight = 400, bool italic = false,
                        bool monospace = false) {
    TextAttributes a;
    a.font = StyledFont{family, size, weight, italic, monospace};
    return a;
}

} // namespace

TEST(RichTextNormalizer, LegibleColorFollowsTheAppearance) {
    struct Case {
        const char* name;
        QColor color;
        bool dark;
        std::optional<QColor> expected;
    };
    // Greys, near greys and mostly transparent colours give no colour at all. Others keep their
    // hue and are moved only as far as needed. Dark blue has full saturation and value 0.5, so on
    // dark it becomes saturation 0.9 and value 0.76; on light it stays, being darker than the 0.58
    // that yellow is brought down to. Mid red has value 0.8 and saturation 0.75 and passes
    // unchanged on dark.
    const Case cases[] = {
        {"black on dark", rgb(0, 0, 0), true, std::nullopt},
        {"grey on dark", rgb(0.5, 0.5, 0.5), true, std::nullopt},
        {"dark grey on dark", rgb(0.2, 0.21, 0.2), true, std::nullopt},
        {"transparent", rgb(1, 0, 0, 0.2), true, std::nullopt},
        {"dark blue lifted", rgb(0, 0, 0.5), true, QColor::fromHsvF(2.0f / 3, 0.9f, 0.76f).toRgb()},
        {"mid red unchanged", rgb(0.8, 0.2, 0.2), true, rgb(0.8, 0.2, 0.2)},
        {"white on light", rgb(1, 1, 1), false, std::nullopt},
        {"near white on light", rgb(0.97, 0.96, 0.98), false, std::nullopt},
        {"yellow darkened", rgb(1, 1, 0), false, QColor::fromHsvF(1.0f / 6, 1.0f, 0.58f).toRgb()},
        {"dark blue unchanged on light", rgb(0, 0, 0.5), false, rgb(0, 0, 0.5)},
        {"invalid", QColor(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = RichTextNormalizer::legibleColor(c.color, c.dark);
        // Must be an ASSERT: the comparisons below dereference the expected colour.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            // The tolerance is slightly more than one step of an 8-bit channel, 1/255 or about
            // 0.0039, and absorbs rounding in the HSV conversion.
            EXPECT_NEAR(got->redF(), c.expected->redF(), 0.005) << c.name;
            EXPECT_NEAR(got->greenF(), c.expected->greenF(), 0.005) << c.name;
            EXPECT_NEAR(got->blueF(), c.expected->blueF(), 0.005) << c.name;
            EXPECT_NEAR(got->alphaF(), c.expected->alphaF(), 0.005) << c.name;
        }
    }
}

TEST(RichTextNormalizer, BoundsFontsAndKeepsOnlyColourAndUnderline) {
    // The words start at 0, 4, 9, 13, 17 and 21; the offsets below depend on these lengths.
    StyledText source(QStringLiteral("HeadSmallCodeBoldNoneLink"));
    source.setAttributes(0, 4, withFont("Helvetica", 30));
    source.setAttributes(4, 5, withFont("Times", 8, 400, true));
    // The monospace flag is left false here, so the card can only learn it from the family name.
    source.setAttributes(9, 4, withFont("Menlo-Regular", 14));
    source.setAttributes(13, 4, withFont("Helvetica", 14, 700));
    // 17..21 "None" has no attributes.
    TextAttributes link = withFont("Helvetica", 12);
    link.link = "https://example.com";
    link.underline = UnderlineStyle::single;
    link.foreground = rgb(0, 0, 0.93);
    link.background = rgb(1, 1, 0);
    source.setAttributes(21, 4, link);

    const StyledText card = RichTextNormalizer::legibleAttributedString(source, true, 13, 2000);
    ASSERT_EQ(card.text(), source.text());
    // Dereferences the font unchecked, which relies on normalized text having a font on every run
    // tested, even where the source had none.
    auto fontAt = [&](const StyledText& s, qsizetype i) { return *s.attributesAt(i).font; };
    // With base size 13, the 30 point heading comes down to 13, the 8 point text goes up to 11 and
    // the 14 point code ends at 12.
    EXPECT_DOUBLE_EQ(fontAt(card, 0).pointSize, 13);
    EXPECT_DOUBLE_EQ(fontAt(card, 4).pointSize, 11);
    EXPECT_TRUE(fontAt(card, 4).italic);
    EXPECT_TRUE(fontAt(card, 9).monospace);
    EXPECT_DOUBLE_EQ(fontAt(card, 9).pointSize, 12);
    EXPECT_EQ(fontAt(card, 13).weight, StyledFont::semiboldWeight);
    // A run without attributes gets the base size, normal weight and an empty family.
    EXPECT_EQ(fontAt(card, 17), (StyledFont{QString(), 13, 400, false, false}));
    EXPECT_EQ(card.attributesAt(17).foreground, RichTextNormalizer::fallbackColor(true));
    const TextAttributes normalizedLink = card.attributesAt(21);
    EXPECT_TRUE(normalizedLink.link.isEmpty());
    EXPECT_FALSE(normalizedLink.background);
    EXPECT_EQ(normalizedLink.underline, UnderlineStyle::single);
    EXPECT_NE(normalizedLink.foreground, rgb(0, 0, 0.93)); // lifted for the dark background
    EXPECT_EQ(fontAt(card, 21).family, QString());

    const StyledText preview = RichTextNormalizer::legibleAttributedString(source, false, 15, 64000);
    // Base 15 leaves the 14 point bold text as it is, while code stays at 12 as on the card.
    EXPECT_DOUBLE_EQ(fontAt(preview, 13).pointSize, 14);
    EXPECT_DOUBLE_EQ(fontAt(preview, 9).pointSize, 12);
    EXPECT_EQ(preview.attributesAt(0).foreground, RichTextNormalizer::fallbackColor(false));
}

TEST(RichTextNormalizer, CutsWithoutSplittingACharacter) {
    const StyledText exact(QStringLiteral("abcd"));
    EXPECT_EQ(RichTextNormalizer::legibleAttributedString(exact, false, 13, 4).text(), "abcd");
    // The limit counts UTF-16 units and the emoji takes two of them, units 3 and 4. A limit of 4
    // would split the pair, so the whole emoji goes; a limit of 5 keeps it.
    const StyledText emoji(QStringLiteral("abc😀d"));
    EXPECT_EQ(RichTextNormalizer::legibleAttributedString(emoji, false, 13, 4).text(), "abc");
    EXPECT_EQ(RichTextNormalizer::legibleAttributedString(emoji, false, 13, 5).text(), "abc😀");
    // The accent is a separate unit that combines with the e. Cutting at 3 would strip the accent,
    // so the letter is dropped too.
    const StyledText accent(QStringLiteral("abe\u0301x"));
    EXPECT_EQ(RichTextNormalizer::legibleAttributedString(accent, false, 13, 3).text(), "ab");
}
