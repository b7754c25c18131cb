/*
 * Holds the panel's state and fills it from store snapshots. A refresh captures search, pinboard
 * and target application, waits out a debounce on the scheduler, fetches through the snapshot
 * worker and writes the result through the setters, which emit changed(). A generation counter
 * links these steps: each refresh that is let through raises it, and a timer or result carrying an
 * older number is dropped. The selection is spread over an id set, an order, a last-selected id
 * and an anchor, which must be written together; reconcileSelection() fits them to the clips of
 * each applied snapshot.
 */
#include "model/AppModel.h"

#include "core/Clock.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/search/SuggestionRanker.h"
#include "core/store/Database.h"
#include "model/SnapshotWorker.h"
#include "model/StoreClipContent.h"
#include "model/commands/CommandContext.h"
#include "model/commands/ModelCommands.h"

#include <QPointer>
#include <algorithm>

// The inputs of one fetch, copied when refresh() is called, so changes to the model during the
// debounce do not alter a request already scheduled.
struct AppModel::RefreshRequest {
    quint64 generation = 0;
    SearchQuery query;
    std::optional<qint64> pinboardID;
    std::optional<QString> suggestionTarget;
    // The data version of the snapshot applied last; empty until one has been applied.
    std::optional<quint64> lastMetadataVersion;
    bool keepSelection = true;
};

struct AppModel::SnapshotIntake {
    static void deliver(AppModel& model, quint64 generation, bool keepSelection, SnapshotWorker::Result result);
    static void apply(AppModel& model, Database::PanelDatabaseSnapshot snapshot, bool keepSelection);
};

AppModel::AppModel(Database& store, Services s, QObject* parent)
    : QObject(parent), store(store), services(std::move(s)), m_content(std::make_unique<StoreClipContent>(store)) {
    Q_ASSERT(services.defaults && services.clock && services.scheduler);
    // The default goes in before the command context is built, because the context is handed these
    // services too.
    if (!services.worker)
        services.worker = &SnapshotWorker::pooled();
    m_commands = std::make_unique<ModelCommands>(std::make_unique<CommandContext>(*this, store, *m_content, services));
    observeNotifications();
}

AppModel::~AppModel() {
    // Observers go first, so that no notification can start a new refresh while the pending ones
    // are being cancelled.
    for (const QMetaObject::Connection& connection : std::as_const(notificationObservers))
        QObject::disconnect(connection);
    // A ticket of 0 means nothing is scheduled.
    if (searchWork)
        services.scheduler->cancel(searchWork);
    if (refreshWork)
        services.scheduler->cancel(refreshWork);
    // Before anything of the model goes: a side write may still hand a result back to it.
    m_commands->drain();
}

const ClipContent& AppModel::content() const {
    return *m_content;
}

void AppModel::observeNotifications() {
    // Both clipboard notifications wait 0.15 s. Each refresh() cancels the one still scheduled, so
    // a burst with gaps shorter than that ends in a single fetch. A language change asks for no
    // delay.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The context object ties each observer to the model's life.
    notificationObservers << center.observe(Notifications::clipboardDidCapture, this,
                                            [this](const QVariant&) { refresh(true, captureDebounceSeconds); });
    notificationObservers << center.observe(Notifications::clipboardDidChange, this,
                                            [this](const QVariant&) { refresh(true, captureDebounceSeconds); });
    notificationObservers << center.observe(Notifications::recognizedTextDidChange, this, [this](const QVariant&) {
        // New recognised text only changes what a search finds.
        if (!m_searchTerms.isEmpty())
            refresh(true, captureDebounceSeconds);
    });
    notificationObservers << center.observe(Notifications::languageChanged, this,
                                            [this](const QVariant&) { refresh(true, 0); });
}

// ----- Observable fields -----

template <class T> void AppModel::assign(T& member, T value, Field field) {
    // Compared before the move, since `value` cannot be relied on afterwards. The signal comes
    // after the store, so a listener that reads the field back gets the new value.
    const bool differs = !(member == value);
    member = std::move(value);
    if (differs)
        Q_EMIT changed(field);
}

void AppModel::setClips(QList<ClipItem> value) {
    assign(m_clips, std::move(value), Field::clips);
}
void AppModel::setPinboards(QList<Pinboard> value) {
    assign(m_pinboards, std::move(value), Field::pinboards);
}
void AppModel::setSuggestedIDs(QSet<qint64> value) {
    assign(m_suggestedIDs, std::move(value), Field::suggestedIDs);
}
void AppModel::setSuggestionAppName(std::optional<QString> value) {
    assign(m_suggestionAppName, std::move(value), Field::suggestionAppName);
}
void AppModel::setSourceApps(QList<SourceApp> value) {
    m_sourceApps = std::move(value);
    Q_EMIT changed(Field::sourceApps);
}
void AppModel::setActivePinboardID(std::optional<qint64> value) {
    assign(m_activePinboardID, value, Field::activePinboardID);
}
void AppModel::setSelectedIDs(QSet<qint64> value) {
    assign(m_selectedIDs, std::move(value), Field::selectedIDs);
}
void AppModel::setSelectionOrder(QList<qint64> value) {
    // Taken before assign() consumes `value`. The order is announced before the index is rebuilt,
    // so a listener that needs positions has to wait for Field::selectionOrderIndex.
    const bool differs = m_selectionOrder != value;
    assign(m_selectionOrder, std::move(value), Field::selectionOrder);
    if (differs)
        assign(m_selectionOrderIndex, buildSelectionOrderIndex(m_selectionOrder), Field::selectionOrderIndex);
}
void AppModel::setLastSelectedID(std::optional<qint64> value) {
    assign(m_lastSelectedID, value, Field::lastSelectedID);
}
void AppModel::setSelectionAnchorID(std::optional<qint64> value) {
    assign(m_selectionAnchorID, value, Field::selectionAnchorID);
}
void AppModel::setScrollTargetID(std::optional<qint64> value) {
    assign(m_scrollTargetID, value, Field::scrollTargetID);
}
void AppModel::setScrollRequestID(int value) {
    assign(m_scrollRequestID, value, Field::scrollRequestID);
}
void AppModel::setIsSearching(bool value) {
    assign(m_isSearching, value, Field::isSearching);
}
void AppModel::setSearchFieldFocused(bool value) {
    assign(m_searchFieldFocused, value, Field::searchFieldFocused);
}
void AppModel::setUndoStack(QList<UndoEntry> value) {
    m_undoStack = std::move(value);
    Q_EMIT changed(Field::undoStack);
}
void AppModel::setSearchText(QString value) {
    if (m_searchText == value) {
        m_searchText = std::move(value);
        return;
    }
    m_searchText = std::move(value);
    // Announced before the observer runs, so listeners learn of the new text ahead of anything the
    // observer changes in response.
    Q_EMIT changed(Field::searchText);
    searchTextDidChange();
}
void AppModel::setSearchTerms(QStringList value) {
    assign(m_searchTerms, std::move(value), Field::searchTerms);
}
void AppModel::setIsPanelVisible(bool value) {
    assign(m_isPanelVisible, value, Field::isPanelVisible);
}
void AppModel::setRenamingPinboardID(std::optional<qint64> value) {
    assign(m_renamingPinboardID, value, Field::renamingPinboardID);
}
void AppModel::setPreviewingClipID(std::optional<qint64> value) {
    assign(m_previewingClipID, value, Field::previewingClipID);
}
void AppModel::setFocusToken(int value) {
    assign(m_focusToken, value, Field::focusToken);
}
void AppModel::setLayoutRevision(int value) {
    assign(m_layoutRevision, value, Field::layoutRevision);
}
void AppModel::setWindowGridColumns(int value) {
    assign(m_windowGridColumns, value, Field::windowGridColumns);
}
void AppModel::setUploadStates(QHash<QString, UploadState> value) {
    assign(m_uploadStates, std::move(value), Field::uploadStates);
}
void AppModel::setPendingUploadDeletion(std::optional<ClipItem> value) {
    // Decided while both values are still intact; the move below would spoil the comparison.
    const bool notify = shouldNotifyObservers(m_pendingUploadDeletion, value);
    m_pendingUploadDeletion = std::move(value);
    if (notify)
        Q_EMIT changed(Field::pendingUploadDeletion);
}

void AppModel::requestDeleteUpload(const ClipItem& clip) {
    // Only a finished upload has a copy to delete, so a clip with a running, failed or unknown
    // upload raises no question.
    const auto state = m_uploadStates.constFind(clip.uuid);
    if (state != m_uploadStates.constEnd() && state->kind == UploadState::Kind::uploaded)
        setPendingUploadDeletion(clip);
}

bool AppModel::shouldNotifyObservers(const std::optional<ClipItem>& a, const std::optional<ClipItem>& b) {
    if (!a && !b)
        return false;
    if (a && b)
        return !(*a == *b);
    return true;
}

QHash<qint64, int> AppModel::buildSelectionOrderIndex(const QList<qint64>& order) {
    QHash<qint64, int> index;
    index.reserve(order.size());
    for (int i = 0; i < order.size(); ++i) {
        // For the order 7, 3, 7 this yields 7 at 0 and 3 at 1; the later 7 is ignored.
        if (!index.contains(order.at(i)))
            index.insert(order.at(i), i);
    }
    return index;
}

// ----- Derived -----

QList<ClipItem> AppModel::selectedClips() const {
    // Falls back in stages: the listed clips of the selection, then the last selected clip, then
    // the first clip. The result is therefore empty only when no clips are listed. A single id is
    // searched for directly, without building a lookup table.
    if (m_selectionOrder.size() == 1) {
        for (const ClipItem& clip : m_clips) {
            if (clip.id == m_selectionOrder.first())
                return {clip};
        }
    } else if (m_selectionOrder.size() >= 2) {
        // The table of positions saves a scan of the whole list for each selected id.
        QHash<qint64, int> firstPosition;
        for (int i = 0; i < m_clips.size(); ++i) {
            if (!firstPosition.contains(m_clips.at(i).id))
                firstPosition.insert(m_clips.at(i).id, i);
        }
        QList<ClipItem> result;
        // The result follows the order of selection, not that of the list: with clips 4, 9 listed
        // and 9 selected before 4, it is 9, 4. Ids that are no longer listed are skipped.
        for (qint64 id : m_selectionOrder) {
            const auto found = firstPosition.constFind(id);
            if (found != firstPosition.constEnd())
                result << m_clips.at(*found);
        }
        if (!result.isEmpty())
            return result;
    }
    if (m_lastSelectedID) {
        for (const ClipItem& clip : m_clips) {
            if (clip.id == *m_lastSelectedID)
                return {clip};
        }
    }
    if (m_clips.isEmpty())
        return {};
    return {m_clips.first()};
}

std::optional<ClipItem> AppModel::focusedClip() const {
    // An id that is no longer listed counts as no focus and leads to the first clip.
    if (m_lastSelectedID) {
        for (const ClipItem& clip : m_clips) {
            if (clip.id == *m_lastSelectedID)
                return clip;
        }
    }
    if (m_clips.isEmpty())
        return std::nullopt;
    return m_clips.first();
}

QList<ClipItem> AppModel::hydratedSelection() const {
    return m_content->hydrated(selectedClips());
}

// ----- Snapshot refresh -----

void AppModel::refresh(bool keepSelection, double debounceSeconds) {
    if (services.snapshotMode)
        return;
    // Raised before anything else, because cancelling the timer cannot reach a fetch that is
    // already with the worker; the new number makes deliver() ignore that result.
    const quint64 generation = ++m_refreshGeneration;
    if (refreshWork) {
        services.scheduler->cancel(refreshWork);
        refreshWork = 0;
    }
    RefreshRequest request;
    request.generation = generation;
    // The text is parsed here, not after the debounce, so the request keeps the search and the
    // time of this call.
    request.query = SearchParser::parse(m_searchText, services.clock->now());
    request.query.scope = SearchScope::clipboard;
    request.pinboardID = m_activePinboardID;
    request.suggestionTarget = suggestionTargetBundleID();
    request.lastMetadataVersion = lastMetadataVersion;
    request.keepSelection = keepSelection;

    // The guard covers a closure that runs after the model is gone, even though the destructor
    // also cancels the ticket.
    QPointer<AppModel> self(this);
    // A negative delay is raised to 0. The generation is checked again when the timer fires, in
    // case a newer refresh has taken over.
    refreshWork = services.scheduler->schedule(std::max(0.0, debounceSeconds), [self, request] {
        if (!self || self->m_refreshGeneration != request.generation)
            return;
        // The job has run, so its ticket is cleared; otherwise the next refresh() would try to
        // cancel finished work.
        self->refreshWork = 0;
        self->startFetch(request);
    });
}

void AppModel::startFetch(const RefreshRequest& request) {
    Database* store = &this->store;
    const Date now = services.clock->now();
    // The closure carries the store pointer, the request and the time by value and no pointer to
    // the model, so the worker never reads model fields that may be changing on the main thread.
    auto fetch = [store, request, now] {
        SnapshotWorker::Result result;
        result.snapshot = store->fetchPanelSnapshot(request.pinboardID, request.query, request.lastMetadataVersion,
                                                    request.suggestionTarget, previewTextLimit);
        // No target is given for a pinboard or a search, so `promoted` stays empty there and
        // deliver() clears earlier suggestions.
        if (request.suggestionTarget && !result.snapshot.clips.isEmpty()) {
            result.promoted =
                SuggestionRanker::promote(result.snapshot.clips, *request.suggestionTarget, result.snapshot.pasteTimes,
                                          result.snapshot.concealedClipIDs, now);
        }
        return result;
    };
    // The number and the flag travel with the result, since the model may have moved on to another
    // request by the time it arrives.
    const quint64 generation = request.generation;
    const bool keepSelection = request.keepSelection;
    services.worker->start(std::move(fetch), this, [this, generation, keepSelection](SnapshotWorker::Result result) {
        SnapshotIntake::deliver(*this, generation, keepSelection, std::move(result));
    });
}

void AppModel::SnapshotIntake::deliver(AppModel& model, quint64 generation, bool keepSelection,
                                       SnapshotWorker::Result result) {
    // A newer request supersedes this one even when its own fetch has not come back yet.
    if (generation != model.m_refreshGeneration)
        return;
    // The name is looked up only when something was promoted; otherwise the empty value removes
    // the name shown before.
    std::optional<QString> appName;
    if (!result.promoted.isEmpty() && model.services.paste)
        appName = model.services.paste->targetAppName();
    // Written before apply(), so the suggestions are in place when the new clips are announced.
    model.setSuggestedIDs(std::move(result.promoted));
    model.setSuggestionAppName(std::move(appName));
    apply(model, std::move(result.snapshot), keepSelection);
}

std::optional<QString> AppModel::suggestionTargetBundleID() const {
    // Suggestions belong to the plain history: no pinboard, no search and the setting switched on.
    // Text made only of spaces counts as no search because it is trimmed first.
    if (m_activePinboardID)
        return std::nullopt;
    if (!m_searchText.trimmed().isEmpty())
        return std::nullopt;
    if (!Settings::boolValue(*services.defaults, Settings::Keys::suggestClips))
        return std::nullopt;
    if (!services.paste)
        return std::nullopt;
    return services.paste->targetBundleID();
}

void AppModel::SnapshotIntake::apply(AppModel& model, Database::PanelDatabaseSnapshot snapshot, bool keepSelection) {
    // The pinboards go in first, because the check below looks for the active one among them.
    model.setPinboards(std::move(snapshot.pinboards));
    if (model.m_activePinboardID) {
        const qint64 active = *model.m_activePinboardID;
        const bool present = std::any_of(model.m_pinboards.cbegin(), model.m_pinboards.cend(),
                                         [active](const Pinboard& p) { return p.id == active; });
        if (!present) {
            // Deleted here or on another computer: back to the history, whose clips are not these.
            model.setActivePinboardID(std::nullopt);
            model.refresh(keepSelection, 0);
            return;
        }
    }
    // Recorded only when the snapshot is really taken in. The early return above keeps the old
    // version, so the next fetch does not claim to know metadata that was dropped.
    model.lastMetadataVersion = snapshot.dataVersion;
    model.setClips(std::move(snapshot.clips));
    // An absent list means that the current one stays, not that there are no source applications.
    if (snapshot.sourceApps)
        model.setSourceApps(std::move(*snapshot.sourceApps));
    // The records are kept because a later snapshot may come without them, while the upload states
    // still have to be worked out for its new clips.
    if (snapshot.uploads)
        model.cachedUploads = std::move(*snapshot.uploads);
    // Both calls read m_clips, so they must come after setClips().
    model.reconcileSelection(keepSelection);
    model.syncUploadStates(model.cachedUploads);
    ++model.appliedSnapshots;
    Q_EMIT model.snapshotApplied();
}

void AppModel::reconcileSelection(bool keepSelection) {
    // Once everything is cleared, the end of this method selects the first clip, unless a pending
    // focus is met earlier.
    if (!keepSelection) {
        setSelectedIDs({});
        setSelectionOrder({});
        setLastSelectedID(std::nullopt);
        setSelectionAnchorID(std::nullopt);
    }
    QSet<qint64> visible;
    visible.reserve(m_clips.size());
    for (const ClipItem& clip : std::as_const(m_clips))
        visible.insert(clip.id);
    // The last selected id and the anchor are checked separately from the set, as either may point
    // to a clip that has left the list.
    if (m_lastSelectedID && !visible.contains(*m_lastSelectedID))
        setLastSelectedID(std::nullopt);
    if (m_selectionAnchorID && !visible.contains(*m_selectionAnchorID))
        setSelectionAnchorID(std::nullopt);

    // Set by jumpToHistory(). It is used up by the first snapshot applied, found or not, so an old
    // request cannot pull the focus away later. When the clip is found, focusClip() writes the
    // whole selection and nothing is left to reconcile.
    if (pendingFocusID) {
        const qint64 pending = *pendingFocusID;
        pendingFocusID.reset();
        for (const ClipItem& clip : std::as_const(m_clips)) {
            if (clip.id == pending) {
                focusClip(clip);
                return;
            }
        }
    }
    // Only listed ids survive, and the order is filtered to match the set: with 8, 3, 5 selected
    // and 3 gone, the order becomes 8, 5.
    QSet<qint64> kept = m_selectedIDs;
    kept.intersect(visible);
    setSelectedIDs(kept);
    QList<qint64> order;
    for (qint64 id : std::as_const(m_selectionOrder)) {
        if (kept.contains(id))
            order << id;
    }
    setSelectionOrder(std::move(order));
    // A listed panel is not left without a selection: the first clip takes over when nothing
    // survived.
    if (m_selectedIDs.isEmpty() && !m_clips.isEmpty()) {
        const qint64 first = m_clips.first().id;
        selectSingle(first);
        requestScroll(first);
    }
}

void AppModel::syncUploadStates(const QList<UploadRecord>& records) {
    QHash<QString, UploadRecord> newest;
    for (const UploadRecord& record : records) {
        // The first verified record of a fingerprint wins and later ones are ignored, so the order
        // of `records` decides which upload is shown.
        if (record.state == UploadObjectState::verified && !newest.contains(record.fingerprint))
            newest.insert(record.fingerprint, record);
    }
    // Built afresh from the listed image clips, so the states of clips that have left the list
    // drop out.
    QHash<QString, UploadState> states;
    for (const ClipItem& clip : std::as_const(m_clips)) {
        if (clip.kind != ClipKind::image)
            continue;
        const auto current = m_uploadStates.constFind(clip.uuid);
        if (current != m_uploadStates.constEnd() && current->kind != UploadState::Kind::uploaded) {
            // A running or failed upload is the model's own knowledge, not the store's.
            states.insert(clip.uuid, *current);
            continue;
        }
        // Uploaded states are not carried over but derived again, so one disappears once its
        // record does. States are keyed by uuid while records match by fingerprint, so clips with
        // the same fingerprint share a record.
        const auto found = newest.constFind(clip.fingerprint);
        if (found != newest.constEnd())
            states.insert(clip.uuid, UploadState::uploaded(*found));
    }
    setUploadStates(std::move(states));
}

void AppModel::selectSingle(qint64 id) {
    // Writes all four selection fields, so they agree afterwards. Scrolling and the preview are
    // left to the caller.
    setSelectedIDs({id});
    setSelectionOrder({id});
    setLastSelectedID(id);
    setSelectionAnchorID(id);
}

void AppModel::requestScroll(qint64 id) {
    // Asking for the same clip twice does not change the target, so the counter is what announces
    // the repeat. The target is set first, so it is right when the counter is announced.
    setScrollTargetID(id);
    setScrollRequestID(m_scrollRequestID + 1);
}

// The preview, when open, follows the focus and shows the clip whole.
void AppModel::updatePreview(const ClipItem& clip) {
    if (!m_previewingClipID)
        return;
    setPreviewingClipID(clip.id);
    if (services.preview)
        services.preview->update(m_content->inFull(clip));
}

void AppModel::focusClip(const ClipItem& clip) {
    selectSingle(clip.id);
    requestScroll(clip.id);
    updatePreview(clip);
}

// ----- Selection and focus -----

void AppModel::select(const ClipItem& clip, bool extend, bool toggle) {
    auto positionOf = [this](qint64 id) -> int {
        for (int i = 0; i < m_clips.size(); ++i) {
            if (m_clips.at(i).id == id)
                return i;
        }
        return -1;
    };
    // Extending takes precedence over toggling. Without a usable anchor, or when the clip is not
    // listed, it falls through to the toggle or the plain selection.
    if (extend) {
        std::optional<qint64> anchor;
        // An anchor that has left the list is replaced by the last selected clip.
        if (m_selectionAnchorID && positionOf(*m_selectionAnchorID) >= 0)
            anchor = m_selectionAnchorID;
        else if (m_lastSelectedID)
            anchor = m_lastSelectedID;
        if (anchor) {
            const int from = positionOf(*anchor);
            const int to = positionOf(clip.id);
            if (from >= 0 && to >= 0) {
                QList<qint64> order;
                QSet<qint64> ids;
                // The range runs from top to bottom whichever way it was drawn: an anchor at
                // position 5 and a click on 2 select 2, 3, 4, 5.
                for (int i = std::min(from, to); i <= std::max(from, to); ++i) {
                    order << m_clips.at(i).id;
                    ids.insert(m_clips.at(i).id);
                }
                setSelectionOrder(std::move(order));
                setSelectedIDs(std::move(ids));
                // The anchor stays where it was, so the next extension turns about the same clip
                // and can shrink the range as well as grow it.
                setSelectionAnchorID(anchor);
                setLastSelectedID(clip.id);
                requestScroll(clip.id);
                return;
            }
        }
    }
    if (toggle) {
        // Toggling neither scrolls nor moves the preview.
        if (m_selectedIDs.contains(clip.id)) {
            QSet<qint64> ids = m_selectedIDs;
            ids.remove(clip.id);
            QList<qint64> order = m_selectionOrder;
            order.removeAll(clip.id);
            setSelectedIDs(std::move(ids));
            setSelectionOrder(order);
            // The focus passes to the most recently added clip that remains: with the order 4, 7,
            // 9, removing 9 moves it to 7, while removing 4 leaves it on 9.
            if (m_lastSelectedID == clip.id)
                setLastSelectedID(order.isEmpty() ? std::nullopt : std::optional<qint64>(order.last()));
            // Must follow the step above, because the anchor takes over the last selected id just
            // worked out.
            if (m_selectionAnchorID == clip.id)
                setSelectionAnchorID(m_lastSelectedID);
        } else {
            QSet<qint64> ids = m_selectedIDs;
            ids.insert(clip.id);
            QList<qint64> order = m_selectionOrder;
            order << clip.id;
            setSelectedIDs(std::move(ids));
            setSelectionOrder(std::move(order));
            setLastSelectedID(clip.id);
            setSelectionAnchorID(clip.id);
        }
        return;
    }
    selectSingle(clip.id);
    requestScroll(clip.id);
    updatePreview(clip);
}

void AppModel::selectAll() {
    QList<qint64> order;
    order.reserve(m_clips.size());
    for (const ClipItem& clip : std::as_const(m_clips))
        order << clip.id;
    setSelectedIDs(QSet<qint64>(order.cbegin(), order.cend()));
    setSelectionOrder(order);
    // With the anchor on the first clip and the focus on the last, a following extension shortens
    // the selection from the bottom.
    setSelectionAnchorID(order.isEmpty() ? std::nullopt : std::optional<qint64>(order.first()));
    setLastSelectedID(order.isEmpty() ? std::nullopt : std::optional<qint64>(order.last()));
}

void AppModel::moveSelection(int delta, bool extend) {
    if (m_clips.isEmpty())
        return;
    auto positionOf = [this](std::optional<qint64> id) -> int {
        if (!id)
            return -1;
        for (int i = 0; i < m_clips.size(); ++i) {
            if (m_clips.at(i).id == *id)
                return i;
        }
        return -1;
    };
    const int last = static_cast<int>(m_clips.size()) - 1;
    // Without a listed last-selected clip the move starts from position 0, so one step down lands
    // on the second clip.
    const int current = std::max(0, positionOf(m_lastSelectedID));
    // Added in 64 bits so that a very large delta cannot overflow, then held to the list: from
    // position 3 of 5 clips, a delta of 10 ends at 4.
    const int target = static_cast<int>(std::clamp<qint64>(qint64(current) + delta, 0, last));
    // A copy, because the setters below emit changed() and a listener could replace the list
    // meanwhile.
    const ClipItem targetClip = m_clips.at(target);
    if (extend) {
        // The anchor comes first, then the last selected clip, then the starting position. With
        // the anchor at 2 and the focus at 4, a step of -1 selects 2 and 3, so the range shrinks
        // towards the anchor.
        int anchorPosition = positionOf(m_selectionAnchorID);
        if (anchorPosition < 0)
            anchorPosition = m_lastSelectedID ? positionOf(m_lastSelectedID) : current;
        if (anchorPosition >= 0) {
            const qint64 anchor = m_clips.at(anchorPosition).id;
            QList<qint64> order;
            for (int i = std::min(anchorPosition, target); i <= std::max(anchorPosition, target); ++i)
                order << m_clips.at(i).id;
            setSelectionOrder(order);
            setSelectedIDs(QSet<qint64>(order.cbegin(), order.cend()));
            setSelectionAnchorID(anchor);
            setLastSelectedID(targetClip.id);
        } else {
            // Reached when a last selected id is set but neither it nor the anchor is listed, so
            // there is nothing to extend from.
            selectSingle(targetClip.id);
        }
    } else {
        selectSingle(targetClip.id);
    }
    requestScroll(targetClip.id);
    updatePreview(targetClip);
}

void AppModel::focusResults() {
    // Leaves the search itself running; only the focus moves from the field to the clips.
    if (!m_isSearching || m_clips.isEmpty())
        return;
    setSearchFieldFocused(false);
    NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested);
}

void AppModel::focusSearchField() {
    if (!m_isSearching) {
        beginSearch(std::nullopt);
        return;
    }
    setSearchFieldFocused(true);
    // The focus flag may already be true and then announces nothing; the raised token still does.
    incrementFocusToken();
    NotificationCenter::defaultCenter().post(Notifications::searchFocusRequested);
}

void AppModel::jumpToHistory() {
    if (!m_isSearching && m_searchText.isEmpty() && !m_activePinboardID)
        return;
    // Read before the search and the pinboard are reset, while the list is still the one the user
    // is looking at.
    const std::optional<ClipItem> clip = focusedClip();
    if (!clip)
        return;
    setIsSearching(false);
    setSearchFieldFocused(false);
    clearSearchTextSilently();
    setActivePinboardID(std::nullopt);
    setRenamingPinboardID(std::nullopt);
    // Must be set before the refresh: reconcileSelection() looks for this id once the history
    // arrives. Selecting it now keeps the selection on the clip until then.
    pendingFocusID = clip->id;
    selectSingle(clip->id);
    refresh(true, 0);
    incrementFocusToken();
    NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested);
}

void AppModel::notifyLayoutChanged() {
    // The stored position belongs to the old layout, so it is emptied until the closure below
    // measures again.
    if (services.previewAnchor)
        services.previewAnchor->reset(std::nullopt);
    setLayoutRevision(m_layoutRevision + 1);
    if (services.panel)
        services.panel->relayout(true);
    if (!m_previewingClipID)
        return;
    const std::optional<ClipItem> focused = focusedClip();
    if (!focused)
        return;
    // After the panel's views have laid out again, so the card strip has installed its resolver.
    const ClipItem clip = m_content->inFull(*focused);
    QPointer<AppModel> self(this);
    services.scheduler->schedule(0, [self, clip] {
        if (!self)
            return;
        if (PreviewAnchor* anchor = self->services.previewAnchor) {
            // Stays empty without a resolver and is stored all the same, so the preview is not
            // placed by an outdated position.
            std::optional<QRectF> rect;
            if (anchor->resolver)
                rect = anchor->resolver();
            anchor->store(rect);
        }
        if (self->services.preview)
            self->services.preview->update(clip);
    });
}

void AppModel::panelWillShow() {
    // Has to come before refresh(), which asks for the target application when it works out the
    // suggestions.
    if (services.paste)
        services.paste->rememberTargetApp();
    setIsPanelVisible(true);
    refresh(false, 0);
    // Focuses the clips already held, so the panel has a selection while the fetch runs; the
    // snapshot then clears it and starts again from its own first clip.
    if (!m_clips.isEmpty())
        focusClip(m_clips.first());
    incrementFocusToken();
    NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested);
}

void AppModel::panelDidHide() {
    // The active pinboard and the selection are left as they are; panelWillShow() starts the
    // selection anew.
    setIsPanelVisible(false);
    setPreviewingClipID(std::nullopt);
    if (services.preview)
        services.preview->hide();
    setRenamingPinboardID(std::nullopt);
    setIsSearching(false);
    setSearchFieldFocused(false);
    clearSearchTextSilently();
}

// ----- Undo -----

void AppModel::registerUndo(const QString& label, std::function<void()> discard, std::function<bool()> undo) {
    QList<UndoEntry> stack = m_undoStack;
    // The entry's fields run undo then discard, the reverse of this method's parameters.
    stack << UndoEntry{label, std::move(undo), std::move(discard)};
    setUndoStack(stack);
    // The limit is 20, so a 21st entry pushes out the oldest. Its discard runs only after the
    // shortened stack is stored, so the closure no longer finds its entry there.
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
    // The entry leaves the stack before its undo runs, so an undo that registers or clears entries
    // works on a stack without it. Its discard is not called, since the entry has been used.
    QList<UndoEntry> stack = m_undoStack;
    const UndoEntry entry = stack.takeLast();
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
    // Loops over a copy, so a discard that touches the undo stack cannot upset the iteration.
    const QList<UndoEntry> stack = m_undoStack;
    for (const UndoEntry& entry : stack) {
        if (entry.discard)
            entry.discard();
    }
    if (!m_undoStack.isEmpty() || !stack.isEmpty())
        setUndoStack({});
}

// ----- Pinboard tabs -----

void AppModel::switchPinboard(int step) {
    // The empty value at position 0 stands for the history; the pinboards follow in their listed
    // order.
    QList<std::optional<qint64>> cycle{std::nullopt};
    for (const Pinboard& pinboard : std::as_const(m_pinboards))
        cycle << pinboard.id;
    // An active id missing from the list gives -1, which is treated as the history.
    const qsizetype current = std::max<qsizetype>(0, cycle.indexOf(m_activePinboardID));
    const qsizetype count = cycle.size();
    // The remainder of a negative number is negative in C++, so count is added before the second
    // one. With 4 tabs, stepping by -1 from 0 gives -1, then 3, the last tab.
    const qsizetype next = ((current + step) % count + count) % count;
    selectPinboard(cycle.at(next));
}

void AppModel::selectPinboard(std::optional<qint64> id) {
    if (id == m_activePinboardID)
        return;
    setActivePinboardID(id);
    setRenamingPinboardID(std::nullopt);
    // The new tab lists other clips, so the old selection is not kept.
    refresh(false, 0);
}
