/*
 * Colours source text and compares single tokens with the palette, unit by unit. Fixtures cover
 * the languages, while short inline texts cover how passes override each other, where JSON keys
 * end and how long texts are cut. The last test compares the keyword scanner with the regular
 * expression that defines it, on chosen and on pseudo-random texts, so a change to either has to
 * keep both in step.
 */
#include "TestSupport.h"
#include "core/text/IcuRegex.h"
#include "core/text/SyntaxHighlighter.h"

#include <gtest/gtest.h>

namespace {

struct Token {
    QString text;
    QColor color;
    bool semibold;
};

// The colour and weight of the first occurrence of `needle` (checked over all its units).
void expectToken(const StyledText& styled, const QString& needle, const QColor& color, bool semibold,
                 const char* context) {
    // Only the first occurrence counts, so a needle has to be chosen so that nothing earlier in
    // the text contains it.
    const qsizetype at = styled.text().indexOf(needle);
    // A fatal assertion leaves only this helper; the caller goes on with its next token.
    ASSERT_GE(at, 0) << context << ": " << needle.toStdString();
    for (qsizetype i = at; i < at + needle.size(); ++i) {
        const TextAttributes a = styled.attributesAt(i);
        ASSERT_TRUE(a.font && a.foreground) << context;
        EXPECT_EQ(*a.foreground, color) << context << ": " << needle.toStdString() << " at " << i - at;
        EXPECT_EQ(a.font->weight, semibold ? StyledFont::semiboldWeight : StyledFont::regularWeight)
            << context << ": " << needle.toStdString();
        EXPECT_TRUE(a.font->monospace);
    }
}

// An unreadable fixture becomes an empty text. The comparison of whole texts then still passes,
// and it is the token search that fails.
QString fixture(const char* name) { return QString::fromUtf8(readTextFixture(QStringLiteral("code/") + name)); }

} // namespace

TEST(SyntaxHighlighter, ColoursTheTokensOfEachLanguageFixture) {
    const auto& p = SyntaxHighlighter::palette(false);
    struct Case {
        const char* file;
        CodeLanguage language;
        std::vector<Token> tokens;
    };
    // Some rows pin what must not be coloured: true in JSON stays in the base colour, and so does
    // 12px, because digits that run into letters are no number. Keywords are not tied to their own
    // language, as var in the style sheet shows.
    const Case cases[] = {
        {"sample.json",
         CodeLanguage::json,
         {{"\"name\"", p.jsonKey, true},
          {"\"Sorvanta\"", p.string, false},
          {"2", p.number, false},
          {"true", p.base, false},
          {"0.75", p.number, false}}},
        {"sample.swift",
         CodeLanguage::swift,
         {{"struct", p.keyword, true}, {"Clip", p.base, false}, {"\"untitled\"", p.string, false}}},
        {"sample.js",
         CodeLanguage::javascript,
         {{"const", p.keyword, true}, {"// double every item", p.comment, false}, {"3", p.number, false}}},
        {"sample.py",
         CodeLanguage::python,
         {{"def", p.keyword, true}, {"# list the folder", p.comment, false}, {"for", p.keyword, true}}},
        {"sample.sh", CodeLanguage::shell, {{"#!/bin/sh", p.comment, false}, {"\"building\"", p.string, false}}},
        {"sample.sql",
         CodeLanguage::sql,
         {{"SELECT", p.keyword, true}, {"'text'", p.string, false}, {"10", p.number, false}}},
        {"sample.html", CodeLanguage::html, {{"\"x\"", p.string, false}}},
        {"sample.css", CodeLanguage::css, {{"var", p.keyword, true}, {"12px", p.base, false}}},
    };
    for (const Case& c : cases) {
        const QString text = fixture(c.file);
        const StyledText styled = SyntaxHighlighter::highlight(text, c.language, false, 11.5, 2400);
        // Highlighting may not alter the text. This also needs each fixture to stay within the
        // limit of 2400 characters, or the tail would be cut.
        EXPECT_EQ(styled.text(), text) << c.file;
        for (const Token& t : c.tokens)
            expectToken(styled, t.text, t.color, t.semibold, c.file);
    }
}

TEST(SyntaxHighlighter, LaterPassesOverrideEarlierOnes) {
    const auto& p = SyntaxHighlighter::palette(true);
    // A keyword inside a string keeps the strong font; a comment resets it.
    const StyledText s = SyntaxHighlighter::highlight(
        QStringLiteral("let s = \"return 1\" // if 2\ncolor: #fff; x\n/* a\nfor */ y -- z"), CodeLanguage::swift,
        true, 13, 64000);
    // The string pass replaces the colour but leaves the semibold font of the keyword pass, so
    // "return" ends up string coloured and semibold.
    expectToken(s, "return", p.string, true, "keyword in string");
    expectToken(s, "1\"", p.string, false, "number in string");
    // A comment sets colour and font together, so "if" loses its semibold weight here. The comment
    // forms apply whatever the language is: "#" and "--" start one in Swift text too.
    expectToken(s, "// if 2", p.comment, false, "line comment");
    expectToken(s, "#fff; x", p.comment, false, "hash comment");
    // The block comment spans a line break, and the keyword "for" on its second line is reset as
    // well.
    expectToken(s, "/* a\nfor */", p.comment, false, "block comment");
    expectToken(s, "-- z", p.comment, false, "dash comment");
    // The "y" stands between two comments and shows that the first ends at its closing mark.
    expectToken(s, "y", p.base, false, "between comments");
    EXPECT_DOUBLE_EQ(s.attributesAt(0).font->pointSize, 13);
}

TEST(SyntaxHighlighter, JsonKeysIncludeTheBlanksBeforeTheColon) {
    const auto& p = SyntaxHighlighter::palette(false);
    const StyledText s = SyntaxHighlighter::highlight(QStringLiteral("{\"a\\\"b\"  : \"v\", \"n\": null}"),
                                                      CodeLanguage::json, false, 11.5, 2400);
    // The escaped quote does not end the key, and the two blanks after the closing quote share its
    // style. The colon itself is back in the base style.
    expectToken(s, "\"a\\\"b\"  ", p.jsonKey, true, "escaped key");
    expectToken(s, ": ", p.base, false, "colon");
    expectToken(s, "\"v\"", p.string, false, "value");
    expectToken(s, "null", p.base, false, "json literal");
}

TEST(SyntaxHighlighter, CutsAtMaxCharactersButKeepsOne) {
    // A limit below one is raised to one, so a text that is not empty never vanishes.
    EXPECT_EQ(SyntaxHighlighter::highlight("éa", CodeLanguage::code, false, 11.5, 0).text(), "é");
    // The limit counts characters rather than units: the one kept here is an "e" with its
    // combining accent, two units long.
    EXPECT_EQ(SyntaxHighlighter::highlight("e\u0301ab", CodeLanguage::code, false, 11.5, -5).text(), "e\u0301");
    EXPECT_EQ(SyntaxHighlighter::highlight("abcdef", CodeLanguage::code, false, 11.5, 3).text(), "abc");
    EXPECT_TRUE(SyntaxHighlighter::highlight("", CodeLanguage::code, false, 11.5, 3).isEmpty());
}

TEST(SyntaxHighlighter, KeywordScanMatchesTheIcuPattern) {
    const auto pattern = IcuRegex::compile(SyntaxHighlighter::keywordPattern);
    ASSERT_TRUE(pattern);
    // These texts probe the word boundaries: underscores, digits, accented letters, combining
    // marks, joiners and other format characters, and emoji right beside a keyword.
    std::vector<QString> texts = {
        "if x in y: return None", "_if if_ if2 2if éif ifé if\u0301 \u0301if if\u200Dx \u200Bif",
        "interface interfaces Interface SELECT select FROM-from", "a.new(b)+typeof c;let\tvar\nconst",
        "😀if if😀 日本if ifَ", "",
    };
    // Random mixes of keyword pieces, letters, digits, marks, format characters and punctuation.
    const QStringList pieces = {"if", "in", "for", "class", "SET", "x", "_", "1", " ", ".", "\u0301", "\u200B", "é",
                                "😀", "\n", "ab", "None", "de"};
    // The fixed seed makes each run use the same 300 texts, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int n = 0; n < 300; ++n) {
        QString t;
        for (int k = 0; k < 12; ++k) {
            // The unsigned product wraps modulo 2^32, which the generator relies on. The index
            // comes from the upper 16 bits because the low bits of such a generator repeat after a
            // short period.
            seed = seed * 1103515245u + 12345u;
            t += pieces[(seed >> 16) % pieces.size()];
        }
        texts.push_back(t);
    }
    for (const QString& t : texts) {
        std::vector<std::pair<qsizetype, qsizetype>> expected, got;
        IcuRegex::forEachMatch(pattern.get(), t, [&](qsizetype s, qsizetype e) { expected.emplace_back(s, e); });
        SyntaxHighlighter::forEachKeyword(t, [&](qsizetype s, qsizetype e) { got.emplace_back(s, e); });
        // Comparing the full lists of start and end pairs catches extra, lost and shifted matches
        // alike.
        EXPECT_EQ(got, expected) << t.toStdString();
    }
}
