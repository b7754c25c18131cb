/*
 * Checks RtfReader and RtfWriter: first as a pair, by writing a styled text and reading it back,
 * then the reader alone on a Pandoc document, on hand-written snippets and on damaged or oversized
 * input. Reading yields either a document or an error text, and the tables state which one a
 * snippet must give. Most expectations are exact texts, so a control word that leaks, or a
 * character that is lost, shows up at once.
 */
#include "TestSupport.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"

#include <gtest/gtest.h>

namespace {

// Sets the font and leaves colour, underline and link unset, so a test adds only what it is about.
TextAttributes font(const QString& family, double size, int weight = 400, bool italic = false, bool mono = false) {
    TextAttributes a;
    a.font = StyledFont{family, size, weight, italic, mono};
    return a;
}

// The text of each run, with the run's attributes.
std::vector<std::pair<QString, TextAttributes>> pieces(const StyledText& s) {
    std::vector<std::pair<QString, TextAttributes>> out;
    for (const StyledRun& r : s.runs())
        out.emplace_back(s.text().mid(r.start, r.length), r.attributes);
    return out;
}

std::optional<StyledText> readRtf(const QByteArray& rtf, QString* error = nullptr) {
    return RtfReader::read(rtf, error);
}

} // namespace

TEST(Rtf, RoundTripKeepsTextAndRuns) {
    StyledText s;
    s.append("Plain ", font("Helvetica", 12));
    s.append("bold", font("Helvetica", 12, 700));
    // RTF stores sizes in half points, so 18.5 is written as 37 and survives; a finer fraction
    // could not.
    TextAttributes styled = font("Times New Roman", 18.5, 400, true);
    styled.foreground = QColor(200, 10, 20);
    styled.background = QColor(255, 255, 0);
    styled.underline = UnderlineStyle::double_;
    // Braces and backslashes are RTF syntax, so the writer has to escape them for this run to come
    // back.
    s.append(" {braces} \\ back\n", styled);
    // No family is given, so the monospace flag has to survive without a name to infer it from.
    s.append("code()\tx", font("", 11, 400, false, true));
    TextAttributes link = font("Helvetica", 12);
    link.link = "https://example.com/a?b=\"c\"&d={e}";
    link.underline = UnderlineStyle::single;
    link.foreground = QColor(0, 0, 238);
    s.append("a link", link);
    // Covers characters that need one UTF-16 unit and an emoji that needs two, plus a line
    // separator and a carriage return pair, which must not be folded into a plain line break.
    s.append(" naïve 日本 😀 \u2028next\r\n", font("", 12));
    TextAttributes wave = font("Helvetica", 12);
    wave.underline = UnderlineStyle::wave;
    s.append("wavy", wave);

    const QByteArray rtf = RtfWriter::write(s);
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and pass the
    // comparison.
    for (char c : rtf)
        ASSERT_LT(uchar(c), 0x80u) << "RTF is 7-bit";
    QString error;
    const auto back = readRtf(rtf, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->text(), s.text());
    // The quote in the link target is percent-encoded; everything else is identical.
    std::vector<StyledRun> expected = s.runs();
    // Index 4 is the link, the fifth run appended. Its target is written between quotes, so a bare
    // quote would end it early; the braces inside it come back unchanged.
    expected[4].attributes.link = "https://example.com/a?b=%22c%22&d={e}";
    EXPECT_EQ(back->runs(), expected);
}

TEST(Rtf, ReadsADocumentWrittenByPandoc) {
    const QByteArray rtf = readTextFixture("pandoc-document.rtf");
    ASSERT_FALSE(rtf.isEmpty());
    const auto doc = readRtf(rtf);
    ASSERT_TRUE(doc);
    // Every paragraph ends with a line break, the last one included.
    EXPECT_EQ(doc->text(), "Café notes\n"
                           "Plain text with bold words, italic words and a link to the site.\n"
                           "Unicode: naïve façade, Grüße, 日本語, emoji 😀.\n"
                           "Inline code span here.\n");
    auto at = [&](const char* needle) {
        const qsizetype i = doc->text().indexOf(QString::fromUtf8(needle));
        // EXPECT, as ASSERT cannot be used in a lambda that returns a value.
        EXPECT_GE(i, 0) << needle;
        return doc->attributesAt(i);
    };
    const TextAttributes heading = at("Café");
    EXPECT_EQ(heading.font->family, "Helvetica");
    EXPECT_DOUBLE_EQ(heading.font->pointSize, 18);
    EXPECT_TRUE(heading.font->isBold());
    EXPECT_TRUE(at("bold words").font->isBold());
    EXPECT_FALSE(at("Plain").font->isBold());
    EXPECT_DOUBLE_EQ(at("Plain").font->pointSize, 12);
    EXPECT_TRUE(at("italic words").font->italic);
    const TextAttributes link = at("link to the site");
    EXPECT_EQ(link.link, "https://example.com/path?q=1");
    EXPECT_EQ(link.underline, UnderlineStyle::single);
    // The needle starts at the full stop right after the link, so this proves that the link ends
    // where its field does.
    EXPECT_TRUE(at(".\nUnicode").link.isEmpty());
    EXPECT_EQ(at("code span").font->family, "Courier");
    EXPECT_TRUE(at("code span").font->monospace);
}

// The same byte means different things by context: hex 93 is an opening quote in Windows-1252, but
// the first half of a Japanese character once a font with charset 128 is selected.
TEST(Rtf, DecodesCodePagesFieldsAndDestinations) {
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
    };
    // The number after uc says how many fallback characters follow each u escape. With uc2, u8364
    // gives the euro sign and both hex 80 bytes are skipped; with uc0 nothing is, so the c stays.
    // Negative numbers are 16-bit values: -10179 is D83D and -8704 is DE00, which together form
    // one emoji. After bin4 the next four bytes are raw data, so their braces neither open nor
    // close a group, and the brace after the x ends the picture.
    const Case cases[] = {
        {"windows-1252 bytes", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'93q\\'94}", "café “q”"},
        {"raw high bytes in the document code page", "{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0\xe8}", "При"},
        {"font charset", "{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'93\\'fa\\'96\\'7b}", "日本"},
        {"mac roman", "{\\rtf1\\mac \\'8e}", "é"},
        {"unicode with skip count", "{\\rtf1\\uc2 a\\u8364\\'80\\'80b\\uc0\\u8364 c}", "a€b€c"},
        {"skip count stops at group end", "{\\rtf1\\uc3{\\u8364 x}y}", "€y"},
        {"surrogate pair", "{\\rtf1\\u-10179?\\u-8704?}", "😀"},
        {"lone surrogate replaced", "{\\rtf1 a\\u-10179?b}", "a\uFFFDb"},
        {"ignorable and skipped destinations",
         "{\\rtf1{\\*\\generator Foo;}{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}"
         "{\\*\\unknown {\\fldrslt leak}}{\\pict\\pngblip 89504e47}A\\~B\\emdash C\\tab D\\line E\\par}",
         "A\u00a0B\u2014C\tD\u2028E\n"},
        {"binary data skipped", "{\\rtf1{\\pict\\bin4 }{}x}ok}", "ok"},
        {"hidden text", "{\\rtf1 a{\\v hidden}b}", "ab"},
        {"table cells", "{\\rtf1 a\\cell b\\cell\\row c}", "a\tb\t\nc"},
        {"escaped specials", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
    };
    for (const Case& c : cases) {
        QString error;
        const auto doc = readRtf(c.rtf, &error);
        ASSERT_TRUE(doc) << c.name << ": " << error.toStdString();
        EXPECT_EQ(doc->text(), c.text) << c.name;
    }
}

TEST(Rtf, ReadsColoursAndFonts) {
    // Text before any font switch uses font 1, as deff1 says. The colour table starts with an
    // empty entry, so cf1 is red and cf2 is green. Formatting set inside a group ends with it,
    // which is why each letter can be checked on its own.
    const auto doc = readRtf("{\\rtf1\\ansi\\deff1{\\fonttbl\\f0\\fmodern Menlo;\\f1\\fswiss Helvetica;}"
                             "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}"
                             "a{\\cf1\\cb2\\fs30 b}{\\f0\\b\\i\\ul c\\ul0 d}{\\cf9 e}\\plain\\cf1 f}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text(), "abcdef");
    EXPECT_EQ(doc->attributesAt(0).font->family, "Helvetica");
    EXPECT_FALSE(doc->attributesAt(0).foreground);
    const TextAttributes b = doc->attributesAt(1);
    EXPECT_EQ(b.foreground, QColor(255, 0, 0));
    EXPECT_EQ(b.background, QColor(0, 128, 0));
    // fs30 is in half points and so means 15 points.
    EXPECT_DOUBLE_EQ(b.font->pointSize, 15);
    const TextAttributes c = doc->attributesAt(2);
    EXPECT_EQ(c.font->family, "Menlo");
    EXPECT_TRUE(c.font->monospace && c.font->isBold() && c.font->italic);
    EXPECT_EQ(c.underline, UnderlineStyle::single);
    // Still inside the group of c, so only ul0 can have ended the underline.
    EXPECT_EQ(doc->attributesAt(3).underline, UnderlineStyle::none);
    EXPECT_FALSE(doc->attributesAt(4).foreground); // no such colour
    EXPECT_EQ(doc->attributesAt(5).foreground, QColor(255, 0, 0));
    // No size is in force after plain, so the default of 12 points applies.
    EXPECT_DOUBLE_EQ(doc->attributesAt(5).font->pointSize, 12);
}

TEST(Rtf, MalformedInputGivesTextOrAnErrorNeverACrash) {
    struct Case {
        const char* name;
        QByteArray rtf;
        std::optional<QString> text; // none: an error
    };
    // Damage alone is no error: a document cut off midway keeps the text read so far, and text
    // after the outermost group closes is ignored. Errors are for input that is not RTF or that
    // passes a bound; maxGroups empty groups plus the outer one are one too many. The NUL row
    // passes its length of 11, as the array would otherwise end at the zero byte. The field row
    // pairs 200000 instruction characters with 20000 results, so handling the instruction anew for
    // each result would touch four billion characters.
    const Case cases[] = {
        {"not rtf", "hello", std::nullopt},
        {"empty", "", std::nullopt},
        {"truncated", "{\\rtf1{\\b bold", "bold"},
        {"truncated inside a control word", "{\\rtf1 ab\\u12", "ab\u000c"},
        {"truncated hex escape", "{\\rtf1 ab\\'", "ab"},
        {"extra closing braces", "{\\rtf1 a}}}}b", "a"},
        {"huge numbers", "{\\rtf1\\fs99999999999999999999\\u99999999999999?a\\f-99999999999 b\\cf2147483648 "
                         "\\uc99999999999\\bin99999999999}",
         "ab"},
        {"unterminated field", "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"x", ""},
        {"deep nesting", "{\\rtf1" + QByteArray(100000, '{') + "x", std::nullopt},
        {"many groups", "{\\rtf1" + QByteArray("{}").repeated(int(RtfReader::maxGroups)) + "x}", std::nullopt},
        {"nul bytes", QByteArray("{\\rtf1 a\0b}", 11), "ab"},
        {"huge field instruction with many results",
         "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"" + QByteArray(200000, 'a') + "\"}" +
             QByteArray("{\\fldrslt x}").repeated(20000) + "}}",
         QString(20000, u'x')},
        {"unknown code page", "{\\rtf1\\ansicpg99999 caf\\'e9}", "café"},
    };
    for (const Case& c : cases) {
        QString error;
        const auto doc = readRtf(c.rtf, &error);
        EXPECT_EQ(doc.has_value(), c.text.has_value()) << c.name;
        // Guards both dereferences, since the EXPECT above does not stop a row whose outcome is
        // wrong.
        if (doc && c.text)
            EXPECT_EQ(doc->text(), *c.text) << c.name;
        if (!doc)
            EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // Nesting within the bound is fine.
    const auto nested = readRtf("{\\rtf1" + QByteArray(RtfReader::maxDepth - 2, '{') + "x}");
    // The outer group and maxDepth - 2 inner ones leave maxDepth - 1 open at once. Only one of
    // them is closed, which is no error either.
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->text(), "x");
}
