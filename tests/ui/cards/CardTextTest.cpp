/*
 * Checks that two shortcuts in drawing a card's text do not show. The first test lays a text out
 * twice, once from its beginning and once whole, and compares line ranges and truncation. The
 * second paints whole cards into images with one shared `CardRenderCache` and counts its layout
 * entries to see when a layout was reused. Both start the test application first, since they
 * measure and draw with fonts.
 */
#include "CardTestSupport.h"

#include "core/Date.h"
#include "core/text/SearchHighlighter.h"
#include "ui/cards/CardPainter.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/cards/CardText.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Words of every length, some cut by line breaks or runs of blanks, in a repeatable order.
QString wordSoup(quint32 seed) {
    // A fixed seed gives the same sequence on each run, so a failing text can be made again from
    // its seed.
    QRandomGenerator random(seed);
    const QStringList words = {QStringLiteral("a"), QStringLiteral("in"), QStringLiteral("clipboard"),
                               QStringLiteral("iii"), QStringLiteral("WWWW"), QStringLiteral("état"),
                               QStringLiteral("überlange-Zusammensetzung"), QStringLiteral("日本語の文"),
                               QStringLiteral("👍🏽"), QStringLiteral("x=1;"), QStringLiteral("https://example.org/a/b")};
    QString text;
    while (text.size() < 2400) {
        text += words.at(int(random.bounded(quint32(words.size()))));
        // Of 20 equally likely values, 0 gives a line break, 1 six blanks, and the other 18 a
        // single blank. The length is checked before a word is added, so the text can end a little
        // past 2400 units.
        const quint32 gap = random.bounded(20u);
        text += gap == 0 ? QStringLiteral("\n") : gap == 1 ? QStringLiteral("      ") : QStringLiteral(" ");
    }
    return text;
}

} // namespace

// Shaping only the beginning of a long text gives the lines, their ends and the ellipsis that
// laying out the whole text gives.
TEST(CardText, ABeginningGivesTheLinesOfTheWholeText) {
    uiTestApplication();
    const QString prose = QStringLiteral("The quick brown fox jumps over the lazy dog. ").repeated(60);
    struct Case {
        const char* name;
        StyledText text;
    };
    // The texts differ in how much of them it takes to fill the lines: narrow glyphs fit many to a
    // line, line breaks use up few characters, and long runs of blanks fall at the end of a line.
    // With the soups there are 25 texts.
    std::vector<Case> cases = {
        {"prose", StyledText(prose)},
        {"one short line", StyledText(QStringLiteral("hello"))},
        {"narrow glyphs", StyledText(QStringLiteral("i l . , ! ").repeated(300))},
        {"line breaks", StyledText(QStringLiteral("ab\n").repeated(900))},
        {"carriage returns", StyledText(QStringLiteral("int x = 1;\r\n").repeated(200))},
        {"one long word", StyledText(QString(3000, u'x'))},
        {"a run of blanks", StyledText(QStringLiteral("word") + QString(500, u' ') + QStringLiteral("next"))},
        {"blanks after full lines", StyledText(QStringLiteral("word ").repeated(40) + QString(900, u' ') + u'z')},
        {"CJK", StyledText(QStringLiteral("漢字かな交じり文。").repeated(200))},
        {"emoji families", StyledText(QStringLiteral("👨‍👩‍👧‍👦 ").repeated(300))},
        {"combining marks", StyledText(QStringLiteral("e\u0301\u0302 ").repeated(500))},
        {"right to left", StyledText(QStringLiteral("مرحبا بالعالم ").repeated(150))},
        {"highlighted matches", SearchHighlighter::highlight(prose, {QStringLiteral("fox")}, false, 13.5)},
    };
    for (quint32 seed = 1; seed <= 12; ++seed)
        cases.push_back({"word soup", StyledText(wordSoup(seed))});

    // A width and the style laid out in it; the last number is the line limit. Four of these on 25
    // texts make 100 comparisons.
    const std::vector<std::pair<double, CardText::Style>> styles = {
        {206, {CardText::font(13.5), Qt::black, 2, 8}},
        {208, {CardText::font(11.5, QFont::Normal, true), Qt::black, 1.5, 9}},
        {60, {CardText::font(13), Qt::black, 0, 3}},
        {290, {CardText::font(13.5), Qt::black, 2, 13}},
    };
    for (const Case& c : cases) {
        for (const auto& [width, style] : styles) {
            const CardText::Block shown = CardText::layOut(c.text, width, style);
            const CardText::Block whole = CardText::layOut(c.text, width, style, CardText::Extent::everything);
            const std::string what = std::string(c.name) + " in " + std::to_string(int(width)) + " with " +
                                     std::to_string(style.maxLines) + " lines";
            EXPECT_EQ(shown.lineRanges(), whole.lineRanges()) << what;
            EXPECT_EQ(shown.truncated, whole.truncated) << what;
        }
    }
}

// A card drawn again takes its text from the render cache and looks the same; what changes the
// lines (another text, width, scheme or search) lays the text out anew.
TEST(CardText, ACardDrawnAgainReusesItsLayout) {
    uiTestApplication();
    // Text that opens with a brace counts as JSON, so `text` below takes the prose path and `code`
    // the highlighted one.
    CardRenderCache cache([](const ClipItem& clip) {
        return clip.text.startsWith(u'{') ? std::optional<CodeLanguage>(CodeLanguage::json) : std::nullopt;
    });
    CardScene scene;
    scene.cache = &cache;
    CardState state;
    // Captures the scene by reference, so later changes to its appearance and search terms reach
    // the next paint. Only the width varies; the height stays 232.
    auto paint = [&](const ClipItem& clip, double width = 232) {
        // Twice the pixels at a ratio of 2: the painter works in 232 units over 464 pixels. The
        // fill is needed because a new image holds arbitrary bytes, which would spoil the
        // comparisons.
        QImage image(2 * int(width), 2 * 232, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter p(&image);
        CardPainter::paint(p, QRectF(0, 0, width, 232), clip, state, scene);
        return image;
    };
    ClipItem text = CardModelFixture::clip(1, ClipKind::text, QStringLiteral("Lorem ipsum dolor sit amet. ").repeated(90));
    text.createdAt = Date::fromSeconds(1'700'000'000);
    ClipItem code = CardModelFixture::clip(2, ClipKind::text, QStringLiteral("{\"key\": [1, 2, 3],\n").repeated(120));
    code.createdAt = text.createdAt;

    for (const ClipItem& clip : {text, code}) {
        // Taken for each clip because the loop leaves one layout behind: 0 before the first clip,
        // 1 before the second.
        const int before = cache.layouts.count();
        const QImage first = paint(clip);
        EXPECT_EQ(cache.layouts.count(), before + 1) << clip.id;
        EXPECT_TRUE(paint(clip) == first) << clip.id;
        EXPECT_EQ(cache.layouts.count(), before + 1) << "the second paint lays out nothing";
        cache.layouts.clear();
        EXPECT_TRUE(paint(clip) == first) << "the same layout made afresh";
    }

    cache.layouts.clear();
    paint(text);
    ClipItem edited = text;
    // The characters stay the same; the fingerprint alone has to tell the two clips apart.
    edited.fingerprint = QStringLiteral("edited");
    paint(edited);
    paint(text, 268);
    scene.appearance = Appearance::dark;
    paint(text);
    scene.searchTerms = {QStringLiteral("dolor")};
    paint(text);
    // One entry each for the plain paint, the edited clip, width 268, the dark scheme, and the
    // search on top of the dark scheme.
    EXPECT_EQ(cache.layouts.count(), 5);
}
