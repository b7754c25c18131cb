/*
 * Deletes the selected clips or the unpinned history in a way that can be undone. Both routes end
 * in deleteSnapshots, which takes full copies of the clips, deletes the rows, hands their files to
 * ClipTrash and registers an undo entry. That entry later either restores the copies and files or
 * purges the files for good. Taking a clip off its pinboard only moves it, and didPurgeHistory
 * tidies up after rows deleted elsewhere, with no undo of its own.
 */
#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/ClipTrash.h"
#include "model/ExportedImages.h"
#include "platform/SoundPlayer.h"
#include "services/sync/SyncRequests.h"

#include <QPointer>

namespace {
constexpr double syncDelaySeconds = 5;
// Without the panel on screen the user cannot press Ctrl+Z, so the button stays longer.
constexpr double deletionMessageWithoutPanelSeconds = 4.5;
} // namespace

QString AppModel::exportedImagesRoot() const {
    return services.exportedImagesRoot.isEmpty() ? ExportedImages::defaultRoot() : services.exportedImagesRoot;
}

QString AppModel::deletionMessage(int count, bool withUndoHint) {
    // One item has its own wording; other counts fill the placeholder, so 3 with the hint gives
    // "Deleted 3 items · Ctrl+Z to Undo" before translation.
    QString text =
        count == 1 ? L10n::t(QStringLiteral("Deleted 1 item"))
                   : L10n::t(QStringLiteral("Deleted %d items")).replace(QStringLiteral("%d"), QString::number(count));
    if (withUndoHint)
        text += QStringLiteral(" \u00B7 ") + L10n::t(QStringLiteral("Ctrl+Z to Undo"));
    return text;
}

void AppModel::deleteSelected() {
    const QList<qint64> ids(m_selectedIDs.cbegin(), m_selectedIDs.cend());
    if (ids.isEmpty())
        return;
    // The copies must be read while the rows still exist, since the undo is built from them. An id
    // without a row gives no copy but is still passed on: with ids 4 and 7 and row 7 gone, there
    // is one snapshot and two ids.
    const QHash<qint64, ClipItem> found = services.database->fetchClips(ids);
    QList<ClipItem> snapshots;
    for (qint64 id : ids) {
        const auto clip = found.constFind(id);
        if (clip != found.constEnd())
            snapshots << *clip;
    }
    deleteSnapshots(snapshots, ids, L10n::t(QStringLiteral("Delete")), false);
}

void AppModel::deleteSnapshots(const QList<ClipItem>& snapshots, const QList<qint64>& ids, const QString& undoLabel,
                               bool keepSelection) {
    Database& store = *services.database;
    // Read before the delete, while the rows can still be asked about. The marks are kept by uuid
    // because a restored clip gets a new id.
    const QSet<qint64> concealedIDs = store.concealedClipIDs();
    QSet<QString> concealedUUIDs;
    for (const ClipItem& clip : snapshots) {
        if (concealedIDs.contains(clip.id))
            concealedUUIDs.insert(clip.uuid);
    }

    QList<QString> blobs;
    // A failed delete returns before the paste stack, exported folders, selection or undo stack
    // are touched, so the model still matches the store.
    if (!ids.isEmpty()) {
        try {
            blobs = store.deleteClips(ids);
        } catch (const std::exception& error) {
            presentDatabaseWriteFailure(error);
            return;
        }
    }
    const QList<QString> kept = ClipTrash::keep(blobs, store);

    if (services.removeFromPasteStack)
        services.removeFromPasteStack(QSet<qint64>(ids.cbegin(), ids.cend()));
    const QString imagesRoot = exportedImagesRoot();
    for (const ClipItem& clip : snapshots) {
        if (clip.kind == ClipKind::image)
            ExportedImages::removeClipFolder(imagesRoot, clip.uuid);
    }

    if (!keepSelection) {
        // The selection would otherwise go on naming rows that no longer exist.
        setSelectedIDs({});
        setSelectionOrder({});
        setLastSelectedID(std::nullopt);
        setSelectionAnchorID(std::nullopt);
    }
    syncEngine().scheduleSync(syncDelaySeconds);
    refresh(keepSelection, 0);
    SoundPlayer::play(SoundPlayer::Effect::deleted, *services.defaults);

    QPointer<AppModel> self(this);
    // The undo entry holds the store by plain pointer, so the store must outlive the entry. The
    // model is held by a guarded pointer and may go first.
    Database* storePointer = &store;
    registerUndo(
        undoLabel, [storePointer, kept] { ClipTrash::purge(kept, *storePointer); },
        [self, storePointer, snapshots, kept, concealedUUIDs]() -> bool {
            if (!self)
                return false;
            // The same list of kept files serves both callbacks; an entry runs either its undo,
            // which puts them back, or its discard, which purges them.
            return self->restore(snapshots, kept, concealedUUIDs, *storePointer);
        });

    if (!services.status)
        return;
    // The model's own flag: the panel sets it when it shows and clears it as it starts to slide out.
    const bool panelShowing = m_isPanelVisible;
    // Counts the copies and not the ids, so a clip that was already gone is not reported as
    // deleted.
    services.status->showStatus(deletionMessage(static_cast<int>(snapshots.size()), panelShowing),
                                QStringLiteral("trash"), StatusTint::neutral,
                                panelShowing ? statusDurationSeconds : deletionMessageWithoutPanelSeconds,
                                L10n::t(QStringLiteral("Undo")), [self] {
                                    if (self)
                                        self->undoLast();
                                });
}

void AppModel::clearHistory(bool confirmWhenPanelHidden) {
    // Read before asking: a clip captured while the question is open is not cleared with the rest.
    const QList<ClipItem> clips = services.database->fetchUnpinnedHistoryClips();
    if (clips.isEmpty()) {
        if (services.status)
            services.status->showStatus(L10n::t(QStringLiteral("Clipboard is Empty")),
                                        QStringLiteral("doc.on.clipboard"), StatusTint::neutral, statusDurationSeconds);
        return;
    }
    // With the panel on screen no question is asked, whatever the caller passed.
    if (confirmWhenPanelHidden && !m_isPanelVisible) {
        // Nobody to ask means no: the whole history is never cleared unseen.
        if (!services.clearConfirmation)
            return;
        const ClearHistoryConfirmation::Question question{
            L10n::t(QStringLiteral("Are you sure you want to delete your clipboard history?")),
            L10n::t(QStringLiteral("Pinned items and pinboards won't be deleted.")),
            L10n::t(QStringLiteral("Clear History")), L10n::t(QStringLiteral("Cancel"))};
        if (!services.clearConfirmation->confirm(question))
            return;
    }
    QList<qint64> ids;
    ids.reserve(clips.size());
    for (const ClipItem& clip : clips)
        ids << clip.id;
    // With a pinboard open the selection is kept, because the clips cleared here come from the
    // unpinned history.
    deleteSnapshots(clips, ids, L10n::t(QStringLiteral("Clear History")), m_activePinboardID.has_value());
}

void AppModel::removeSelectedFromPinboard(Database& store) {
    // Clips without a pinboard are passed over. Moving to std::nullopt takes the others off theirs
    // without deleting them.
    QList<qint64> ids;
    for (const ClipItem& clip : selectedClips()) {
        if (clip.pinboardID)
            ids << clip.id;
    }
    if (!ids.isEmpty())
        move(ids, std::nullopt, store);
}

void AppModel::didPurgeHistory(const Database::DeletedHistoryBatch& batch, bool clearUndo) {
    // Clearing the stack runs the discard callbacks, so files kept for earlier deletions are
    // purged along with the history.
    if (clearUndo)
        clearUndoStack();
    if (services.removeFromPasteStack)
        services.removeFromPasteStack(batch.ids);
    if (!batch.uuids.isEmpty()) {
        // Only folders of our own; nothing waits for it.
        const QString root = exportedImagesRoot();
        // The worker may run after this call has returned and the batch is gone, so it gets its
        // own copies of the list and the root.
        const QList<QString> uuids = batch.uuids;
        sideWrites.start([root, uuids] {
            for (const QString& uuid : uuids)
                ExportedImages::removeClipFolder(root, uuid);
        });
    }
    syncEngine().scheduleSync(syncDelaySeconds);
}
