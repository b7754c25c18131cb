/*
 * Pastes clips into another application, keeps a stack of actions that can be undone, and puts
 * deleted clips back. An undo entry carries two callbacks: one reverses the action, the other
 * throws away what was kept for it. undoLast runs the first; pushing past the limit or clearing
 * the stack runs the second. restore is the work behind the undo of a deletion, and its result
 * decides which message undoLast shows.
 */
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/ClipTrash.h"
#include "services/sync/SyncRequests.h"

#include <QPointer>
#include <QThreadPool>

// ----- Paste -----

void AppModel::paste(const QList<ClipItem>& clips, bool asPlainText) {
    if (clips.isEmpty())
        return;
    // The delayed paste below captures this list by value, so later changes to the model's clips
    // do not affect what is pasted.
    const QList<ClipItem> full = hydrated(clips, *services.database);

    const bool recordForSuggestions = Settings::boolValue(*services.defaults, Settings::Keys::suggestClips);
    const std::optional<QString> target = services.paste ? services.paste->targetBundleID() : std::nullopt;
    if (recordForSuggestions && target) {
        QList<qint64> ids;
        ids.reserve(full.size());
        for (const ClipItem& clip : full)
            ids << clip.id;
        // Off the main thread and never waited for: the paste must not stand behind a write.
        Database* store = services.database;
        // Taken here and not in the worker, so a wait in the queue does not shift the recorded
        // time.
        const Date at = services.clock->now();
        sideWrites.start(
            [store, ids, target = *target, at] { store->recordPaste(ids, target, at); });
    }

    if (services.panel)
        services.panel->hide(false);

    // The panel's hide starts first, so the target can take the keyboard back before the keystroke.
    QPointer<AppModel> self(this);
    // The model can be destroyed during the delay, which is why the callback tests the guarded
    // pointer before it touches a service.
    services.scheduler->schedule(pasteHandOverSeconds, [self, full, asPlainText] {
        if (self && self->services.paste)
            self->services.paste->paste(full, asPlainText, true, false);
    });
}

void AppModel::quickPaste(int index, bool asPlainText) {
    // The index counts from 1: index 1 pastes m_clips.at(0), and index 7 with five clips does
    // nothing.
    if (index < 1 || index > 9 || index > m_clips.size())
        return;
    paste({m_clips.at(index - 1)}, asPlainText);
}

// ----- Undo -----

void AppModel::registerUndo(const QString& label, std::function<void()> discard, std::function<bool()> undo) {
    QList<UndoEntry> stack = m_undoStack;
    stack << UndoEntry{label, std::move(undo), std::move(discard)};
    setUndoStack(stack);
    // The oldest entry goes first. The shortened stack is stored before discard runs, so a
    // callback that looks at the stack no longer finds the evicted entry.
    while (m_undoStack.size() > undoLimit) {
        stack = m_undoStack;
        const UndoEntry evicted = stack.takeFirst();
        setUndoStack(stack);
        if (evicted.discard)
            evicted.discard();
    }
}

void AppModel::undoLast() {
    if (m_undoStack.isEmpty()) {
        if (services.status)
            services.status->beep();
        return;
    }
    QList<UndoEntry> stack = m_undoStack;
    const UndoEntry entry = stack.takeLast();
    // The entry leaves the stack before its undo runs, so one that fails is not offered again, and
    // one that registers a new entry does not have it overwritten.
    setUndoStack(stack);
    const bool changedSomething = entry.undo ? entry.undo() : false;
    if (!services.status)
        return;
    // An undo whose rows and files were already gone must not claim success.
    const QString message = changedSomething
                                ? L10n::t(QStringLiteral("Undo %@")).replace(QStringLiteral("%@"), entry.label)
                                : L10n::t(QStringLiteral("Nothing was undone."));
    services.status->showStatus(message, QStringLiteral("arrow.uturn.backward"), StatusTint::neutral,
                                statusDurationSeconds);
}

void AppModel::clearUndoStack() {
    // The loop runs over a copy, so a discard callback that changes the stack cannot upset the
    // iteration.
    const QList<UndoEntry> stack = m_undoStack;
    for (const UndoEntry& entry : stack) {
        if (entry.discard)
            entry.discard();
    }
    if (!m_undoStack.isEmpty() || !stack.isEmpty())
        setUndoStack({});
}

bool AppModel::restore(const QList<ClipItem>& clips, const QList<QString>& blobs, const QSet<QString>& concealedUUIDs,
                       Database& store) {
    // Files first, so no row ever points at a missing blob.
    ClipTrash::putBack(blobs, store);

    // The pinboards that exist now: a clip whose pinboard has been deleted since comes back to the
    // history.
    QSet<qint64> pinboardIDs;
    if (isSharedStore(store)) {
        for (const Pinboard& pinboard : std::as_const(m_pinboards))
            pinboardIDs.insert(pinboard.id);
    } else {
        for (const Pinboard& pinboard : store.fetchPinboards())
            pinboardIDs.insert(pinboard.id);
    }

    bool anyStored = false;
    bool syncNeeded = false;
    std::optional<qint64> newestID;
    Date newestDate;
    for (const ClipItem& clip : clips) {
        ClipItem copy = clip;
        // The old row is gone, so its id means nothing any more. From here on result.id names the
        // clip, and its pinboard is set in a separate step after the insert.
        copy.id = 0;
        copy.pinboardID.reset();
        const bool concealed = concealedUUIDs.contains(clip.uuid);
        const InsertResult result = store.insertClip(copy, !concealed, concealed);
        if (result.id == 0)
            continue; // the store has recorded and announced the failure
        anyStored = true;
        if (clip.pinboardID && pinboardIDs.contains(*clip.pinboardID)) {
            try {
                store.moveClips({result.id}, *clip.pinboardID);
            } catch (const std::exception&) {
                // The clip stays in the history.
            }
            if (clip.pinOrder)
                store.setClipPinOrder(result.id, clip.pinOrder);
        }
        if (!concealed)
            syncNeeded = true;
        // Finds the latest creation date among the stored clips. With dates 10, 30 and 20 the
        // second clip gets the focus; on a tie the earlier one in the list keeps it.
        if (!newestID || clip.createdAt > newestDate) {
            newestID = result.id;
            newestDate = clip.createdAt;
        }
    }

    if (isSharedStore(store)) {
        const bool anyImage =
            std::any_of(clips.cbegin(), clips.cend(), [](const ClipItem& c) { return c.kind == ClipKind::image; });
        if (anyImage && services.scheduleTextRecognition)
            services.scheduleTextRecognition(0);
        if (syncNeeded)
            syncEngine().scheduleSync(5);
        pendingFocusID = newestID;
        refresh(true, 0);
    }
    // One stored clip is enough: if two of three inserts fail, the undo still counts as having
    // changed something.
    return anyStored;
}
