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
    EXPECT_EQ(doc->text(), "Plain bold it under\nred link mono café 日本");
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
    EXPECT_TRUE(at("café").link.isEmpty());
}

TEST(HtmlReader, NeverLoadsReferencedResources) {
    ensureGuiApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile css(dir.filePath("style.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("p { color: #ff0000; font-weight: bold }");
    css.close();
    const QString url = QUrl::fromLocalFile(css.fileName()).toString();
    const QString html = "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + url +
                         "\"></head><body><p>text<img src=\"" + QUrl::fromLocalFile(dir.filePath("x.png")).toString() +
                         "\"><img src=\"https://example.invalid/pixel.png\"></p></body></html>";
    const auto doc = HtmlReader::read(html);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text(), "text");
    for (const StyledRun& r : doc->runs()) {
        EXPECT_FALSE(r.attributes.foreground) << "the style sheet was loaded";
        EXPECT_FALSE(r.attributes.font && r.attributes.font->isBold());
    }
}
