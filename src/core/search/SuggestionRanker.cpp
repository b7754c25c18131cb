/*
 * Scores clips for a target application from decaying paste times, a source match and the clip's
 * own age, then moves the best ones up the list. The promoting function calls the ranking one with
 * the first clip excluded, and rebuilds the list from its result. The caller supplies the current
 * time, so equal inputs give equal results.
 */
#include "core/search/SuggestionRanker.h"

#include <algorithm>
#include <cmath>

namespace SuggestionRanker {

namespace {
double decay(double ageSeconds, double halfLife) {
    // A time in the future counts as age zero, so one event never weighs more than 1.
    return std::exp2(-std::max(0.0, ageSeconds) / halfLife);
}
} // namespace

QList<ClipItem> rank(const QList<ClipItem>& clips, const QString& target, const PasteTimes& pasteTimes,
                     const QSet<qint64>& excluding, Date now) {
    struct Scored {
        qsizetype index;
        double score;
    };
    std::vector<Scored> kept;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const ClipItem& clip = clips[i];
        if (excluding.contains(clip.id))
            continue;
        double usage = 0;
        if (const auto it = pasteTimes.constFind(clip.id); it != pasteTimes.constEnd())
            for (const Date& t : *it)
                usage += decay(now.secondsSince(t), pasteHalfLife);
        const bool sourceMatches = clip.sourceBundleID && *clip.sourceBundleID == target;
        // Recency alone never qualifies a clip; it needs a paste into the target or a matching
        // source.
        if (!(usage > 0) && !sourceMatches)
            continue;
        // A never-pasted clip copied from the target 2 days ago scores 0.5 + 0.5 × 0.5 = 0.75 and
        // is kept; at 6 days it scores 0.5625 and drops out.
        const double score = usage + (sourceMatches ? sourceBonus : 0) +
                             recencyWeight * decay(now.secondsSince(clip.createdAt), recencyHalfLife);
        if (score >= keepThreshold)
            kept.push_back({i, score});
    }
    // Equal scores go newest first; equal times too keep their input order.
    std::stable_sort(kept.begin(), kept.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return clips[a.index].createdAt > clips[b.index].createdAt;
    });
    QList<ClipItem> out;
    for (qsizetype i = 0; i < qsizetype(kept.size()) && i < maxSuggestions; ++i)
        out.append(clips[kept[i].index]);
    return out;
}

QSet<qint64> promote(QList<ClipItem>& clips, const QString& target, const PasteTimes& pasteTimes,
                     const QSet<qint64>& concealed, Date now) {
    if (clips.isEmpty())
        return {};
    QSet<qint64> excluding = concealed;
    // The first clip is put back separately below, so ranking it as well would list it twice.
    excluding.insert(clips.first().id);
    const QList<ClipItem> ranked = rank(clips, target, pasteTimes, excluding, now);
    if (ranked.isEmpty())
        return {};
    QSet<qint64> promoted;
    for (const ClipItem& clip : ranked)
        promoted.insert(clip.id);
    QList<ClipItem> reordered;
    reordered.reserve(clips.size());
    reordered.append(clips.first());
    reordered.append(ranked);
    for (qsizetype i = 1; i < clips.size(); ++i)
        if (!promoted.contains(clips[i].id))
            reordered.append(clips[i]);
    clips = std::move(reordered);
    return promoted;
}

} // namespace SuggestionRanker
