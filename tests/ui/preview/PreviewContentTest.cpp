/*
 * Checks the helpers behind the preview's content: when a text counts as large, which ink goes on
 * a colour, which recognized lines match the given terms, and where images, line boxes and
 * checkerboard squares lie. Stored JSON becomes lines in decodeLines, markedLines picks the ones
 * that match, and lineBox turns a line's fractions into a rectangle within the image's. The tests
 * share no state, so their order does not matter.
 */
#include "core/ColorValue.h"
#include "ui/preview/PreviewContent.h"

#include <gtest/gtest.h>

using PreviewContent::RecognizedLine;

TEST(PreviewContent, LargeTextsAreTheOnesAbove64000Utf8Bytes) {
    struct Case {
        const char* name;
        QString text;
        bool large;
    };
    // The limit itself is not large. 32,001 letters of two bytes and 21,334 of three bytes both
    // come to 64,002 bytes, so both are over it.
    const std::vector<Case> cases = {
        {"64,000 ASCII bytes", QString(64000, u'a'), false},
        {"64,001 ASCII bytes", QString(64001, u'a'), true},
        // Two bytes a character: fewer UTF-16 units than the limit, more bytes.
        {"32,000 two-byte letters", QString(32000, QChar(0xE9)), false},
        {"32,001 two-byte letters", QString(32001, QChar(0xE9)), true},
        {"21,334 three-byte letters", QString(21334, QChar(0x20AC)), true},
        {"4,000,000 bytes", QString(4'000'000, u'x'), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewContent::isLargeText(c.text), c.large) << c.name;
    // True for texts of a few bytes too: the opening bracket decides, and size is a question for
    // isLargeText.
    EXPECT_TRUE(PreviewContent::isMonospacedLargeText(QStringLiteral("[1, 2]")));
    EXPECT_TRUE(PreviewContent::isMonospacedLargeText(QStringLiteral("{\"a\": 1}")));
    // Tested as stored: a space in front makes it prose.
    EXPECT_FALSE(PreviewContent::isMonospacedLargeText(QStringLiteral(" {\"a\": 1}")));
}

TEST(PreviewContent, SwatchInkReadsOnTheColour) {
    // Equality of QColor includes alpha, so the 0.8 and 0.95 opacities are part of what is
    // checked.
    const QColor black = QColor::fromRgbF(0, 0, 0, 0.8f);
    const QColor white = QColor::fromRgbF(1, 1, 1, 0.95f);
    struct Case {
        const char* name;
        ColorValue color;
        QColor ink;
    };
    const std::vector<Case> cases = {
        {"opaque white", {1, 1, 1, 1}, black},
        {"opaque black", {0, 0, 0, 1}, white},
        {"mostly transparent blue", {0, 0, 1, 0.4}, black},
        {"half transparent and dark", {0.1, 0.1, 0.1, 0.5}, white},
        // Green weighs most: pure green is light, pure red is not.
        {"pure green", {0, 1, 0, 1}, black},
        {"pure red", {1, 0, 0, 1}, white},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewContent::swatchInk(c.color), c.ink) << c.name;
}

TEST(PreviewContent, MarkedLinesMatchAnyTermOnceAndInOrder) {
    const std::optional<QString> stored = QStringLiteral(
        R"([{"text":"Total 12","x":0.1,"y":0.2,"width":0.3,"height":0.05},)"
        R"({"text":"Subtotal 10","x":0.1,"y":0.4,"width":0.3,"height":0.05},)"
        R"({"text":"Tax 2","x":0.1,"y":0.6,"width":0.2,"height":0.05}])");
    const QList<RecognizedLine> lines = PreviewContent::decodeLines(stored);
    // Must stop the test on failure, because at(0) below needs a line to read.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), (RecognizedLine{QStringLiteral("Total 12"), 0.1, 0.2, 0.3, 0.05}));

    auto texts = [&](const QStringList& terms) {
        QStringList out;
        for (const RecognizedLine& l : PreviewContent::markedLines(lines, terms))
            out << l.text;
        return out;
    };
    // Case is ignored and a term may match inside a word, so "TOTAL" also finds "Subtotal 10".
    EXPECT_EQ(texts({QStringLiteral("TOTAL")}), (QStringList{QStringLiteral("Total 12"), QStringLiteral("Subtotal 10")}));
    // "Total 12" contains both terms but is listed once.
    EXPECT_EQ(texts({QStringLiteral("tal"), QStringLiteral("12")}),
              (QStringList{QStringLiteral("Total 12"), QStringLiteral("Subtotal 10")}));
    // The result keeps the order of the stored lines, not of the terms: "tax" comes first here,
    // yet its line comes last.
    EXPECT_EQ(texts({QStringLiteral("tax"), QStringLiteral("total")}),
              (QStringList{QStringLiteral("Total 12"), QStringLiteral("Subtotal 10"), QStringLiteral("Tax 2")}));
    EXPECT_TRUE(texts({}).isEmpty());

    // Malformed stored lines draw nothing rather than a wrong box.
    for (const char* bad : {"not json", R"({"text":"a"})", R"([{"text":"a","x":"0","y":0,"width":1,"height":1}])",
                            R"([{"x":0,"y":0,"width":1,"height":1}])", R"([3])"})
        EXPECT_TRUE(PreviewContent::decodeLines(QString::fromUtf8(bad)).isEmpty()) << bad;
    EXPECT_TRUE(PreviewContent::decodeLines(std::nullopt).isEmpty());
}

TEST(PreviewContent, ImageGeometry) {
    // The scale is the smaller of 400/200 and 400/100, so 2. That gives 400 x 200, and the 200
    // points left over are split above and below.
    EXPECT_EQ(PreviewContent::fittedRect({200, 100}, {400, 400}), QRectF(0, 100, 400, 200));
    EXPECT_EQ(PreviewContent::fittedRect({100, 400}, {400, 400}), QRectF(150, 0, 100, 400));
    // An empty image has no ratio to scale by, so the whole area comes back.
    EXPECT_EQ(PreviewContent::fittedRect({0, 100}, {400, 300}), QRectF(0, 0, 400, 300));
    EXPECT_EQ(PreviewContent::fittedRect({200, 100}, {0, 300}), QRectF(0, 0, 0, 300));

    // Boxes are stored with their origin at the image's bottom left.
    const RecognizedLine line{QStringLiteral("x"), 0.25, 0.5, 0.5, 0.25};
    // In x, 0.25 and 0.5 of 400 give 100 and 200. The top is 50 + (1 - 0.5 - 0.25) * 200 = 100 and
    // the height 50. The box then grows by 3 at each side and 2 above and below.
    EXPECT_EQ(PreviewContent::lineBox(line, QRectF(0, 50, 400, 200)), QRectF(97, 98, 206, 54));
}

TEST(PreviewContent, CheckerboardDarkSquares) {
    const QPainterPath squares = PreviewContent::checkerboardSquares({20, 10}, 9);
    // Samples the middle of a square, half of 9 in from its edges, so no point falls on a border.
    auto filled = [&](int column, int row) { return squares.contains(QPointF(column * 9 + 4.5, row * 9 + 4.5)); };
    // Three columns and two rows, the last ones kept whole past the edge.
    EXPECT_FALSE(filled(0, 0));
    EXPECT_TRUE(filled(1, 0));
    EXPECT_FALSE(filled(2, 0));
    EXPECT_TRUE(filled(0, 1));
    EXPECT_FALSE(filled(1, 1));
    EXPECT_TRUE(filled(2, 1));
    EXPECT_FALSE(filled(3, 1));
    // Square (0, 0) is not filled, but (0, 1) touches the left edge and (1, 0) the top, so the
    // bounds still start at the origin.
    EXPECT_EQ(squares.boundingRect(), QRectF(0, 0, 27, 18));
    EXPECT_TRUE(PreviewContent::checkerboardSquares({20, 10}, 0).isEmpty());
    EXPECT_TRUE(PreviewContent::checkerboardSquares({0, 10}, 9).isEmpty());
}
