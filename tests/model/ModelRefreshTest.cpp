/*
 * Exercises how the model fetches, applies and announces a snapshot of the clip store. The
 * scheduler and worker are stepped by hand: refresh queues a work item, scheduler.runDue lets it
 * start a fetch, and finishing the worker's job hands the result back to the model, which then
 * updates its list, selection, suggestions and upload states. Because of that order, a test can
 * stop between two steps and look at the state there. The last test puts a pooled worker in place
 * of the stepped one to check the threads.
 */
#include "ModelTestSupport.h"

#include "core/Settings.h"

#include <QThread>
#include <atomic>

using Field = AppModel::Field;

TEST_F(ModelTest, RefreshLoadsNewestFirstAndSelectsTheFirstClip) {
    // The ids come back in the order of insertion, so ids[2] belongs to the newest clip and is
    // expected at the top of the list.
    const QList<qint64> ids = addTexts({"oldest", "middle", "newest"});
    // A delay of zero still goes through the scheduler, so both checks before settle must find the
    // model untouched.
    model->refresh(false, 0);
    EXPECT_TRUE(model->clips().isEmpty()) << "never applied inside the caller";
    EXPECT_EQ(worker.started, 0) << "the work item runs on a later turn";
    settle();
    EXPECT_EQ(shownIDs(), (QList<qint64>{ids[2], ids[1], ids[0]}));
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{ids[2]});
    EXPECT_EQ(model->lastSelectedID(), ids[2]);
    EXPECT_EQ(model->selectionAnchorID(), ids[2]);
    EXPECT_EQ(model->scrollTargetID(), ids[2]);
    EXPECT_EQ(model->scrollRequestID(), 1);
    // Nothing was written after the fetch, so the version kept from the snapshot must equal the
    // store's present one.
    EXPECT_EQ(model->lastMetadataVersion, store().dataVersion());
}

// Only the newest request is applied, whichever fetch comes back last.
TEST_F(ModelTest, StaleRefreshResultsAreDropped) {
    addTexts({"alpha one", "beta two"});
    // Runs the same pair of requests twice, once for each order in which the two fetches can come
    // back. The result must be the one for "beta" both times.
    for (bool newerFinishesFirst : {true, false}) {
        model->setSearchText(QStringLiteral("alpha"));
        model->refresh(true, 0);
        // Runs only what is due now. The refresh that setSearchText scheduled for itself is still
        // waiting, which is why exactly one job is expected here.
        scheduler.runDue();
        ASSERT_EQ(worker.jobs.size(), 1u);
        model->setSearchText(QStringLiteral("beta"));
        model->refresh(true, 0);
        scheduler.runDue();
        ASSERT_EQ(worker.jobs.size(), 2u);
        if (newerFinishesFirst) {
            // Job 1 holds the newer request. Finishing it first leaves index 0 valid for the stale
            // one, whose result must then change nothing.
            worker.finish(1);
            worker.finish(0);
        } else {
            worker.finishAll();
        }
        ASSERT_EQ(model->clips().size(), 1);
        EXPECT_EQ(model->clips().first().text, QStringLiteral("beta two"));
        // Lets the refresh left over from setSearchText run and finishes its fetch. The next round
        // needs an empty job list, since it expects a single job after its first request.
        scheduler.advance(1); // the search debounce
        worker.finishAll();
    }

    // A request superseded before its work item ran never starts a fetch.
    const int started = worker.started;
    // The second request replaces this delayed one. Advancing a whole second passes both due
    // times, yet the number of started fetches may rise by only one.
    model->refresh(true, 0.15);
    model->refresh(true, 0);
    scheduler.advance(1);
    EXPECT_EQ(worker.started, started + 1);
}

TEST_F(ModelTest, SelectionIsKeptByIdAcrossRefreshes) {
    QList<qint64> ids = addTexts({"c1", "c2", "c3", "c4", "c5"});
    refreshNow(false);
    // The two flags stand for range and toggle. The list runs from c5 down to c1, so this is a
    // plain click on c4 followed by a toggle click on c2, giving the order c4, c2 with the focus
    // on c2.
    model->select(model->clips().at(1), false, false);
    model->select(model->clips().at(3), false, true);
    const qint64 kept = model->clips().at(1).id;
    const qint64 gone = model->clips().at(3).id;
    ASSERT_EQ(model->lastSelectedID(), gone);

    // A new clip on top shifts every position; the selection follows the ids.
    addTexts({"c6"});
    refreshNow();
    EXPECT_EQ(model->selectionOrder(), (QList<qint64>{kept, gone}));

    // Losing one of two selected clips keeps the other selected, but the focus is not handed on to
    // it: lastSelectedID becomes empty.
    store().deleteClips({gone});
    refreshNow();
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{kept});
    EXPECT_EQ(model->selectedIDs(), QSet<qint64>{kept});
    EXPECT_FALSE(model->lastSelectedID()) << "the focused clip was deleted";

    // With no selected clip left, the refresh falls back to the first listed clip and makes it
    // selection, focus and anchor at once.
    store().deleteClips({kept});
    refreshNow();
    const qint64 first = model->clips().first().id;
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{first});
    EXPECT_EQ(model->lastSelectedID(), first);
    EXPECT_EQ(model->selectionAnchorID(), first);

    // Nothing changed: nothing is announced.
    FieldSpy spy(*model);
    const int scrolls = model->scrollRequestID();
    // The store is unchanged, so the new snapshot equals the applied one. Fields with equal values
    // must not be reported, and the list must not scroll again.
    refreshNow();
    EXPECT_EQ(spy.total(), 0);
    EXPECT_EQ(model->scrollRequestID(), scrolls);
}

TEST_F(ModelTest, PendingFocusWinsAndUpdatesAnOpenPreview) {
    const QList<qint64> ids = addTexts({"target", "other", "newest"});
    refreshNow(false);
    model->setPreviewingClipID(ids[2]);
    // The preview is open on "newest" while the pending id names "target". The next refresh has to
    // select the target, move the preview to it once and then clear the pending id.
    model->pendingFocusID = ids[0];
    refreshNow();
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{ids[0]});
    EXPECT_EQ(model->previewingClipID(), ids[0]);
    ASSERT_EQ(log.previewed.size(), 1u);
    EXPECT_EQ(log.previewed.back().text, QStringLiteral("target"));
    EXPECT_FALSE(model->pendingFocusID);

    // A pending clip that is not listed is forgotten.
    model->pendingFocusID = 999999;
    // An id that is not in the list leaves the selection alone. It is cleared all the same, so it
    // cannot take the focus in a later refresh.
    refreshNow();
    EXPECT_FALSE(model->pendingFocusID);
    EXPECT_EQ(model->selectionOrder(), QList<qint64>{ids[0]});
}

TEST_F(ModelTest, VanishedPinboardReturnsToTheHistoryWithASecondRefresh) {
    addTexts({"history clip"});
    const std::optional<Pinboard> board = store().createPinboard(QStringLiteral("Work"), std::nullopt);
    ASSERT_TRUE(board);
    model->setActivePinboardID(board->id);
    refreshNow();
    EXPECT_TRUE(model->clips().isEmpty());

    store().deletePinboard(board->id);
    // Stepped by hand because settle would also carry out the follow-up refresh and hide the state
    // between the two: no active pinboard, but still an empty list.
    model->refresh(true, 0);
    scheduler.runDue();
    worker.finishAll();
    EXPECT_FALSE(model->activePinboardID());
    EXPECT_TRUE(model->clips().isEmpty()) << "the pinboard's clips are not the history's";
    EXPECT_EQ(scheduler.nextDueIn(), 0) << "a second refresh follows at once";
    settle();
    EXPECT_EQ(model->clips().size(), 1);
}

TEST_F(ModelTest, SuggestionsOnlyInThePlainHistory) {
    const QList<qint64> ids = addTexts({"pasted often", "filler one", "filler two", "newest"});
    log.target = QStringLiteral("org.example.Editor");
    log.targetName = QStringLiteral("Editor");
    // Three pastes of the oldest clip into the target app make it the one suggestion for that app.
    store().recordPaste({ids[0], ids[0], ids[0]}, *log.target, clock.now());

    refreshNow(false);
    // Plain order would be ids 3, 2, 1, 0. The suggested ids[0] moves up to second place, behind
    // the newest clip, and the rest keep their order.
    EXPECT_EQ(shownIDs(), (QList<qint64>{ids[3], ids[0], ids[2], ids[1]}));
    EXPECT_EQ(model->suggestedIDs(), QSet<qint64>{ids[0]});
    EXPECT_EQ(model->suggestionAppName(), QStringLiteral("Editor"));

    // Each case sets up one condition that suppresses suggestions and then takes it back. The
    // refresh after undo shows that this condition alone made the difference and leaves a proper
    // start for the next case.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    const std::optional<Pinboard> board = store().createPinboard(QStringLiteral("B"), std::nullopt);
    const Case cases[] = {
        {"search text", [&] { model->setSearchText(QStringLiteral("filler")); },
         [&] { model->clearSearchTextSilently(); }},
        {"a pinboard", [&] { model->setActivePinboardID(board->id); }, [&] { model->setActivePinboardID({}); }},
        {"suggestions off", [&] { defaults.set(Settings::Keys::suggestClips, false); },
         [&] { defaults.remove(Settings::Keys::suggestClips); }},
        {"no target", [&] { log.target.reset(); }, [&] { log.target = QStringLiteral("org.example.Editor"); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        refreshNow();
        EXPECT_TRUE(model->suggestedIDs().isEmpty()) << c.name;
        EXPECT_FALSE(model->suggestionAppName()) << c.name;
        c.undo();
        refreshNow();
        EXPECT_EQ(model->suggestedIDs(), QSet<qint64>{ids[0]}) << c.name;
    }
    // Only a stored Boolean false turns suggestions off.
    defaults.set(Settings::Keys::suggestClips, QStringLiteral("no"));
    refreshNow();
    EXPECT_EQ(model->suggestedIDs(), QSet<qint64>{ids[0]});
}

TEST_F(ModelTest, UploadStatesFollowVerifiedRecordsAndKeepRunningOnes) {
    // Builds a picture clip without text. Its fingerprint is made from the name, so a and b
    // differ, and an upload record is tied to its clip through that fingerprint.
    auto image = [&](const QString& name) {
        ClipItem clip = textClip(name);
        clip.kind = ClipKind::image;
        clip.text = QString();
        clip.blobPath = name + QStringLiteral(".png");
        clip.fingerprint = Fingerprint::text(name);
        return clip;
    };
    const ClipItem a = image("a");
    const ClipItem b = image("b");
    store().insertClip(a, true, false);
    store().insertClip(b, true, false);
    auto record = [&](const ClipItem& clip, const QString& url, UploadObjectState state) {
        UploadRecord r;
        r.fingerprint = clip.fingerprint;
        r.target = QStringLiteral("host/bucket");
        r.objectKey = url;
        r.publicURL = url;
        r.state = state;
        return store().saveUpload(r);
    };
    record(a, "https://x/old", UploadObjectState::verified);
    // Two verified records now share the fingerprint of a, and the later one must win. The saved
    // record is kept because the expected state is built from it.
    const UploadRecord newer = record(a, "https://x/new", UploadObjectState::verified);
    record(b, "https://x/pending", UploadObjectState::pending);

    refreshNow(false);
    ASSERT_TRUE(model->uploadStates().contains(a.uuid));
    EXPECT_EQ(model->uploadStates().value(a.uuid), UploadState::uploaded(newer));
    EXPECT_FALSE(model->uploadStates().contains(b.uuid)) << "only verified records count";

    // This failure is put into the model alone; the store still holds just a pending record for b.
    // The three refreshes below must therefore carry the state over instead of rebuilding it from
    // the store.
    QHash<QString, UploadState> states = model->uploadStates();
    states.insert(b.uuid, UploadState::failed(QStringLiteral("That picture is too large to upload.")));
    model->setUploadStates(states);
    for (int i = 0; i < 3; ++i) {
        addTexts({QStringLiteral("text %1").arg(i)});
        refreshNow();
    }
    EXPECT_EQ(model->uploadStates().value(b.uuid), UploadState::failed("That picture is too large to upload."));

    // Filtered out: the entry goes.
    model->setSearchText(QStringLiteral("text"));
    // Both pictures have empty text and do not match the search. States of clips that are no
    // longer listed are dropped, even the failure that survived the earlier refreshes.
    refreshNow();
    EXPECT_TRUE(model->uploadStates().isEmpty());
}

TEST_F(ModelTest, HydratedReadsOnlyCutClips) {
    // One hundred characters over the limit, so the listed clip holds a shortened text and is
    // flagged as truncated.
    const QString longText = QString(AppModel::previewTextLimit + 100, u'x');
    const QList<qint64> ids = addTexts({longText, "short"});
    refreshNow(false);
    ASSERT_EQ(model->clips().size(), 2);
    // A copy, taken while the clip still exists. It is used again after the deletion further down.
    ClipItem cut = model->clips().at(1);
    ASSERT_TRUE(cut.isTextTruncated);
    EXPECT_EQ(cut.text.size(), AppModel::previewTextLimit);

    const QList<ClipItem> plain = {model->clips().at(0)};
    EXPECT_EQ(model->content().hydrated(plain), plain);

    // Only the clip flagged as truncated gets its full text from the store; the short one keeps
    // what it has.
    const QList<ClipItem> full = model->content().hydrated(model->clips());
    EXPECT_EQ(full.at(1).text, longText);
    EXPECT_FALSE(full.at(1).isTextTruncated);
    EXPECT_EQ(full.at(0).text, QStringLiteral("short"));

    store().deleteClips({ids[0]});
    // The store has no text left for this clip, so it comes back still flagged as truncated and a
    // caller can tell that the text is incomplete.
    const QList<ClipItem> gone = model->content().hydrated({cut});
    EXPECT_TRUE(gone.first().isTextTruncated);
}

TEST_F(ModelTest, SnapshotModeNeverRefreshes) {
    model = makeModel(true);
    addTexts({"x"});
    // Tries both ways into a refresh, the direct call and the delayed one after a text change. The
    // generation staying at zero shows that the requests themselves are ignored, not merely their
    // fetches.
    model->refresh(false, 0);
    model->setSearchText(QStringLiteral("abc"));
    scheduler.advance(1);
    EXPECT_EQ(model->refreshGeneration(), 0u);
    EXPECT_EQ(worker.started, 0);
}

TEST_F(ModelTest, WriteFailureShowsTheRedNoticeAndRecordsIt) {
    // The notice carries a fixed sentence for the user, while the error's own detail goes to the
    // store's lastWriteFailure, prefixed with the kind of failure.
    model->commands().presentDatabaseWriteFailure(DatabaseError::step(QStringLiteral("disk I/O error")));
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown[0].message, QStringLiteral("Some changes could not be saved. Please try again."));
    EXPECT_EQ(status.shown[0].symbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(status.shown[0].tint, StatusTint::failure);
    EXPECT_DOUBLE_EQ(status.shown[0].duration, 2.6);
    EXPECT_EQ(store().lastWriteFailure(), QStringLiteral("Database step failed: disk I/O error"));
}

// The real worker: the fetch runs on another thread and the result lands on the main thread.
TEST_F(ModelTest, PooledWorkerFetchesOffTheMainThread) {
    // Passes fetch and delivery through to the pooled worker and notes which thread each of them
    // runs on.
    class Recording : public SnapshotWorker {
    public:
        void start(Fetch fetch, QObject* context, Deliver deliver) override {
            inner.start(
                [this, fetch] {
                    offMain = QThread::currentThread() != QCoreApplication::instance()->thread();
                    return fetch();
                },
                context,
                [this, deliver](Result r) {
                    deliveredOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                    deliver(std::move(r));
                });
        }
        PooledSnapshotWorker inner;
        // Atomic because the fetch writes it on a pool thread while the test reads it on the main
        // thread. The flag below is written during delivery, which is expected on the main thread.
        std::atomic<bool> offMain{false};
        bool deliveredOnMain = false;
    } recording;
    AppModel::Services s = services(false);
    s.worker = &recording;
    model = std::make_unique<AppModel>(store(), s);
    addTexts({"one", "two"});
    model->refresh(false, 0);
    scheduler.runDue();
    // Waiting this way keeps the event loop running, which a delivery to the main thread depends
    // on. A plain sleep would block it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->appliedSnapshotCount() == 1; }, 10000));
    EXPECT_TRUE(recording.offMain);
    EXPECT_TRUE(recording.deliveredOnMain);
    EXPECT_EQ(model->clips().size(), 2);
    // The model belongs to the fixture and would outlive the local worker it points to, so it is
    // destroyed first.
    model.reset();
}
