/*
 * Checks which clips are suggested for a target app, based on where they were copied from and when
 * they were pasted. Helpers build clips and paste times relative to one fixed instant, so ages are
 * exact. The tests first probe the score threshold through rank, then its order and limit, and
 * finally how promote rearranges a list in place.
 */
#include "core/search/SuggestionRanker.h"

#include <gtest/gtest.h>

namespace {

constexpr double day = 86400;
const Date now = Date::fromSeconds(1'700'000'000);
const QString target = "org.gnome.TextEditor";

// A negative age puts the creation time after now, which the tie test relies on.
ClipItem clip(qint64 id, double ageDays, std::optional<QString> source = std::nullopt) {
    ClipItem c;
    c.id = id;
    c.createdAt = now.addingSeconds(-ageDays * day);
    c.sourceBundleID = std::move(source);
    return c;
}

QList<qint64> ids(const QList<ClipItem>& clips) {
    QList<qint64> out;
    for (const auto& c : clips)
        out.append(c.id);
    return out;
}

QList<Date> pastedDaysAgo(std::initializer_list<double> days) {
    QList<Date> out;
    for (double d : days)
        out.append(now.addingSeconds(-d * day));
    return out;
}

TEST(SuggestionRanker, ScoresDecayAcrossTheThreshold) {
    struct Case {
        const char* what;
        ClipItem clip;
        SuggestionRanker::PasteTimes pastes;
        bool kept;
    };
    // The kept and dropped ages bracket the threshold: a copy from the target drops out between
    // 4.6 and 4.7 days, a single paste between 5.1 and 5.2 days. Being new is not enough without a
    // matching source or a paste.
    const std::vector<Case> table = {
        {"copied from target just now", clip(1, 0, target), {}, true},
        {"copied from target 4.6 days ago", clip(1, 4.6, target), {}, true},
        {"copied from target 4.7 days ago", clip(1, 4.7, target), {}, false},
        {"pasted once 5.1 days ago, copied elsewhere long ago",
         clip(1, 400, "other"),
         {{1, pastedDaysAgo({5.1})}},
         true},
        {"pasted once 5.2 days ago", clip(1, 400, "other"), {{1, pastedDaysAgo({5.2})}}, false},
        {"from another app, brand new, never pasted", clip(1, 0, "other"), {}, false},
        {"no source, brand new, never pasted", clip(1, 0), {}, false},
        {"source matches only exactly", clip(1, 0, target.toUpper()), {}, false},
        {"a paste in the future counts as now", clip(1, 400), {{1, pastedDaysAgo({-30})}}, true},
    };
    for (const Case& c : table) {
        const auto ranked = SuggestionRanker::rank({c.clip}, target, c.pastes, {}, now);
        EXPECT_EQ(ranked.size(), c.kept ? 1 : 0) << c.what;
    }
}

TEST(SuggestionRanker, RanksBestThreeAndBreaksTiesByRecency) {
    // Pastes at age zero make the scores grow with their number: clip 3 has four, clip 2 three,
    // clip 4 two and clip 5 one.
    const QList<ClipItem> clips = {clip(1, 0, target), clip(2, 1), clip(3, 2), clip(4, 3), clip(5, 4)};
    const SuggestionRanker::PasteTimes pastes = {{2, pastedDaysAgo({0, 0, 0})},
                                                 {3, pastedDaysAgo({0, 0, 0, 0})},
                                                 {4, pastedDaysAgo({0, 0})},
                                                 {5, pastedDaysAgo({0})}};
    EXPECT_EQ(ids(SuggestionRanker::rank(clips, target, pastes, {}, now)), (QList<qint64>{3, 2, 4}));
    // With clip 3 excluded the next one moves up. Clip 5 with one fresh paste takes the last place
    // ahead of clip 1, which was just copied from the target.
    EXPECT_EQ(ids(SuggestionRanker::rank(clips, target, pastes, {3}, now)), (QList<qint64>{2, 4, 5}));

    // Creation times after now count as now, so these score the same: the later one comes first, and clips equal
    // in score and time keep their input order.
    const QList<ClipItem> future = {clip(7, -1, target), clip(8, -2, target), clip(9, -2, target)};
    EXPECT_EQ(ids(SuggestionRanker::rank(future, target, {}, {}, now)), (QList<qint64>{8, 9, 7}));
}

TEST(SuggestionRanker, PromoteKeepsTheNewestClipAndSkipsConcealed) {
    const QList<ClipItem> original = {clip(1, 0, target), clip(2, 0.1), clip(3, 0.2), clip(4, 0.3), clip(5, 0.4)};
    const SuggestionRanker::PasteTimes pastes = {{1, pastedDaysAgo({0, 0, 0, 0, 0})},
                                                 {4, pastedDaysAgo({0})},
                                                 {5, pastedDaysAgo({0, 0})},
                                                 {3, pastedDaysAgo({0})}};

    QList<ClipItem> clips = original;
    // Clip 1 has five pastes but stays first without being counted as promoted. Clip 5 leads with
    // two pastes; clips 3 and 4 tie, and the newer one goes first.
    EXPECT_EQ(SuggestionRanker::promote(clips, target, pastes, {}, now), (QSet<qint64>{5, 3, 4}));
    EXPECT_EQ(ids(clips), (QList<qint64>{1, 5, 3, 4, 2}));

    clips = original;
    // The free place is not filled with clip 2, which has no score; it and the concealed clip
    // follow in their old order.
    EXPECT_EQ(SuggestionRanker::promote(clips, target, pastes, {5}, now), (QSet<qint64>{3, 4}));
    EXPECT_EQ(ids(clips), (QList<qint64>{1, 3, 4, 2, 5}));

    // Nothing to promote: the list stays as it was.
    clips = original;
    EXPECT_TRUE(SuggestionRanker::promote(clips, "elsewhere", {}, {}, now).isEmpty());
    EXPECT_EQ(ids(clips), ids(original));

    QList<ClipItem> empty;
    EXPECT_TRUE(SuggestionRanker::promote(empty, target, pastes, {}, now).isEmpty());
}

} // namespace
