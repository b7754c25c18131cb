#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Picks the clips the user is likely to paste into the target application: those pasted there
// before (weighted by how recently) and those copied from it, both favouring recent clips.
// Pure arithmetic on values.
namespace SuggestionRanker {

constexpr double pasteHalfLife = 604800;   // 7 days
constexpr double recencyHalfLife = 172800; // 2 days
constexpr double sourceBonus = 0.5;
constexpr double recencyWeight = 0.5;
constexpr double keepThreshold = 0.6; // inclusive
constexpr int maxSuggestions = 3;

using PasteTimes = QHash<qint64, QList<Date>>;

// The suggested clips, best first, at most three.
QList<ClipItem> rank(const QList<ClipItem>& clips, const QString& target, const PasteTimes& pasteTimes,
                     const QSet<qint64>& excluding, Date now);

// Moves the suggested clips right behind the first (newest) clip, which never moves; concealed clips are never
// suggested. Returns the ids it moved; the list is unchanged when that set is empty.
QSet<qint64> promote(QList<ClipItem>& clips, const QString& target, const PasteTimes& pasteTimes,
                     const QSet<qint64>& concealed, Date now);

} // namespace SuggestionRanker
