/*
 * Checks the decisions behind a card's look without painting one: sizes and line limits, colours,
 * shadows, badges, the kind of body and the texts in it. The functions are called directly with
 * tables of inputs and expected values. Choosing a body also goes through a CardRenderCache, which
 * gets a simple language detector from the test. Counting lines lays out text with a font, so that
 * test creates the application first.
 */
#include "CardTestSupport.h"

#include "ui/cards/CardBodies.h"
#include "ui/cards/CardLook.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/cards/CardText.h"

#include <gtest/gtest.h>

using CardLook::CornerBadge;

TEST(CardLook, BodyMetricsAndLineCounts) {
    struct Case {
        const char* name;
        CardDensity density;
        std::optional<double> width;
        std::optional<double> height;
        CardLook::BodyMetrics expected;
    };
    // Without a width and height the density sets all the numbers. A given height yields the
    // second number as height less 48 and the third as 36 less again: 300 gives 252 and 216, 164
    // gives 116 and 80. The last two numbers do not fall below 5 and 6, which is why both 80 and
    // 16 end up with them.
    const std::vector<Case> cases = {
        {"compact", CardDensity::compact, {}, {}, {196, 148, 112, 6, 7}},
        {"regular", CardDensity::regular, {}, {}, {232, 184, 148, 8, 9}},
        {"large", CardDensity::large, {}, {}, {268, 220, 184, 10, 11}},
        {"custom height 300", CardDensity::regular, 276, 300, {276, 252, 216, 12, 13}},
        {"custom height 100: the minimums", CardDensity::regular, 240, 100, {240, 52, 16, 5, 6}},
        {"a list card", CardDensity::compact, 240, 164, {240, 116, 80, 5, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardLook::bodyMetrics(c.density, c.width, c.height), c.expected) << c.name;
}

TEST(CardLook, HeaderStyleDotAndColours) {
    // Only the exact word "subtle" turns the vibrant header off. An absent value, an unknown one
    // and "Subtle" with a capital all count as vibrant.
    for (const auto& [stored, vibrant] : std::vector<std::pair<std::optional<QString>, bool>>{
             {std::nullopt, true},
             {QStringLiteral("vibrant"), true},
             {QStringLiteral("subtle"), false},
             {QStringLiteral("Subtle"), true},
             {QStringLiteral("anything"), true}})
        EXPECT_EQ(CardLook::isVibrantHeader(stored), vibrant) << stored.value_or(QStringLiteral("(absent)")).toStdString();

    ClipItem clip = CardModelFixture::clip(1);
    clip.pinboardID = 7;
    const QList<Pinboard> boards = {{3, QStringLiteral("Three"), 0, 2, QStringLiteral("p3")}};
    EXPECT_EQ(CardLook::pinboardColor(clip, boards), std::nullopt) << "pinboard 7 is not listed";
    clip.pinboardID = 3;
    // The colour comes from the listed pinboard with the clip's id: board 3 carries a 2 in its
    // fourth field, hence palette colour 2.
    EXPECT_EQ(CardLook::pinboardColor(clip, boards), PinboardPalette::color(2));

    // The vibrant header shows the dot on the history tab only, the subtle one on every tab.
    EXPECT_TRUE(CardLook::showsPinboardDot(true, true, true));
    EXPECT_FALSE(CardLook::showsPinboardDot(true, true, false));
    EXPECT_TRUE(CardLook::showsPinboardDot(false, true, false));
    EXPECT_FALSE(CardLook::showsPinboardDot(false, false, true));

    const Appearance light = Appearance::light;
    EXPECT_EQ(CardLook::borderColor(light, false, false, true), Theme::brandAccentDeep(light));
    EXPECT_EQ(CardLook::borderColor(light, true, true, false), Theme::brandAccent(light));
    // The tolerance is about half a step of an eight-bit channel: 0.18 stored as 46 of 255 reads
    // back as 0.1804.
    EXPECT_NEAR(CardLook::borderColor(Appearance::dark, false, true, false).alphaF(), 0.18, 0.002);
    EXPECT_EQ(CardLook::borderWidth(false, true), 2.5);
    EXPECT_EQ(CardLook::shadow(light, true, true).radius, 13);
    EXPECT_EQ(CardLook::shadow(light, false, true), (CardLook::Shadow{QColor::fromRgbF(0, 0, 0, 0.14f), 11, 4}));
    EXPECT_EQ(CardLook::shadow(Appearance::dark, false, false), (CardLook::Shadow{QColor::fromRgbF(0, 0, 0, 0.42f), 6, 2}));
    EXPECT_EQ(CardLook::lift(false, true), 2.5);
    // The second flag raises the card by 2.5, but the first one keeps it down even when both are
    // set.
    EXPECT_EQ(CardLook::lift(true, true), 0);
}

TEST(CardLook, CornerBadges) {
    // Maps a clip's id to its place in the selection, counted from 0. The badge counts from 1, so
    // id 9 at place 2 shows "3".
    const QHash<qint64, int> order = {{5, 0}, {9, 2}};
    struct Case {
        const char* name;
        bool multi;
        bool selected;
        qint64 id;
        int index;
        CornerBadge expected;
    };
    // Quick paste reaches indexes 0 to 8, shown as 1 to 9; the tenth card has no badge. In a
    // multiple selection the index no longer matters: the card at index 20 shows its place. Id 4
    // is missing from the map and falls back to "1".
    const std::vector<Case> cases = {
        {"first card", false, false, 1, 0, {CornerBadge::Kind::quickPaste, QStringLiteral("Ctrl+1")}},
        {"ninth card", false, true, 1, 8, {CornerBadge::Kind::quickPaste, QStringLiteral("Ctrl+9")}},
        {"tenth card", false, false, 1, 9, {}},
        {"selected in a multiple selection", true, true, 9, 20, {CornerBadge::Kind::selectionOrder, QStringLiteral("3")}},
        {"selected without a place", true, true, 4, 0, {CornerBadge::Kind::selectionOrder, QStringLiteral("1")}},
        {"not selected in a multiple selection", true, false, 2, 0, {CornerBadge::Kind::unselectedCircle, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardLook::cornerBadge(c.multi, c.selected, order, c.id, c.index, ModifierChoice::command), c.expected)
            << c.name;
    EXPECT_EQ(CardLook::cornerBadge(false, false, order, 1, 1, ModifierChoice::option).text, QStringLiteral("Alt+2"));

    // A text that is itself a colour counts as a coloured background, and so does an image;
    // ordinary text does not.
    ClipItem colour = CardModelFixture::clip(1, ClipKind::text, QStringLiteral("#FF8000"));
    EXPECT_TRUE(CardLook::isOnColorBackground(colour));
    EXPECT_TRUE(CardLook::isOnColorBackground(CardModelFixture::clip(2, ClipKind::image)));
    EXPECT_FALSE(CardLook::isOnColorBackground(CardModelFixture::clip(3)));
}

TEST(CardBodies, TheBodyFollowsKindColourCodeAndSearch) {
    CardRenderCache cache([](const ClipItem& c) {
        return c.text.startsWith(u'{') ? std::optional<CodeLanguage>(CodeLanguage::json) : std::nullopt;
    });
    using B = CardBodies::Body;
    const QStringList none;
    const QStringList search = {QStringLiteral("a")};
    struct Case {
        const char* name;
        ClipItem clip;
        QStringList terms;
        B expected;
    };
    // A colour wins over a search, but code gives way to plain text while search terms are
    // present. The detector would still call that clip JSON, so it is the terms that decide.
    const std::vector<Case> cases = {
        {"colour", CardModelFixture::clip(1, ClipKind::text, QStringLiteral("#FF8000")), none, B::color},
        {"colour while searching", CardModelFixture::clip(1, ClipKind::text, QStringLiteral("#FF8000")), search, B::color},
        {"code", CardModelFixture::clip(2, ClipKind::text, QStringLiteral("{\"a\":1}")), none, B::code},
        {"code while searching is text", CardModelFixture::clip(2, ClipKind::text, QStringLiteral("{\"a\":1}")), search,
         B::text},
        {"prose", CardModelFixture::clip(3), none, B::text},
        {"rich text", CardModelFixture::clip(4, ClipKind::richText), none, B::richText},
        {"image", CardModelFixture::clip(5, ClipKind::image), none, B::image},
        {"file", CardModelFixture::clip(6, ClipKind::file), none, B::file},
        {"link", CardModelFixture::clip(7, ClipKind::link), none, B::link},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardBodies::choose(c.clip, c.terms, cache).body, c.expected) << c.name;
    // Index 2 is the "code" case; the language found by the detector has to come along with the
    // choice.
    EXPECT_EQ(CardBodies::choose(cases[2].clip, none, cache).language, CodeLanguage::json);
}

TEST(CardBodies, TextsInkAndSizes) {
    const QString long5000 = QString(5000, u'x');
    EXPECT_EQ(CardBodies::previewText(long5000).size(), 1600);
    // This emoji is a thumb plus a skin tone, four UTF-16 units in all. Cutting at 1600 units
    // would leave 400 of them; the limit must leave 1600, which is 6400 units.
    const QString emoji = QString::fromUtf8("👍🏽").repeated(1700);
    EXPECT_EQ(CardBodies::previewText(emoji), QString::fromUtf8("👍🏽").repeated(1600)) << "characters, not units";
    EXPECT_EQ(CardBodies::previewText(QStringLiteral("short")), QStringLiteral("short"));

    struct Ink {
        ColorValue colour;
        QColor expected;
    };
    const QColor black = QColor::fromRgbF(0, 0, 0, 0.78f);
    const QColor white = QColor::fromRgbF(1, 1, 1, 0.95f);
    // The green and the red have the same channel sum but need different ink, so the channels do
    // not weigh alike. The fourth number counts too: black at 0.4 gets black ink, as a light
    // colour does.
    for (const Ink& i : {Ink{{0.2, 0.2, 0.2, 1}, white}, Ink{{0.9, 0.9, 0.9, 1}, black}, Ink{{0, 0, 0, 0.4}, black},
                         Ink{{0.1, 0.9, 0.1, 1}, black}, Ink{{0.9, 0.1, 0.1, 1}, white}})
        EXPECT_EQ(CardBodies::colorInk(i.colour).color, i.expected) << i.colour.hexString().toStdString();

    // The picture takes 0.48 of the height, but at least 72: 148 would give 71.04 and is raised,
    // 184 gives 88.32.
    EXPECT_EQ(CardBodies::linkPictureHeight(148), 72);
    EXPECT_NEAR(CardBodies::linkPictureHeight(184), 88.32, 1e-9);
    EXPECT_NEAR(CardBodies::linkPictureHeight(220), 105.6, 1e-9);

    // The white space around the address must be dropped before the host is read. Text without a
    // host falls back to the word "Link".
    ClipItem link = CardModelFixture::clip(1, ClipKind::link, QStringLiteral("  https://example.org/a?b \n"));
    EXPECT_EQ(CardBodies::linkHost(link), QStringLiteral("example.org"));
    link.text = QStringLiteral("word");
    EXPECT_EQ(CardBodies::linkHost(link), QStringLiteral("Link"));

    // One path per line. Several paths show the name of the first file and the number of the
    // others, here 2; a single path is shown whole, and no text gives an empty label.
    ClipItem files = CardModelFixture::clip(2, ClipKind::file, QStringLiteral("/a/one.txt\n/b/two.png\n/c/three"));
    EXPECT_EQ(CardBodies::filePathLabel(files), QStringLiteral("one.txt +2"));
    files.text = QStringLiteral("/home/me/Documents/report.pdf");
    EXPECT_EQ(CardBodies::filePathLabel(files), QStringLiteral("/home/me/Documents/report.pdf"));
    files.text.clear();
    EXPECT_EQ(CardBodies::filePathLabel(files), QString());

    // The key joins the name and both flags, so a change in any of them gives a different key. A
    // missing name leaves its part empty.
    EXPECT_EQ(CardBodies::richTextTaskKey(QStringLiteral("a.rtf"), true, false), QStringLiteral("a.rtf|1|0"));
    EXPECT_EQ(CardBodies::richTextTaskKey(std::nullopt, false, true), QStringLiteral("|0|1"));
}

TEST(CardText, LinesStopAtTheLimit) {
    uiTestApplication();
    CardText::Style style{CardText::font(13.5), Qt::black, 2, 6};
    // Far more words than ten lines of this width can hold, so the limit alone decides the count:
    // 6 first, then 10.
    const StyledText text(QStringLiteral("word ").repeated(400));
    EXPECT_EQ(CardText::lineCount(text, 200, style), 6);
    style.maxLines = 10;
    EXPECT_EQ(CardText::lineCount(text, 200, style), 10);
    EXPECT_EQ(CardText::lineCount(StyledText(QStringLiteral("one line")), 200, style), 1);
    // Both "\n" and "\r\n" count as one break each, which makes three lines.
    EXPECT_EQ(CardText::lineCount(StyledText(QStringLiteral("{\n  \"a\": 1\r\n}")), 200, style), 3)
        << "line breaks of the text are kept";
}
