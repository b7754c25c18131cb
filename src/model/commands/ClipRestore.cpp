/*
 * Re-creates deleted clips one by one, each as a new row with a new id, and reports what was
 * stored. A clip that fails is skipped and the rest still go in, so the outcome can describe a
 * partial restore.
 */
#include "model/commands/ClipRestore.h"

#include "core/store/Database.h"
#include "model/ClipTrash.h"

namespace ClipRestore {

Outcome restore(const QList<ClipItem>& clips, const QList<QString>& blobs, const QSet<QString>& concealedUUIDs,
                Database& store, const std::optional<QSet<qint64>>& pinboardIDs) {
    ClipTrash::putBack(blobs, store);

    QSet<qint64> existing;
    if (pinboardIDs) {
        existing = *pinboardIDs;
    } else {
        for (const Pinboard& pinboard : store.fetchPinboards())
            existing.insert(pinboard.id);
    }

    Outcome outcome;
    Date newestDate;
    for (const ClipItem& clip : clips) {
        ClipItem copy = clip;
        // The old id and pinboard are cleared from the copy; the pinboard is set again below, on
        // the new row, if it still exists.
        copy.id = 0;
        copy.pinboardID.reset();
        const bool concealed = concealedUUIDs.contains(clip.uuid);
        const InsertResult result = store.insertClip(copy, !concealed, concealed);
        if (result.id == 0)
            continue; // the store has recorded and announced the failure
        outcome.anyStored = true;
        if (clip.pinboardID && existing.contains(*clip.pinboardID)) {
            try {
                store.moveClips({result.id}, *clip.pinboardID);
            } catch (const std::exception&) {
                // The clip stays in the history.
            }
            if (clip.pinOrder)
                store.setClipPinOrder(result.id, clip.pinOrder);
        }
        if (!concealed)
            outcome.anyUnconcealed = true;
        // Newest goes by the clip's original creation date, not by insertion order, but the id
        // kept is the new one. On equal dates the earlier clip in the list wins.
        if (!outcome.newestID || clip.createdAt > newestDate) {
            outcome.newestID = result.id;
            newestDate = clip.createdAt;
        }
    }
    return outcome;
}

} // namespace ClipRestore
