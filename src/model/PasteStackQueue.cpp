/*
 * Stores clips in arrival order and reads them from either end according to a flag, so reversing
 * leaves the list itself untouched. append() first removes a clip with the same id, and the
 * constructor relies on it for lists with duplicates.
 */
#include "model/PasteStackQueue.h"

#include <algorithm>

PasteStackQueue::PasteStackQueue(const QList<ClipItem>& clips) {
    for (const ClipItem& clip : clips)
        append(clip);
}

std::optional<ClipItem> PasteStackQueue::next() const {
    if (items.isEmpty())
        return std::nullopt;
    return reversed ? items.last() : items.first();
}

QList<ClipItem> PasteStackQueue::upcoming() const {
    QList<ClipItem> out = items;
    if (reversed)
        std::reverse(out.begin(), out.end());
    return out;
}

void PasteStackQueue::append(const ClipItem& clip) {
    remove(clip.id);
    items.append(clip);
}

void PasteStackQueue::remove(qint64 id) {
    items.removeIf([id](const ClipItem& c) { return c.id == id; });
}

void PasteStackQueue::remove(const QSet<qint64>& ids) {
    items.removeIf([&ids](const ClipItem& c) { return ids.contains(c.id); });
}

void PasteStackQueue::reorderUpcoming(qint64 draggedID, qint64 targetID) {
    if (draggedID == targetID)
        return;
    QList<ClipItem> order = upcoming();
    const auto position = [&order](qint64 id) -> qsizetype {
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (order[i].id == id)
                return i;
        }
        return -1;
    };
    const qsizetype from = position(draggedID);
    const qsizetype to = position(targetID);
    if (from < 0 || to < 0)
        return;
    // In the order 1, 2, 3, 4, dragging 1 onto 3 gives from 0 and to 2: removal leaves 2, 3, 4 and
    // insertion gives 2, 3, 1, 4. Dragging 4 onto 2 gives 1, 4, 2, 3.
    const ClipItem dragged = order.takeAt(from);
    // The target's index before the removal: moving down lands after it, moving up before it.
    order.insert(to, dragged);
    // The move was made in upcoming order; items must go back in stored order.
    if (reversed)
        std::reverse(order.begin(), order.end());
    items = order;
}
