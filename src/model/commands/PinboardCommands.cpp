/*
 * Carries out the pinboard actions on the store, then brings the model and sync in line. Commands
 * that change data write first, and a failed write returns before the model is refreshed or a sync
 * is scheduled. Moves and reorders read the old state before writing and register an undo closure
 * that holds copies of it. Those closures watch the model through a QPointer and touch the context
 * only while the model lives. They use the store pointer without such a check, so the store has to
 * outlive the registered undo steps.
 */
#include "model/commands/PinboardCommands.h"

#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"
#include "model/commands/CommandContext.h"
#include "platform/SoundPlayer.h"

#include <QPointer>

namespace {

// Shared by createPinboard and by renamePinboard when the typed name is blank, so both fall back
// to the same name in the current language.
QString newPinboardName() {
    return L10n::t(QStringLiteral("New Pinboard"));
}

// Position of the first pinboard with this id, or -1 when the list has none. Callers must test for
// -1 before using the result as an index.
int indexOfPinboard(const QList<Pinboard>& pinboards, qint64 id) {
    for (int i = 0; i < pinboards.size(); ++i) {
        if (pinboards.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

PinboardCommands::PinboardCommands(CommandContext& context) : context(context) {}

void PinboardCommands::createPinboard() {
    const std::optional<Pinboard> created = context.store.createPinboard(newPinboardName(), std::nullopt);
    if (!created)
        return; // the store recorded and announced the failure
    // Reached only with a pinboard in the store, so a failed creation neither starts a sync nor
    // changes which pinboard is active.
    context.scheduleSync();
    AppModel& model = context.model;
    // Made active before the refresh, so that the refresh already works with the new pinboard. The
    // commands that may change the active pinboard pass false to refresh; the others pass true.
    model.setActivePinboardID(created->id);
    model.refresh(false, 0);
    // No name field is left open: the new pinboard keeps its default name until a rename is asked
    // for.
    model.setRenamingPinboardID(std::nullopt);
}

void PinboardCommands::renamePinboard(const Pinboard& pinboard, const QString& name) {
    // The name is kept whole, however long: only blanks and line breaks at its ends go.
    QString trimmed = UnicodeText::trimmed(name);
    // A name of blanks only becomes the default name, so a pinboard never gets an empty one from
    // here: "  Work " is stored as "Work", and "   " as the default.
    if (trimmed.isEmpty())
        trimmed = newPinboardName();
    // The edit goes to the store as a full copy of the caller's pinboard with one field replaced,
    // so the other fields are handed over as the caller last saw them.
    Pinboard renamed = pinboard;
    renamed.name = trimmed;
    AppModel& model = context.model;
    switch (context.store.editPinboard(renamed)) {
    case Database::RowEdit::changed:
        // The name field closes only once the new name is stored; the refresh then shows it.
        model.setRenamingPinboardID(std::nullopt);
        context.scheduleSync();
        model.refresh(true, 0);
        break;
    case Database::RowEdit::missing:
        // Deleted meanwhile (here or by sync): no failure, the tab simply goes.
        model.setRenamingPinboardID(std::nullopt);
        model.refresh(true, 0);
        break;
    case Database::RowEdit::failed:
        break; // the name field stays open; the store announced the failure
    }
}

void PinboardCommands::setColor(int colorIndex, const Pinboard& pinboard) {
    // Stored as given: the palette wraps every index when it is drawn.
    Pinboard recoloured = pinboard;
    recoloured.colorIndex = colorIndex;
    switch (context.store.editPinboard(recoloured)) {
    case Database::RowEdit::changed:
        context.scheduleSync();
        context.model.refresh(true, 0);
        break;
    // The pinboard went away in the meantime. There is nothing to sync, but the refresh takes its
    // stale tab off the screen.
    case Database::RowEdit::missing:
        context.model.refresh(true, 0);
        break;
    case Database::RowEdit::failed:
        break;
    }
}

void PinboardCommands::deletePinboard(const Pinboard& pinboard) {
    try {
        // Reports failure by throwing, unlike the edits above, which return a result. On a throw
        // the active pinboard and the shown list stay as they were.
        context.store.deletePinboard(pinboard.id);
    } catch (const std::exception& error) {
        context.presentWriteFailure(error);
        return;
    }
    AppModel& model = context.model;
    // The active id is cleared before the refresh, which would otherwise still be asked to show a
    // pinboard that no longer exists. Another active pinboard stays active.
    if (model.activePinboardID() == pinboard.id)
        model.setActivePinboardID(std::nullopt);
    context.scheduleSync();
    model.refresh(false, 0);
}

// Reads where the clips are, moves them all in one store call, then registers an undo that sends
// each group back to its own place. The reading has to come first, because afterwards the store
// knows only the new place.
void PinboardCommands::move(const QList<qint64>& ids, std::optional<qint64> target) {
    if (ids.isEmpty())
        return;
    Database& store = context.store;
    const QHash<qint64, ClipItem> found = store.fetchClips(ids);

    // Where each clip was, in the order the ids came: places in order of first appearance.
    QList<std::optional<qint64>> places;
    QHash<qint64, QList<qint64>> idsByPinboard; // key -1 stands for the history
    QHash<qint64, std::optional<int>> previousOrders;
    QSet<qint64> seen;
    bool anyElsewhere = false;
    // Groups the clips by origin. With ids 5, 9, 7, where 5 and 7 are on pinboard 2 and 9 is in
    // the history, places becomes {2, none} and idsByPinboard {2: [5, 7], -1: [9]}.
    for (qint64 id : ids) {
        const auto clip = found.constFind(id);
        // Ids the store does not know and repeated ids are left out of the undo data, so each clip
        // is put back once.
        if (clip == found.constEnd() || seen.contains(id))
            continue;
        seen.insert(id);
        const std::optional<qint64> place = clip->pinboardID;
        if (!places.contains(place))
            places << place;
        idsByPinboard[place.value_or(-1)] << id;
        previousOrders.insert(id, clip->pinOrder);
        // Stays false when every clip is already at the target. The move still runs then, but no
        // undo step is registered, as there is no earlier place to return to.
        if (place != target)
            anyElsewhere = true;
    }

    try {
        store.moveClips(ids, target);
    } catch (const std::exception& error) {
        context.presentWriteFailure(error);
        return;
    }
    SoundPlayer::play(SoundPlayer::Effect::moved, *context.services.defaults);
    context.scheduleSync();

    AppModel& model = context.model;
    if (anyElsewhere) {
        QPointer<AppModel> self(&model);
        CommandContext* commands = &context;
        Database* storePointer = &store;
        model.registerUndo(L10n::t(QStringLiteral("Move to Pinboard")), {},
                           [self, commands, storePointer, places, idsByPinboard, previousOrders]() -> bool {
                               // The pinboards that exist when the undo runs, not when the move
                               // was made: one deleted in between must not receive clips again.
                               QSet<qint64> existing;
                               if (self) {
                                   for (const Pinboard& pinboard : self->pinboards())
                                       existing.insert(pinboard.id);
                               }
                               bool moved = false;
                               for (const std::optional<qint64>& place : places) {
                                   const QList<qint64> group = idsByPinboard.value(place.value_or(-1));
                                   // Clips deleted since then are not brought back by this undo.
                                   if (storePointer->fetchClips(group).isEmpty())
                                       continue;
                                   // Clips whose pinboard is gone go to the history instead, so
                                   // the undo still takes them off the target.
                                   const std::optional<qint64> destination =
                                       place && existing.contains(*place) ? place : std::nullopt;
                                   try {
                                       storePointer->moveClips(group, destination);
                                       moved = true;
                                   } catch (const std::exception&) {
                                       // One group that cannot be moved does not stop the others;
                                       // the undo counts as done if at least one group went back.
                                       continue;
                                   }
                                   // Pin orders are written after the move, so the recorded
                                   // positions are the ones that remain. Clips sent to the history
                                   // get none.
                                   if (destination) {
                                       for (qint64 id : group)
                                           storePointer->setClipPinOrder(id, previousOrders.value(id));
                                   }
                               }
                               if (self) {
                                   commands->scheduleSync();
                                   self->refresh(true, 0);
                               }
                               return moved;
                           });
    }
    model.refresh(true, 0);
}

void PinboardCommands::removeSelectedFromPinboard() {
    // Ids are gathered before anything moves, because move refreshes the model the selection comes
    // from. Clips already in the history are skipped.
    QList<qint64> ids;
    for (const ClipItem& clip : context.model.selectedClips()) {
        if (clip.pinboardID)
            ids << clip.id;
    }
    if (!ids.isEmpty())
        move(ids, std::nullopt);
}

void PinboardCommands::reorderPinboard(qint64 draggedID, qint64 targetID) {
    if (draggedID == targetID)
        return;
    const QList<Pinboard>& pinboards = context.model.pinboards();
    const int from = indexOfPinboard(pinboards, draggedID);
    const int to = indexOfPinboard(pinboards, targetID);
    if (from < 0 || to < 0)
        return;
    QList<qint64> before;
    for (const Pinboard& pinboard : pinboards)
        before << pinboard.id;
    QList<qint64> after = before;
    // The dragged pinboard ends at the index the target had. In A, B, C, D, dragging A onto C
    // gives B, C, A, D, while dragging D onto B gives A, D, B, C.
    after.move(from, to);
    Database* store = &context.store;
    if (!store->reorderPinboards(after))
        return;
    context.scheduleSync();
    QPointer<AppModel> self(&context.model);
    CommandContext* commands = &context;
    context.model.registerUndo(L10n::t(QStringLiteral("Reorder Pinboards")), {},
                               [self, commands, store, before]() -> bool {
                                   // The whole earlier order is written back, not just the one
                                   // pinboard's position.
                                   if (before.isEmpty() || !store->reorderPinboards(before))
                                       return false;
                                   if (self) {
                                       commands->scheduleSync();
                                       self->refresh(true, 0);
                                   }
                                   return true;
                               });
    context.model.refresh(true, 0);
}

void PinboardCommands::didImportPinboard(const Pinboard& pinboard) {
    // Imported images have no recognised text yet.
    context.requestTextRecognition();
    context.scheduleSync();
    // Set before the refresh, as in createPinboard, so the imported pinboard is the one shown.
    context.model.setActivePinboardID(pinboard.id);
    context.model.refresh(false, 0);
    context.showStatus(L10n::t(QStringLiteral("Pinboard imported")), QStringLiteral("pin.fill"), StatusTint::accent);
}

void PinboardCommands::reorderPinnedClip(qint64 draggedID, qint64 targetID) {
    AppModel& model = context.model;
    // Reordering needs an active pinboard and no search, running or typed: the list on screen must
    // be the pinboard's own order, since it is written back as such below.
    if (!model.activePinboardID() || model.isSearching() || !UnicodeText::trimmed(model.searchText()).isEmpty() ||
        draggedID == targetID)
        return;
    int from = -1;
    int to = -1;
    QList<qint64> before;
    const QList<ClipItem>& clips = model.clips();
    for (int i = 0; i < clips.size(); ++i) {
        const qint64 id = clips.at(i).id;
        // Keeps the first position found for each of the two ids; -1 means that the clip is not in
        // the list.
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
    // Copied for the undo, which must restore this pinboard's order even if another one is active
    // by then. The check at the top guarantees a value here.
    const qint64 pinboardID = *model.activePinboardID();
    Database* store = &context.store;
    if (!store->reorderPinnedClips(pinboardID, after))
        return;
    // Pin orders are not synchronised: no sync run.
    QPointer<AppModel> self(&model);
    model.registerUndo(L10n::t(QStringLiteral("Reorder Pinboard Items")), {},
                       [self, store, pinboardID, before]() -> bool {
                           if (before.isEmpty() || !store->reorderPinnedClips(pinboardID, before))
                               return false;
                           if (self)
                               self->refresh(true, 0);
                           return true;
                       });
    model.refresh(true, 0);
}
