/*
 * Checks the invariant behind styled text: its runs start at 0, leave no gap, are never empty, and
 * no two neighbours have equal attributes. Edits by range, building from a list of runs, slicing
 * and appending all have to restore that form. Ranges that reach outside the text are clipped to
 * it.
 */
#include "core/text/StyledText.h"

#include <gtest/gtest.h>

namespace {
TextAttributes bold() {
    TextAttributes a;
    a.font = StyledFont{"Helvetica", 12, StyledFont::boldWeight};
    return a;
}
TextAttributes linked(const QString& url) {
    TextAttributes a;
    a.link = url;
    return a;
}
} // namespace

TEST(StyledText, KeepsRunsContiguousAndMerged) {
    StyledText s("Hello brave world");
    s.setAttributes(0, 5, bold());
    s.setAttributes(6, 5, bold());
    // The blank at index 5 was the only plain unit between the ranges 0 to 5 and 6 to 11. Once it
    // is bold, all three pieces have to collapse into one run of 11.
    s.setAttributes(5, 1, bold()); // joins the two bold ranges
    ASSERT_EQ(s.runs().size(), 2u);
    EXPECT_EQ(s.runs()[0], (StyledRun{0, 11, bold()}));
    EXPECT_EQ(s.runs()[1], (StyledRun{11, 6, {}}));

    // Units 3 to 12 gain the underline and keep their other attributes. That splits the 17 units
    // into runs of 3, 8, 2 and 4, with index 13 the first one outside.
    s.update(3, 10, [](TextAttributes& a) { a.underline = UnderlineStyle::single; });
    qsizetype covered = 0;
    for (size_t i = 0; i < s.runs().size(); ++i) {
        EXPECT_EQ(s.runs()[i].start, covered);
        EXPECT_GT(s.runs()[i].length, 0);
        if (i > 0)
            EXPECT_NE(s.runs()[i].attributes, s.runs()[i - 1].attributes);
        covered += s.runs()[i].length;
    }
    EXPECT_EQ(covered, s.length());
    EXPECT_TRUE(s.attributesAt(4).font->isBold());
    EXPECT_EQ(s.attributesAt(4).underline, UnderlineStyle::single);
    EXPECT_EQ(s.attributesAt(12).underline, UnderlineStyle::single);
    EXPECT_FALSE(s.attributesAt(12).font);
    EXPECT_EQ(s.attributesAt(13).underline, UnderlineStyle::none);

    // Out-of-range edits are clipped, not fatal.
    s.setAttributes(-5, 1000, {});
    EXPECT_EQ(s.runs().size(), 1u);
    // Reading past the end yields plain attributes.
    EXPECT_TRUE(s.attributesAt(99).isPlain());
}

TEST(StyledText, BuildsFromRunsAppendsAndSlices) {
    // The runs are given out of order, with a gap and an excess length. They get sorted, units 2
    // and 3 are filled with a plain run, and the length 10 is cut to the 2 units that remain.
    const StyledText built("abcdef", {StyledRun{4, 10, bold()}, StyledRun{0, 2, linked("x")}});
    ASSERT_EQ(built.runs().size(), 3u);
    EXPECT_EQ(built.runs()[0], (StyledRun{0, 2, linked("x")}));
    EXPECT_EQ(built.runs()[1], (StyledRun{2, 2, {}}));
    EXPECT_EQ(built.runs()[2], (StyledRun{4, 2, bold()}));

    StyledText joined = built.mid(3, 2);
    EXPECT_EQ(joined.text(), "de");
    // The slice "de" is one plain and one bold unit. The appended bold "fg" joins that bold "e",
    // giving a run at 1 of length 3.
    joined.append("fg", bold());
    joined.append(StyledText("h", linked("y")));
    EXPECT_EQ(joined.text(), "defgh");
    ASSERT_EQ(joined.runs().size(), 3u);
    EXPECT_EQ(joined.runs()[1], (StyledRun{1, 3, bold()}));
    EXPECT_EQ(joined.runs()[2], (StyledRun{4, 1, linked("y")}));
    EXPECT_TRUE(StyledText().runs().empty());
    // Attributes given for an empty text are dropped, since a run of length 0 would break the
    // invariant.
    EXPECT_TRUE(StyledText("", bold()).runs().empty());
}
