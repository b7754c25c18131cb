/*
 * Checks what AppModel announces, derives and schedules when its state is written or a
 * notification is posted. Each test gets a new model from ModelTest, drives it through setters or
 * the notification center, then reads its getters, the FieldSpy counts, the scheduler's pending
 * work and the worker's count of started fetches. A FieldSpy counts from its construction on, so
 * state that should not count is written before it is made. Debounce limits are probed by
 * advancing the manual scheduler to just before and just after the delay.
 */
#include "ModelTestSupport.h"

#include "core/NotificationCenter.h"

using Field = AppModel::Field;

namespace {
// The fingerprint comes from the text and the uuid from the id, so two calls with the same
// arguments give equal clips, and id 3 always has the uuid U-3.
ClipItem listed(qint64 id, const QString& text) {
    ClipItem clip;
    clip.id = id;
    clip.text = text;
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = QStringLiteral("U-%1").arg(id);
    return clip;
}
} // namespace

TEST_F(ModelTest, StartsEmptyWithOneGridColumn) {
    EXPECT_TRUE(model->clips().isEmpty());
    EXPECT_TRUE(model->pinboards().isEmpty());
    EXPECT_FALSE(model->focusedClip());
    EXPECT_TRUE(model->selectedClips().isEmpty());
    EXPECT_EQ(model->windowGridColumns(), 1);
    EXPECT_EQ(model->refreshGeneration(), 0u);
}

// A write announces itself only when the value changes; clips compare without source and uuid.
TEST_F(ModelTest, WritesAnnounceOnlyRealChanges) {
    model->setClips({listed(1, "a"), listed(2, "b")});
    FieldSpy spy(*model);

    QList<ClipItem> sameButElsewhere = model->clips();
    sameButElsewhere[0].uuid = QStringLiteral("OTHER");
    sameButElsewhere[0].sourceBundleID = QStringLiteral("org.example.Other");
    sameButElsewhere[1].sourceAppName = QStringLiteral("Other");
    model->setClips(sameButElsewhere);
    EXPECT_EQ(spy.count(Field::clips), 0);
    EXPECT_EQ(model->clips().first().uuid, QStringLiteral("OTHER")) << "the new value is stored anyway";

    // The title does take part in the comparison, so one changed title announces the whole list
    // once.
    QList<ClipItem> retitled = model->clips();
    retitled[1].title = QStringLiteral("Title");
    model->setClips(retitled);
    EXPECT_EQ(spy.count(Field::clips), 1);

    // The id 4 arrives twice and counts once; false and nullopt are what a new model already
    // holds, so those two writes count zero.
    model->setLastSelectedID(4);
    model->setLastSelectedID(4);
    model->setIsSearching(false);
    model->setSuggestionAppName(std::nullopt);
    EXPECT_EQ(spy.count(Field::lastSelectedID), 1);
    EXPECT_EQ(spy.count(Field::isSearching), 0);
    EXPECT_EQ(spy.count(Field::suggestionAppName), 0);

    // Source applications are a list of tuples: every write announces.
    model->setSourceApps({});
    model->setSourceApps({});
    EXPECT_EQ(spy.count(Field::sourceApps), 2);

    // The clip awaiting upload deletion uses the clip equality too.
    model->setPendingUploadDeletion(std::nullopt);
    EXPECT_EQ(spy.count(Field::pendingUploadDeletion), 0);
    model->setPendingUploadDeletion(listed(7, "x"));
    ClipItem moved = listed(7, "x");
    moved.uuid = QStringLiteral("elsewhere");
    model->setPendingUploadDeletion(moved);
    EXPECT_EQ(spy.count(Field::pendingUploadDeletion), 1);
    model->setPendingUploadDeletion(std::nullopt);
    EXPECT_EQ(spy.count(Field::pendingUploadDeletion), 2);
}

TEST_F(ModelTest, SelectionOrderIndexFollowsTheOrder) {
    FieldSpy spy(*model);
    model->setSelectionOrder({9, 4, 9});
    // A repeated id keeps its first position: 9 stands at 0 and 2 and maps to 0, while 4 maps to
    // 1.
    EXPECT_EQ(model->selectionOrderIndex(), (QHash<qint64, int>{{9, 0}, {4, 1}}));
    EXPECT_EQ(spy.count(Field::selectionOrderIndex), 1);

    model->setSelectionOrder({9, 4, 9});
    EXPECT_EQ(spy.count(Field::selectionOrder), 1);
    EXPECT_EQ(spy.count(Field::selectionOrderIndex), 1);

    // A different order with the same first positions changes the order but not the index.
    model->setSelectionOrder({9, 4});
    EXPECT_EQ(spy.count(Field::selectionOrder), 2);
    EXPECT_EQ(spy.count(Field::selectionOrderIndex), 1);
}

TEST_F(ModelTest, SameSearchTextDerivesNothingAndSchedulesNothing) {
    model->setSearchText(QStringLiteral("hello @image"));
    EXPECT_EQ(model->searchTerms(), QStringList{QStringLiteral("hello")});
    // A full second runs out whatever the first write scheduled, so pending work found below could
    // only come from the second write.
    scheduler.advance(1);
    const quint64 generation = model->refreshGeneration();
    FieldSpy spy(*model);
    model->setSearchText(QStringLiteral("hello @image"));
    EXPECT_EQ(spy.total(), 0);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(1);
    EXPECT_EQ(model->refreshGeneration(), generation);
}

// selectedClips and focusedClip fall back step by step.
TEST_F(ModelTest, SelectedAndFocusedClipFallBacks) {
    struct Case {
        const char* name;
        QList<qint64> order;
        std::optional<qint64> last;
        QList<qint64> selected;
        qint64 focused;
    };
    // The first row shows that focus need not lie in the selection: order {2} selects clip 2 while
    // last id 3 focuses clip 3. With order {7} and last id 8 neither is listed, so focus falls to
    // clip 1 and the selection takes that same clip.
    const Case cases[] = {
        {"one visible id", {2}, 3, {2}, 3},
        {"several in choice order, hidden skipped", {3, 99, 1}, 1, {3, 1}, 1},
        {"hidden single falls back to the focused clip", {7}, 2, {2}, 2},
        {"hidden focus falls back to the first clip", {7}, 8, {1}, 1},
        {"nothing chosen", {}, std::nullopt, {1}, 1},
        {"duplicate listing counts its first clip", {3, 1}, std::nullopt, {3, 1}, 1},
    };
    QList<ClipItem> clips = {listed(1, "one"), listed(2, "two"), listed(3, "three")};
    clips << listed(3, "three again");
    model->setClips(clips);
    for (const Case& c : cases) {
        model->setSelectionOrder(c.order);
        model->setLastSelectedID(c.last);
        QList<qint64> got;
        for (const ClipItem& clip : model->selectedClips())
            got << clip.id;
        EXPECT_EQ(got, c.selected) << c.name;
        EXPECT_EQ(model->focusedClip()->id, c.focused) << c.name;
    }
    // The last row's order {3, 1} is still set here, and only the text tells the two clips with id
    // 3 apart.
    const auto dup = model->selectedClips();
    EXPECT_EQ(dup.first().text, QStringLiteral("three"));
}

// The notification observers and their debounces.
TEST_F(ModelTest, ObserversRefreshWithTheirDebounce) {
    NotificationCenter& center = NotificationCenter::defaultCenter();

    center.post(Notifications::recognizedTextDidChange);
    EXPECT_EQ(model->refreshGeneration(), 0u) << "no search terms: recognised text changes nothing shown";

    center.post(Notifications::languageChanged);
    EXPECT_EQ(model->refreshGeneration(), 1u);
    EXPECT_EQ(scheduler.nextDueIn(), 0) << "a language change refreshes at once";
    settle();
    EXPECT_EQ(worker.started, 1);

    // Three captures 50 ms apart: one fetch, 0.15 s after the last.
    for (int i = 0; i < 3; ++i) {
        center.post(i == 1 ? Notifications::clipboardDidChange : Notifications::clipboardDidCapture, 42);
        scheduler.advance(0.05);
    }
    EXPECT_EQ(worker.started, 1);
    // The loop already spent 0.05 s after the third post, so this step ends at 0.149 s and the
    // next one at 0.151 s, on either side of the 0.15 s delay.
    scheduler.advance(0.099);
    EXPECT_EQ(worker.started, 1);
    scheduler.advance(0.002);
    EXPECT_EQ(worker.started, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0);

    // With a search term set, recognised text can change the results, so the notification now
    // leads to a fetch. The search's own refresh is run out first so that it cannot raise the
    // count.
    model->setSearchText(QStringLiteral("word"));
    scheduler.advance(1);
    worker.finishAll();
    const int before = worker.started;
    center.post(Notifications::recognizedTextDidChange);
    scheduler.advance(0.149);
    EXPECT_EQ(worker.started, before);
    scheduler.advance(0.002);
    EXPECT_EQ(worker.started, before + 1);
}

TEST_F(ModelTest, ObserversEndWithTheModel) {
    model.reset();
    NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, 1);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}
