#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QSet>
#include <optional>

// The clips of a paste stack still to paste. Items are kept in the order they came (the stored order);
// pastes take them in the upcoming order, which is the stored order or, when reversed, its opposite. No
// two items share an id: a clip that comes again replaces the older copy and moves to the end.
struct PasteStackQueue {
    QList<ClipItem> items;
    bool reversed = false;

    PasteStackQueue() = default;
    // Appends the clips one by one: of several with one id the last remains, at its position.
    explicit PasteStackQueue(const QList<ClipItem>& clips);

    // The clip the next paste takes; absent when the queue is empty.
    std::optional<ClipItem> next() const;
    QList<ClipItem> upcoming() const;

    void append(const ClipItem& clip);
    void remove(qint64 id);
    void remove(const QSet<qint64>& ids);
    // Moves the dragged clip to the target's place in the upcoming order: towards the end it lands just
    // after the target, towards the front just before it. Unknown ids and a clip onto itself change nothing.
    void reorderUpcoming(qint64 draggedID, qint64 targetID);

    bool isEmpty() const { return items.isEmpty(); }
    qsizetype size() const { return items.size(); }
    bool operator==(const PasteStackQueue&) const = default;
};
