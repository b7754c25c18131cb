/*
 * Switches, creates, edits, deletes and reorders pinboards, and moves clips between them and the
 * history, which an empty pinboard id stands for. Changes are written to the database first; the
 * sync request, the undo entry and the refresh follow only once the write went through. Moves and
 * reorders register undo closures that hold the earlier arrangement by value and watch the model
 * through a QPointer, since they may run much later.
 */
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "platform/SoundPlayer.h"
#include "services/sync/SyncRequests.h"

#include <QPointer>

namespace {
constexpr double syncDelaySeconds = 5;

QString newPinboardName() {
    return L10n::t(QStringLiteral("New Pinboard"));
}

// Returns -1 for an id that is not in the list; callers must check for it before using the result
// as a position.
int indexOfPinboard(const QList<Pinboard>& pinboards, qint64 id) {
    for (int i = 0; i < pinboards.size(); ++i) {
        if (pinboards.at(i).id == id)
            return i;
    }
    return -1;
}
} // namespace

SyncRequests& AppModel::syncEngine() const {
    // Without an engine (snapshot mode, benches) the requests go nowhere.
    static struct : SyncRequests {
        void scheduleSync(double) override {}
    } nowhere;
    return services.sync ? *services.sync : nowhere;
}

void AppModel::switchPinboard(int step) {
    // The history comes first, followed by the pinboards in their displayed order, so the cycle is
    // never empty and the modulo below never divides by zero.
    QList<std::optional<qint64>> cycle{std::nullopt};
    for (const Pinboard& pinboard : std::as_const(m_pinboards))
        cycle << pinboard.id;
    // An active id that is no longer in the list gives -1, which is raised to 0, so stepping
    // starts from the history.
    const qsizetype current = std::max<qsizetype>(0, cycle.indexOf(m_activePinboardID));
    const qsizetype count = cycle.size();
    // C++ keeps the sign in a remainder, hence the added count. With 4 places, current 0 and step
    // -1: -1 % 4 is -1, plus 4 is 3, so the step wraps to the last pinboard.
    const qsizetype next = ((current + step) % count + count) % count;
    selectPinboard(cycle.at(next));
}

void AppModel::selectPinboard(std::optional<qint64> id) {
    if (id == m_activePinboardID)
        return;
    setActivePinboardID(id);
    setRenamingPinboardID(std::nullopt);
    refresh(false, 0);
}

void AppModel::createPinboard() {
    const std::optional<Pinboard> created = services.database->createPinboard(newPinboardName(), std::nullopt);
    if (!created)
        return; // the store recorded and announced the failure
    syncEngine().scheduleSync(syncDelaySeconds);
    setActivePinboardID(created->id);
    refresh(false, 0);
    setRenamingPinboardID(std::nullopt);
}

void AppModel::renamePinboard(const Pinboard& pinboard, const QString& name) {
    // The name is kept whole, however long: only blanks and line breaks at its ends go.
    QString trimmed = UnicodeText::trimmed(name);
    // A name made only of blanks falls back to the default, so no pinboard is stored without a
    // name.
    if (trimmed.isEmpty())
        trimmed = newPinboardName();
    // editPinboard takes a whole pinboard, so the other fields are carried over from the copy.
    Pinboard renamed = pinboard;
    renamed.name = trimmed;
    switch (services.database->editPinboard(renamed)) {
    case Database::RowEdit::changed:
        setRenamingPinboardID(std::nullopt);
        syncEngine().scheduleSync(syncDelaySeconds);
        refresh(true, 0);
        break;
    case Database::RowEdit::missing:
        // Deleted meanwhile (here or by sync): no failure, the tab simply goes.
        setRenamingPinboardID(std::nullopt);
        refresh(true, 0);
        break;
    case Database::RowEdit::failed:
        break; // the name field stays open; the store announced the failure
    }
}

void AppModel::setColor(int colorIndex, const Pinboard& pinboard) {
    // Stored as given: the palette wraps every index when it is drawn.
    Pinboard recoloured = pinboard;
    recoloured.colorIndex = colorIndex;
    switch (services.database->editPinboard(recoloured)) {
    case Database::RowEdit::changed:
        syncEngine().scheduleSync(syncDelaySeconds);
        refresh(true, 0);
        break;
    // As in renamePinboard, a row that is gone is no failure: the refresh updates the list, and
    // with nothing written there is nothing to sync.
    case Database::RowEdit::missing:
        refresh(true, 0);
        break;
    case Database::RowEdit::failed:
        break;
    }
}

void AppModel::deletePinboard(const Pinboard& pinboard) {
    // Deletion reports failure by throwing, unlike the edits above. Returning here leaves the
    // active pinboard as it was.
    try {
        services.database->deletePinboard(pinboard.id);
    } catch (const std::exception& error) {
        presentDatabaseWriteFailure(error);
        return;
    }
    // Falls back to the history before the refresh, which would otherwise run with the id of a
    // deleted pinboard. Another active pinboard stays selected.
    if (m_activePinboardID == pinboard.id)
        setActivePinboardID(std::nullopt);
    syncEngine().scheduleSync(syncDelaySeconds);
    refresh(false, 0);
}

void AppModel::move(const QList<qint64>& ids, std::optional<qint64> target, Database& store) {
    if (ids.isEmpty())
        return;
    // The snapshot for the undo must be taken before moveClips, which changes the places it
    // records.
    const QHash<qint64, ClipItem> found = store.fetchClips(ids);

    // Where each clip was, in the order the ids came: places in order of first appearance.
    QList<std::optional<qint64>> places;
    QHash<qint64, QList<qint64>> idsByPinboard; // key -1 stands for the history
    QHash<qint64, std::optional<int>> previousOrders;
    QSet<qint64> seen;
    bool anyElsewhere = false;
    for (qint64 id : ids) {
        const auto clip = found.constFind(id);
        // Unknown and repeated ids are left out of the snapshot, so each clip is put back once.
        if (clip == found.constEnd() || seen.contains(id))
            continue;
        seen.insert(id);
        const std::optional<qint64> place = clip->pinboardID;
        if (!places.contains(place))
            places << place;
        // Ids 5, 9, 6 with 5 and 6 on pinboard 2 and 9 in the history give places [2, none] and
        // the groups 2: [5, 6] and -1: [9].
        idsByPinboard[place.value_or(-1)] << id;
        previousOrders.insert(id, clip->pinOrder);
        // One clip from another place is enough for an undo entry; a move that changes no clip's
        // place registers none.
        if (place != target)
            anyElsewhere = true;
    }

    // For a store other than the shared one the move and its undo still work, but without sound,
    // sync, refresh or error message.
    const bool shared = isSharedStore(store);
    try {
        store.moveClips(ids, target);
    } catch (const std::exception& error) {
        if (shared)
            presentDatabaseWriteFailure(error);
        return;
    }
    if (shared) {
        SoundPlayer::play(SoundPlayer::Effect::moved, *services.defaults);
        syncEngine().scheduleSync(syncDelaySeconds);
    }

    if (anyElsewhere) {
        QPointer<AppModel> self(this);
        // A plain pointer: the QPointer guards only the model, so the store has to outlive the
        // undo entry.
        Database* storePointer = &store;
        registerUndo(L10n::t(QStringLiteral("Move to Pinboard")), {},
                     [self, storePointer, shared, places, idsByPinboard, previousOrders]() -> bool {
                         // Looked up when the undo runs, because a pinboard may have been deleted
                         // since the move.
                         QSet<qint64> existing;
                         if (shared) {
                             if (self) {
                                 for (const Pinboard& pinboard : self->pinboards())
                                     existing.insert(pinboard.id);
                             }
                         } else {
                             for (const Pinboard& pinboard : storePointer->fetchPinboards())
                                 existing.insert(pinboard.id);
                         }
                         bool moved = false;
                         for (const std::optional<qint64>& place : places) {
                             const QList<qint64> group = idsByPinboard.value(place.value_or(-1));
                             // Clips deleted since then are not brought back by this undo.
                             if (storePointer->fetchClips(group).isEmpty())
                                 continue;
                             // Clips whose old pinboard is gone return to the history, as do those
                             // that came from there.
                             const std::optional<qint64> destination =
                                 place && existing.contains(*place) ? place : std::nullopt;
                             try {
                                 storePointer->moveClips(group, destination);
                                 moved = true;
                             } catch (const std::exception&) {
                                 // A group that fails does not stop the others; the undo counts as
                                 // done if at least one group moved.
                                 continue;
                             }
                             // The pin orders are restored after the move and only on a pinboard.
                             if (destination) {
                                 for (qint64 id : group)
                                     storePointer->setClipPinOrder(id, previousOrders.value(id));
                             }
                         }
                         if (shared && self) {
                             self->syncEngine().scheduleSync(syncDelaySeconds);
                             self->refresh(true, 0);
                         }
                         return moved;
                     });
    }
    if (shared)
        refresh(true, 0);
}

void AppModel::reorderPinboard(qint64 draggedID, qint64 targetID) {
    if (draggedID == targetID)
        return;
    const int from = indexOfPinboard(m_pinboards, draggedID);
    const int to = indexOfPinboard(m_pinboards, targetID);
    if (from < 0 || to < 0)
        return;
    QList<qint64> before;
    for (const Pinboard& pinboard : std::as_const(m_pinboards))
        before << pinboard.id;
    QList<qint64> after = before;
    // The dragged pinboard takes the target's position. In [A, B, C, D], A dropped on C gives [B,
    // C, A, D], and D dropped on B gives [A, D, B, C]: it lands behind the target going forward
    // and before it going back.
    after.move(from, to);
    if (!services.database->reorderPinboards(after))
        return;
    syncEngine().scheduleSync(syncDelaySeconds);
    QPointer<AppModel> self(this);
    Database* store = services.database;
    registerUndo(L10n::t(QStringLiteral("Reorder Pinboards")), {}, [self, store, before]() -> bool {
        if (before.isEmpty() || !store->reorderPinboards(before))
            return false;
        if (self) {
            self->syncEngine().scheduleSync(syncDelaySeconds);
            self->refresh(true, 0);
        }
        return true;
    });
    refresh(true, 0);
}

void AppModel::reorderPinnedClip(qint64 draggedID, qint64 targetID) {
    // While searching, the list may show only some of the pinboard's clips, and an order built
    // from it would miss the rest. The history has no order to arrange.
    if (!m_activePinboardID || m_isSearching || !UnicodeText::trimmed(m_searchText).isEmpty() || draggedID == targetID)
        return;
    int from = -1;
    int to = -1;
    QList<qint64> before;
    for (int i = 0; i < m_clips.size(); ++i) {
        const qint64 id = m_clips.at(i).id;
        if (id == draggedID && from < 0)
            from = i;
        if (id == targetID && to < 0)
            to = i;
        before << id;
    }
    if (from < 0 || to < 0)
        return;
    QList<qint64> after = before;
    after.move(from, to);
    // Held by value for the undo, as another pinboard may be active by then.
    const qint64 pinboardID = *m_activePinboardID;
    if (!services.database->reorderPinnedClips(pinboardID, after))
        return;
    // Pin orders are not synchronised: no sync run.
    QPointer<AppModel> self(this);
    Database* store = services.database;
    registerUndo(L10n::t(QStringLiteral("Reorder Pinboard Items")), {}, [self, store, pinboardID, before]() -> bool {
        if (before.isEmpty() || !store->reorderPinnedClips(pinboardID, before))
            return false;
        if (self)
            self->refresh(true, 0);
        return true;
    });
    refresh(true, 0);
}
