#pragma once

#include "model/AppModel.h"

#include <QList>
#include <QString>

// What the search pill decides, apart from drawing: which filter pills it shows, and the two-way
// binding between its field and the model's whole search text.
namespace SearchPillRules {

// At most this many pills show; later filter tokens stay in the field as text.
inline constexpr int maxShownPills = 2;

// The first two of the model's pills.
QList<AppModel::ActiveFilterPill> shownPills(const QList<AppModel::ActiveFilterPill>& pills);

// The field's text: the search text without the shown pills' words. Whitespace runs between the
// remaining words become single spaces; a trailing space stays when words remain.
QString fieldText(const QString& searchText, const QList<AppModel::ActiveFilterPill>& shown);

// The search text after the user edited the field to `edited`: the shown pills' words first, then the
// edited text trimmed of spaces and tabs at both ends (one trailing space kept when it had one).
QString searchTextAfterEdit(const QString& edited, const QList<AppModel::ActiveFilterPill>& shown);

// Sizes in points: the sidebar's narrow capsule and the wide toolbar's.
struct Widths {
    double capsuleMin;
    double capsuleMax;
    double fieldMin;
    double fieldMax;
};
Widths widths(bool compact);

} // namespace SearchPillRules
