/*
 * Removes clips from the store and brings them back on undo. Deleting the selection and clearing
 * the history both end in one routine, which needs full copies of the clips before their rows go;
 * it then moves their files to the trash and registers an undo holding the copies, the file names
 * and the concealed uuids. Restoring combines these with the pinboards that exist at that moment.
 * A purge made elsewhere gets only the follow-up work and no undo.
 */
#include "model/commands/DeletionCommands.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "model/ClipTrash.h"
#include "model/ExportedImages.h"
#include "model/commands/ClipRestore.h"
#include "model/commands/CommandContext.h"
#include "platform/SoundPlayer.h"

#include <QPointer>

namespace {
// Without the panel on screen the user cannot press Ctrl+Z, so the button stays longer.
constexpr double deletionMessageWithoutPanelSeconds = 4.5;
} // namespace

// The context is held by reference and must outlive this object. The confirmation may be null and
// the function empty, so both are tested before use.
DeletionCommands::DeletionCommands(CommandContext& context, ClearHistoryConfirmation* confirmation,
                                   std::function<void(const QSet<qint64>&)> removeFromPasteStack)
    : context(context), confirmation(confirmation), removeFromPasteStack(std::move(removeFromPasteStack)) {}

// The number goes in after translation, so a translated text must keep its "%d". Three items with
// the hint read "Deleted 3 items · Ctrl+Z to Undo" in English.
QString DeletionCommands::deletionMessage(int count, bool withUndoHint) {
    QString text =
        count == 1 ? L10n::t(QStringLiteral("Deleted 1 item"))
                   : L10n::t(QStringLiteral("Deleted %d items")).replace(QStringLiteral("%d"), QString::number(count));
    if (withUndoHint)
        text += QStringLiteral(" \u00B7 ") + L10n::t(QStringLiteral("Ctrl+Z to Undo"));
    return text;
}

void DeletionCommands::deleteSelected() {
    const QSet<qint64>& selected = context.model.selectedIDs();
    const QList<qint64> ids(selected.cbegin(), selected.cend());
    if (ids.isEmpty())
        return;
    const QHash<qint64, ClipItem> found = context.store.fetchClips(ids);
    // An id without a row gives no snapshot but stays in the id list. With five selected and one
    // already gone, five ids are passed on and the message counts four.
    QList<ClipItem> snapshots;
    for (qint64 id : ids) {
        const auto clip = found.constFind(id);
        if (clip != found.constEnd())
            snapshots << *clip;
    }
    deleteSnapshots(snapshots, ids, L10n::t(QStringLiteral("Delete")), false);
}

void DeletionCommands::deleteSnapshots(const QList<ClipItem>& snapshots, const QList<qint64>& ids,
                                       const QString& undoLabel, bool keepSelection) {
    Database& store = context.store;
    AppModel& model = context.model;
    // Read before the rows go, and kept by uuid because a restored clip gets a new id.
    const QSet<qint64> concealedIDs = store.concealedClipIDs();
    QSet<QString> concealedUUIDs;
    for (const ClipItem& clip : snapshots) {
        if (concealedIDs.contains(clip.id))
            concealedUUIDs.insert(clip.uuid);
    }

    QList<QString> blobs;
    if (!ids.isEmpty()) {
        // The deletion comes before every other change. When it fails, the selection, the paste
        // stack and the files are as they were, and no undo is registered.
        try {
            blobs = store.deleteClips(ids);
        } catch (const std::exception& error) {
            context.presentWriteFailure(error);
            return;
        }
    }
    const QList<QString> kept = ClipTrash::keep(blobs, store);

    if (removeFromPasteStack)
        removeFromPasteStack(QSet<qint64>(ids.cbegin(), ids.cend()));
    // Exported copies go at once instead of waiting in the trash; dragging a restored image out
    // exports it again from its stored file.
    const QString imagesRoot = context.exportedImagesRoot();
    for (const ClipItem& clip : snapshots) {
        if (clip.kind == ClipKind::image)
            ExportedImages::removeClipFolder(imagesRoot, clip.uuid);
    }

    if (!keepSelection) {
        model.setSelectedIDs({});
        model.setSelectionOrder({});
        model.setLastSelectedID(std::nullopt);
        model.setSelectionAnchorID(std::nullopt);
    }
    context.scheduleSync();
    model.refresh(keepSelection, 0);
    SoundPlayer::play(SoundPlayer::Effect::deleted, *context.services.defaults);

    QPointer<AppModel> self(&model);
    // A plain pointer, used by the undo only after it has found the model alive, so the commands
    // must live as long as the model does.
    DeletionCommands* commands = this;
    Database* storePointer = &store;
    model.registerUndo(
        undoLabel, [storePointer, kept] { ClipTrash::purge(kept, *storePointer); },
        [self, commands, snapshots, kept, concealedUUIDs]() -> bool {
            if (!self)
                return false;
            return commands->restore(snapshots, kept, concealedUUIDs);
        });

    // The deletion and its undo are complete by now; without a presenter only the message is left
    // out.
    StatusPresenter* status = context.services.status;
    if (!status)
        return;
    // The model's own flag: the panel sets it when it shows and clears it as it starts to slide out.
    const bool panelShowing = model.isPanelVisible();
    status->showStatus(deletionMessage(static_cast<int>(snapshots.size()), panelShowing), QStringLiteral("trash"),
                       StatusTint::neutral,
                       panelShowing ? AppModel::statusDurationSeconds : deletionMessageWithoutPanelSeconds,
                       L10n::t(QStringLiteral("Undo")), [self] {
                           if (self)
                               self->undoLast();
                       });
}

void DeletionCommands::clearHistory(bool confirmWhenPanelHidden) {
    // Read before asking: a clip captured while the question is open is not cleared with the rest.
    const QList<ClipItem> clips = context.store.fetchUnpinnedHistoryClips();
    if (clips.isEmpty()) {
        context.showStatus(L10n::t(QStringLiteral("Clipboard is Empty")), QStringLiteral("doc.on.clipboard"),
                           StatusTint::neutral);
        return;
    }
    // With the panel showing, clearing starts without a question and relies on the undo.
    if (confirmWhenPanelHidden && !context.model.isPanelVisible()) {
        // Nobody to ask means no: the whole history is never cleared unseen.
        if (!confirmation)
            return;
        const ClearHistoryConfirmation::Question question{
            L10n::t(QStringLiteral("Are you sure you want to delete your clipboard history?")),
            L10n::t(QStringLiteral("Pinned items and pinboards won't be deleted.")),
            L10n::t(QStringLiteral("Clear History")), L10n::t(QStringLiteral("Cancel"))};
        if (!confirmation->confirm(question))
            return;
    }
    QList<qint64> ids;
    ids.reserve(clips.size());
    for (const ClipItem& clip : clips)
        ids << clip.id;
    // Only unpinned clips are cleared, so the selection is kept while a pinboard is open. In the
    // history view it is dropped along with the clips.
    deleteSnapshots(clips, ids, L10n::t(QStringLiteral("Clear History")), context.model.activePinboardID().has_value());
}

// The rows are already gone at this point. With clearUndo the earlier undo entries go as well, so
// none of them can bring a purged clip back.
void DeletionCommands::didPurgeHistory(const QSet<qint64>& ids, const QList<QString>& uuids, bool clearUndo) {
    if (clearUndo)
        context.model.clearUndoStack();
    if (removeFromPasteStack)
        removeFromPasteStack(ids);
    if (!uuids.isEmpty()) {
        // Only folders of our own; nothing waits for it.
        const QString root = context.exportedImagesRoot();
        // The task runs on a pool thread, possibly after this call has returned, so it holds its
        // own copies of the folder and the uuids.
        context.sideWrites.start([root, uuids] {
            for (const QString& uuid : uuids)
                ExportedImages::removeClipFolder(root, uuid);
        });
    }
    context.scheduleSync();
}

bool DeletionCommands::restore(const QList<ClipItem>& clips, const QList<QString>& blobs,
                               const QSet<QString>& concealedUUIDs) {
    AppModel& model = context.model;
    // Taken at undo time, not at deletion time: a pinboard may have been deleted since, and its
    // clips must not be tied to it again.
    QSet<qint64> pinboardIDs;
    for (const Pinboard& pinboard : model.pinboards())
        pinboardIDs.insert(pinboard.id);
    const ClipRestore::Outcome outcome = ClipRestore::restore(clips, blobs, concealedUUIDs, context.store, pinboardIDs);

    const bool anyImage =
        std::any_of(clips.cbegin(), clips.cend(), [](const ClipItem& c) { return c.kind == ClipKind::image; });
    if (anyImage)
        context.requestTextRecognition();
    // When only concealed clips came back, sync is not told.
    if (outcome.anyUnconcealed)
        context.scheduleSync();
    // Set before the refresh, so the clip to focus is known when the list is read again.
    model.pendingFocusID = outcome.newestID;
    model.refresh(true, 0);
    return outcome.anyStored;
}
