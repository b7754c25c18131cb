/*
 * Runs the highlighter on short texts and reads the result back through the styled runs. A match
 * is recognised only by its background colour, so the helper and the call under test have to use
 * the same dark flag. The cases cover how terms are compared and trimmed, which attributes the two
 * kinds of run get, and where the search stops.
 */
#include "core/text/SearchHighlighter.h"

#include <gtest/gtest.h>

namespace {

// The marked ranges of a highlighted text, as substrings.
QStringList marked(const StyledText& s, bool dark) {
    // Neighbouring runs with equal attributes are merged, so matches that overlap come out as one
    // string: "abc" and "cde" in "abcdef" give the single entry "abcde".
    QStringList out;
    for (const StyledRun& r : s.runs())
        if (r.attributes.background == SearchHighlighter::colors(dark).matchBackground)
            out << s.text().mid(r.start, r.length);
    return out;
}

} // namespace

TEST(SearchHighlighter, MatchesIgnoringCaseAndDiacritics) {
    struct Case {
        const char* name;
        QString text;
        QStringList terms;
        QStringList expected;
    };
    // Matching folds case, accents and sharp s, yet the marked range is measured in the source
    // text: "strasse" has seven letters and marks the six of "Straße", and "café" marks all five
    // units of the decomposed spelling. Terms that are blank after trimming mark nothing.
    const Case cases[] = {
        {"unaccented term finds accented capital", "Crème BRÛLÉE au café", {"brulee", "cafe"}, {"BRÛLÉE", "café"}},
        {"accented term finds plain text", "resume and résumé", {"résumé"}, {"resume", "résumé"}},
        {"decomposed text is marked whole", "cafe\u0301 bar", {"café"}, {"cafe\u0301"}},
        {"doubled word marks both", "the the end", {"the"}, {"the", "the"}},
        {"terms are trimmed", "Hello World", {"  world\n"}, {"World"}},
        {"overlapping terms", "abcdef", {"abc", "cde"}, {"abcde"}},
        {"empty and blank terms", "Hello", {"", "  \t"}, {}},
        {"no match", "Hello", {"xyz"}, {}},
        {"German sharp s", "Straße", {"strasse"}, {"Straße"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marked(SearchHighlighter::highlight(c.text, c.terms, false, 13), false), c.expected) << c.name;
}

TEST(SearchHighlighter, AppliesPlainAndMatchStyles) {
    const StyledText s = SearchHighlighter::highlight("say hello", {"HELLO"}, true, 12.5, 400, true);
    // "say " and "hello" make exactly two runs, so index 0 is the plain part and index 1 the
    // match.
    ASSERT_EQ(s.runs().size(), 2u);
    const TextAttributes plain = s.runs()[0].attributes;
    EXPECT_EQ(plain.foreground, SearchHighlighter::colors(true).secondaryLabel);
    EXPECT_FALSE(plain.background);
    EXPECT_EQ(plain.font->weight, 400);
    EXPECT_DOUBLE_EQ(plain.font->pointSize, 12.5);
    const TextAttributes match = s.runs()[1].attributes;
    EXPECT_EQ(match.foreground, SearchHighlighter::colors(true).matchText);
    // The requested weight of 400 applies to plain text only; a match is semibold whatever was
    // asked for.
    EXPECT_EQ(match.font->weight, StyledFont::semiboldWeight);

    const StyledText none = SearchHighlighter::highlight("say hello", {" "}, false, 13, 600, false);
    ASSERT_EQ(none.runs().size(), 1u);
    EXPECT_EQ(none.runs()[0].attributes.foreground, SearchHighlighter::colors(false).label);
    EXPECT_EQ(none.runs()[0].attributes.font->weight, 600);
}

TEST(SearchHighlighter, LooksOnlyAtTheFirst1600Characters) {
    // Combining accents make characters longer than one unit: the limit counts characters.
    const QString head = QString("e\u0301").repeated(1598);
    // The head is 1598 characters but 3196 units, which leaves room for two more characters. The
    // text is cut after "ab", so "cd" and the second "ab" are never seen.
    const StyledText s = SearchHighlighter::highlight(head + "abcd" + "abc", {"ab", "cd"}, false, 13);
    EXPECT_EQ(s.text(), head + "ab");
    EXPECT_EQ(marked(s, false), QStringList{"ab"});
}
