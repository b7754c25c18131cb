/*
 * Converts between the whole search text and the part shown in the field beside the pills.
 * fieldText removes the words that have become pills, and searchTextAfterEdit puts their raw words
 * back in front of what was typed. Both must be given the same shown list, or words would be lost
 * or doubled.
 */
#include "ui/panel/SearchPillRules.h"

namespace {

QStringList words(const QString& text) {
    QStringList out;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

bool endsWithSpace(const QString& text) {
    return text.endsWith(u' ');
}

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

namespace SearchPillRules {

QList<AppModel::ActiveFilterPill> shownPills(const QList<AppModel::ActiveFilterPill>& pills) {
    return pills.mid(0, maxShownPills);
}

QString fieldText(const QString& searchText, const QList<AppModel::ActiveFilterPill>& shown) {
    if (shown.isEmpty())
        return searchText;
    const QStringList all = words(searchText);
    QStringList kept;
    // A pill's index counts words as split by words(). With a pill at index 1, "a b c " becomes "a
    // c ".
    for (int i = 0; i < all.size(); ++i) {
        bool isPill = false;
        for (const AppModel::ActiveFilterPill& pill : shown)
            isPill = isPill || pill.index == i;
        if (!isPill)
            kept << all.at(i);
    }
    QString out = kept.join(u' ');
    if (endsWithSpace(searchText) && !kept.isEmpty())
        out += u' ';
    return out;
}

QString searchTextAfterEdit(const QString& edited, const QList<AppModel::ActiveFilterPill>& shown) {
    if (shown.isEmpty())
        return edited;
    QStringList raws;
    for (const AppModel::ActiveFilterPill& pill : shown)
        raws << pill.raw;
    const QString prefix = raws.join(u' ');
    // Line breaks are not trimmed: only what a person types between words in one line.
    qsizetype from = 0;
    qsizetype to = edited.size();
    while (from < to && isSpaceOrTab(edited.at(from)))
        ++from;
    while (to > from && isSpaceOrTab(edited.at(to - 1)))
        --to;
    const QString trimmed = edited.mid(from, to - from);
    // Clearing the field keeps the pills: with the raw word "b" the result is "b ", which
    // fieldText turns back into an empty field once that word is the pill at index 0.
    if (trimmed.isEmpty())
        return prefix + u' ';
    return prefix + u' ' + trimmed + (endsWithSpace(edited) ? QStringLiteral(" ") : QString());
}

// The values follow the member order of Widths; all are doubles, so a reordered struct would still
// compile with the wrong sizes.
Widths widths(bool compact) {
    return compact ? Widths{190, 236, 90, 180} : Widths{282, 420, 140, 240};
}

} // namespace SearchPillRules
