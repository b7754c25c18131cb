/*
 * Checks that HtmlReader turns markup into text with style runs, loads nothing the markup refers
 * to, and refuses markup that would be too costly to parse. Each test calls ensureGuiApplication
 * before it reads. The refusal test asks boundsExceeded and read about the same markup, as both
 * must give the same reason.
 */
#include "TestSupport.h"
#include "core/text/HtmlReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

TEST(HtmlReader, ReadsTextAndCharacterStyles) {
    ensureGuiApplication();
    const auto doc = HtmlReader::read(
        "<html><body><p>Plain <b>bold</b> <i>it</i> <u>under</u></p>"
        "<p><span style=\"color:#ff0000; background-color:#00ff00; font-family:'Georgia'; font-size:20pt\">red</span>"
        " <a href=\"https://example.com/x\">link</a> <code>mono</code> caf&eacute; 日本</p></body></html>");
    ASSERT_TRUE(doc);
    // Paragraphs are joined by one line break with none at the end, and the entity arrives as a
    // plain é.
    EXPECT_EQ(doc->text(), "Plain bold it under\nred link mono café 日本");
    // Looks at the first occurrence only, so a needle must not appear earlier in the text, not
    // even inside another word.
    auto at = [&](const char* needle) { return doc->attributesAt(doc->text().indexOf(QString::fromUtf8(needle))); };
    EXPECT_TRUE(at("bold").font && at("bold").font->isBold());
    EXPECT_TRUE(at("it").font && at("it").font->italic);
    EXPECT_EQ(at("under").underline, UnderlineStyle::single);
    const TextAttributes red = at("red");
    EXPECT_EQ(red.foreground, QColor(255, 0, 0));
    EXPECT_EQ(red.background, QColor(0, 255, 0));
    ASSERT_TRUE(red.font);
    EXPECT_EQ(red.font->family, "Georgia");
    EXPECT_DOUBLE_EQ(red.font->pointSize, 20);
    EXPECT_EQ(at("link").link, "https://example.com/x");
    EXPECT_TRUE(at("mono").font && at("mono").font->monospace);
    // This word follows both the link and the code element, so it shows that the link ends with
    // its tag.
    EXPECT_TRUE(at("café").link.isEmpty());
}

TEST(HtmlReader, NeverLoadsReferencedResources) {
    ensureGuiApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The style sheet really exists and would turn the text red and bold, so a reader that loaded
    // it would be caught by the loop below.
    QFile css(dir.filePath("style.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("p { color: #ff0000; font-weight: bold }");
    // Closing flushes the rules to disk; with an empty file on disk the test would prove nothing.
    css.close();
    const QString url = QUrl::fromLocalFile(css.fileName()).toString();
    const QString html = "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + url +
                         "\"></head><body><p>text<img src=\"" + QUrl::fromLocalFile(dir.filePath("x.png")).toString() +
                         "\"><img src=\"https://example.invalid/pixel.png\"></p></body></html>";
    const auto doc = HtmlReader::read(html);
    ASSERT_TRUE(doc);
    // The two images leave no placeholder character behind.
    EXPECT_EQ(doc->text(), "text");
    for (const StyledRun& r : doc->runs()) {
        EXPECT_FALSE(r.attributes.foreground) << "the style sheet was loaded";
        EXPECT_FALSE(r.attributes.font && r.attributes.font->isBold());
    }
}

// Markup whose parse time explodes is refused before the parser sees it; ordinary markup of the same kinds,
// just inside each bound, is read.
TEST(HtmlReader, RefusesMarkupPastItsBoundsBeforeParsing) {
    ensureGuiApplication();
    const auto repeat = [](const QString& piece, int times) { return piece.repeated(times); };
    const auto row = [&](int cells, const QString& cell) { return "<tr>" + repeat(cell, cells) + "</tr>"; };
    struct Case {
        const char* name;
        QString html;
        const char* refusal; // empty: read
    };
    // Each refusal is meant to come from one bound, so the other figures stay low. Eleven cells of
    // span 100 make 1100 columns, and ten such rows make 11000 grid cells, though no single span
    // passes 1000. Ten cells in 251 rows are 2510 cells, while 250 rows hit 2500 exactly and are
    // read. A hundred pairs of ul and li still pass the depth limit of 100, so a pair counts as
    // one level. The 3000 flat items pass because a new li ends the one before it.
    const QList<Case> cases = {
        {"wide column spans", "<table>" + repeat(row(4, "<td colspan=65535>x</td>"), 50) + "</table>",
         "a column span over 1000"},
        {"span just inside", "<table>" + row(1, "<td colspan=\"1000\" rowspan='3'>x</td>") + "</table>", ""},
        {"row span past its limit", "<table>" + row(1, "<td rowspan=65535>x</td>") + "</table>",
         "a row span over 65534"},
        {"grid made wide by many spans", "<table>" + repeat(row(11, "<td colspan=100>x</td>"), 10) + "</table>",
         "table grids over 10000 cells"},
        {"many cells", "<table>" + repeat(row(10, "<td>x</td>"), 251) + "</table>", "more than 2500 table cells"},
        {"cells just inside", "<table>" + repeat(row(10, "<td>x"), 250) + "</table>", ""},
        {"deep lists", repeat("<ul><li>x", 101), "nesting deeper than 100"},
        {"lists just inside", repeat("<ul><li>x", 100), ""},
        {"deep unclosed inline tags", repeat("<b>x", 200), "nesting deeper than 100"},
        {"closed nesting never deepens", repeat("<div><span>x</span></div>", 3000 / 2), ""},
        {"a long flat list with unclosed items", "<ul>" + repeat("<li>item", 3000) + "</ul>", ""},
        {"many blocks", repeat("<p>x</p>", 5001), "more than 5000 blocks"},
        {"tags inside comments, scripts and quoted attributes do not count",
         "<!--" + repeat("<ul>", 500) + "--><script>" + repeat("<div>", 500) + "</script><a title=\"" +
             repeat("<b>", 500) + "\">link</a>",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtmlReader::boundsExceeded(c.html), QString::fromLatin1(c.refusal));
        QString refusal;
        const auto doc = HtmlReader::read(c.html, &refusal);
        // An empty refusal starts with the terminating zero, so this expects a document exactly
        // when no reason is given.
        EXPECT_EQ(doc.has_value(), *c.refusal == 0);
        EXPECT_EQ(refusal, QString::fromLatin1(c.refusal));
    }
}
