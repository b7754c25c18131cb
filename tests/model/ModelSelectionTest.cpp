/*
 * Covers choosing clips by click and keyboard, and what depends on the choice: scrolling, the
 * preview, focus, jumping to the history, and showing or hiding the panel. Four pieces of state
 * move together: the selected ids in order of choice, the same ids as a set, the focused clip and
 * the anchor from which ranges run. Clicks and moves rewrite them directly, while a refresh
 * carries them over by id. Counters such as scrollRequestID are read before an action and compared
 * after it, because earlier steps have already raised them.
 */
#include "ModelTestSupport.h"

#include "core/NotificationCenter.h"

// Eight listed clips; positions index `ids`.
class SelectionTest : public ModelTest {
protected:
    // The base class must run first, since it provides the store and model used here. The texts
    // are added from p7 to p0, so the newest, p0, is listed first and ids[n] is the clip named pn.
    void SetUp() override {
        ModelTest::SetUp();
        addTexts({"p7", "p6", "p5", "p4", "p3", "p2", "p1", "p0"});
        refreshNow(false);
        for (const ClipItem& clip : model->clips())
            ids << clip.id;
    }
    // Reads the present list. After a refresh with other contents, at(n) may be a different clip
    // than ids[n].
    const ClipItem& at(int position) const { return model->clips().at(position); }
    QList<qint64> positions(std::initializer_list<int> list) const {
        QList<qint64> result;
        for (int p : list)
            result << ids.at(p);
        return result;
    }
    // The ordered list and the set are separate fields with separate setters, so both are checked
    // to catch one being updated without the other.
    void expectSelection(const QList<qint64>& order, std::optional<qint64> last, std::optional<qint64> anchor,
                         const char* what) {
        EXPECT_EQ(model->selectionOrder(), order) << what;
        EXPECT_EQ(model->selectedIDs(), QSet<qint64>(order.cbegin(), order.cend())) << what;
        EXPECT_EQ(model->lastSelectedID(), last) << what;
        EXPECT_EQ(model->selectionAnchorID(), anchor) << what;
    }
    // Filled once in SetUp and not updated later, so it still names the eight original clips after
    // a filter or deletion.
    QList<qint64> ids;
};

TEST_F(SelectionTest, RangeClicksRunBetweenAnchorAndClick) {
    model->setPreviewingClipID(ids[5]);
    model->select(at(5), false, false);
    // Taken after the plain click, which may itself update the preview; only what the range click
    // adds is of interest.
    const size_t previews = log.previewed.size();
    const int scrolls = model->scrollRequestID();

    // The range is stored in list order, 2 to 5, although it was drawn upwards from 5. The focus
    // goes to the clicked clip and the anchor stays.
    model->select(at(2), true, false);
    expectSelection(positions({2, 3, 4, 5}), ids[2], ids[5], "shift-click above the anchor");
    EXPECT_EQ(model->scrollTargetID(), ids[2]);
    EXPECT_EQ(model->scrollRequestID(), scrolls + 1);
    EXPECT_EQ(log.previewed.size(), previews) << "a range click leaves the preview";
    EXPECT_EQ(model->previewingClipID(), ids[5]);

    // A second range replaces the first: clips 2 to 4 drop out and 5 to 7 are selected, counted
    // from the same anchor.
    model->select(at(7), true, false);
    expectSelection(positions({5, 6, 7}), ids[7], ids[5], "the anchor stays where it was");
}

TEST_F(SelectionTest, RangeFallsBackWhenTheAnchorIsHidden) {
    // No anchor and no focus: the click selects alone; with toggle held too, it toggles.
    model->setSelectionOrder({});
    // The refresh in SetUp has already selected a clip. All four fields are cleared, since a
    // remaining focus or anchor would give the click something to range from.
    model->setSelectedIDs({});
    model->setLastSelectedID(std::nullopt);
    model->setSelectionAnchorID(std::nullopt);
    model->select(at(3), true, false);
    expectSelection(positions({3}), ids[3], ids[3], "no anchor");
    // Cleared again because the click before selected this same clip, and toggling it now would
    // remove it.
    model->setSelectionOrder({});
    model->setSelectedIDs({});
    model->setLastSelectedID(std::nullopt);
    model->setSelectionAnchorID(std::nullopt);
    model->select(at(3), true, true);
    expectSelection(positions({3}), ids[3], ids[3], "no anchor, toggle held");

    // A search hid the anchor: the range starts at the focused clip.
    model->setSelectionAnchorID(424242);
    // The id 424242 belongs to no listed clip. The range then runs from the focused clip 1 to the
    // click at 4, and clip 1 becomes the new anchor.
    model->setLastSelectedID(ids[1]);
    model->select(at(4), true, false);
    expectSelection(positions({1, 2, 3, 4}), ids[4], ids[1], "anchored at the focused clip");

    // Both hidden: the click selects alone.
    model->setSelectionAnchorID(424242);
    model->setLastSelectedID(434343);
    model->select(at(6), true, false);
    expectSelection(positions({6}), ids[6], ids[6], "both hidden");
}

TEST_F(SelectionTest, ToggleAddsAndRemovesInChoiceOrder) {
    model->select(at(4), false, false);
    model->select(at(1), false, true);
    model->select(at(6), false, true);
    expectSelection(positions({4, 1, 6}), ids[6], ids[6], "appended in the order chosen");
    // The index maps an id to its place in the order of choice, counted from zero. Clip 1 was
    // chosen second, so it has 1.
    EXPECT_EQ(model->selectionOrderIndex().value(ids[1]), 1);

    model->select(at(6), false, true);
    expectSelection(positions({4, 1}), ids[1], ids[1], "removing the focused anchor moves both to the last");

    // Clip 4 drops out here: the range from anchor 1 to 2 replaces the whole selection instead of
    // adding to it.
    model->select(at(2), true, false);
    expectSelection(positions({1, 2}), ids[2], ids[1], "a following shift-click ranges from the toggled clip");

    // Toggling off both remaining clips must also clear focus and anchor, so that neither points
    // at a clip that is no longer selected.
    model->select(at(2), false, true);
    model->select(at(1), false, true);
    expectSelection({}, std::nullopt, std::nullopt, "the last selected clip toggled off");
}

TEST_F(SelectionTest, SelectAll) {
    model->select(at(3), false, false);
    const int scrolls = model->scrollRequestID();
    // The focus goes to the last clip and the anchor to the first, as if the range had been drawn
    // by hand, but the list does not scroll to that focus.
    model->selectAll();
    expectSelection(ids, ids.last(), ids.first(), "every clip");
    EXPECT_EQ(model->scrollRequestID(), scrolls);

    store().deleteClips(ids);
    refreshNow();
    // On an empty list there is no first or last clip to take, so the result is no selection,
    // focus or anchor.
    model->selectAll();
    expectSelection({}, std::nullopt, std::nullopt, "empty list");
}

TEST_F(SelectionTest, KeyboardMovesClampAndExtend) {
    struct Case {
        const char* name;
        std::optional<int> focused; // position of lastSelectedID, none for absent
        std::optional<int> anchor;
        int delta;
        bool extend;
        QList<int> expected;
        int last;
    };
    // The target is the focused position plus delta, held within 0 to 7: 2 + 8 gives 7, and 0 - 1
    // gives 0. When extending, the range runs between anchor and target, so anchor 5 with delta -2
    // selects 3 to 5. Without a focus the move counts from 0 and anchors there, giving 0 and 1.
    const Case cases[] = {
        {"up from the first stays", 0, 0, -1, false, {0}, 0},
        {"down by the list length lands on the last", 2, 2, 8, false, {7}, 7},
        {"down by one", 3, 3, 1, false, {4}, 4},
        {"extend with no focus anchors at the first", std::nullopt, std::nullopt, 1, true, {0, 1}, 1},
        {"extend upwards from an anchor", 5, 5, -2, true, {3, 4, 5}, 3},
        {"extend across a grid row", 1, 1, 3, true, {1, 2, 3, 4}, 4},
    };
    for (const Case& c : cases) {
        // Only focus and anchor are set for a case. The selection of the case before may stay,
        // because the move replaces it.
        model->setLastSelectedID(c.focused ? std::optional<qint64>(ids[*c.focused]) : std::nullopt);
        model->setSelectionAnchorID(c.anchor ? std::optional<qint64>(ids[*c.anchor]) : std::nullopt);
        const int scrolls = model->scrollRequestID();
        model->moveSelection(c.delta, c.extend);
        QList<qint64> expected;
        for (int p : c.expected)
            expected << ids[p];
        EXPECT_EQ(model->selectionOrder(), expected) << c.name;
        EXPECT_EQ(model->lastSelectedID(), ids[c.last]) << c.name;
        EXPECT_EQ(model->scrollRequestID(), scrolls + 1) << c.name << ": always scrolls";
    }

    // A hidden focused clip counts as position 0; extending from a hidden anchor selects alone.
    model->setLastSelectedID(515151);
    model->setSelectionAnchorID(std::nullopt);
    // The hidden focus counts as position 0, so the move lands on 1. Unlike the table's case
    // without a focus, it does not anchor at the first clip, and clip 1 is selected alone.
    model->moveSelection(1, true);
    expectSelection(positions({1}), ids[1], ids[1], "hidden focus");

    // A keyboard move, unlike a range click, makes the preview follow.
    model->setPreviewingClipID(ids[1]);
    model->moveSelection(1, true);
    EXPECT_EQ(model->previewingClipID(), ids[2]);
    ASSERT_FALSE(log.previewed.empty());
    EXPECT_EQ(log.previewed.back().id, ids[2]);
}

TEST_F(SelectionTest, SingleClickFollowsWithTheWholeClipInThePreview) {
    // Just over the limit, so the listed copy is cut. That makes the listed text and the full text
    // distinguishable in the preview.
    const QString longText = QString(AppModel::previewTextLimit + 5, u'y');
    clock.advance(10);
    addTexts({longText});
    refreshNow();
    ASSERT_TRUE(at(0).isTextTruncated);
    model->setPreviewingClipID(ids[3]);
    // The model has to fetch the full text before it hands the clip to the preview, since the clip
    // passed in holds only the shortened one.
    model->select(at(0), false, false);
    EXPECT_EQ(model->previewingClipID(), at(0).id);
    ASSERT_FALSE(log.previewed.empty());
    EXPECT_EQ(log.previewed.back().text, longText);
}

TEST_F(SelectionTest, FocusResultsAndSearchField) {
    int panelFocus = 0;
    int searchFocus = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::panelFocusRequested, &context,
                                                [&](const QVariant&) { ++panelFocus; });
    NotificationCenter::defaultCenter().observe(Notifications::searchFocusRequested, &context,
                                                [&](const QVariant&) { ++searchFocus; });
    model->focusResults();
    EXPECT_EQ(panelFocus, 0) << "outside search mode";

    const int token = model->focusToken();
    model->focusSearchField();
    EXPECT_TRUE(model->isSearching());
    EXPECT_TRUE(model->searchFieldFocused());
    EXPECT_EQ(model->focusToken(), token + 1);
    EXPECT_EQ(searchFocus, 1);

    // Moving the focus to the results leaves the focus token alone. That is why the token is only
    // two higher after the second focusSearchField.
    model->focusResults();
    EXPECT_FALSE(model->searchFieldFocused());
    EXPECT_EQ(panelFocus, 1);

    model->focusSearchField();
    EXPECT_TRUE(model->searchFieldFocused());
    EXPECT_EQ(model->focusToken(), token + 2);

    // Produces an empty result list, in which case focusResults must leave the focus in the search
    // field.
    model->setSearchText(QStringLiteral("nothing matches this"));
    scheduler.advance(1);
    worker.finishAll();
    ASSERT_TRUE(model->clips().isEmpty());
    model->focusResults();
    EXPECT_TRUE(model->searchFieldFocused()) << "no results to focus";
}

TEST_F(SelectionTest, JumpToHistoryShowsTheFocusedClipInTheWholeHistory) {
    const int generation = static_cast<int>(model->refreshGeneration());
    // No filter is active, so there is nothing to leave and no reload may be requested.
    model->jumpToHistory();
    EXPECT_EQ(static_cast<int>(model->refreshGeneration()), generation) << "already the whole history";

    // The search leaves p2 as the only and therefore selected clip. After the jump the whole list
    // is loaded again, and p2 must be found at position 2, selected and scrolled to.
    model->beginSearch(QStringLiteral("p2"));
    scheduler.advance(1);
    worker.finishAll();
    ASSERT_EQ(model->clips().size(), 1);
    model->jumpToHistory();
    EXPECT_FALSE(model->isSearching());
    EXPECT_TRUE(model->searchText().isEmpty());
    settle();
    EXPECT_EQ(model->clips().size(), 8);
    EXPECT_EQ(model->selectionOrder(), positions({2}));
    EXPECT_EQ(model->scrollTargetID(), ids[2]);

    // A search without results: nothing happens, the search stays.
    model->beginSearch(QStringLiteral("zzzz"));
    scheduler.advance(1);
    worker.finishAll();
    // With an empty list there is no focused clip to jump to, so the call must not end the search
    // either.
    model->jumpToHistory();
    EXPECT_TRUE(model->isSearching());
    EXPECT_EQ(model->searchText(), QStringLiteral("zzzz"));
}

TEST_F(SelectionTest, PanelShowAndHide) {
    model->setPreviewingClipID(ids[2]);
    model->setRenamingPinboardID(3);
    model->beginSearch(QStringLiteral("p3"));
    scheduler.advance(1);
    worker.finishAll();
    ASSERT_EQ(model->clips().size(), 1);
    // Forgets the calls made during the setup, so that the log afterwards shows only what hiding
    // the panel did.
    log.calls.clear();

    // Hiding resets preview, renaming and search at once but requests no reload. The pending count
    // of zero also shows that no search refresh is left waiting.
    model->panelDidHide();
    EXPECT_FALSE(model->isPanelVisible());
    EXPECT_FALSE(model->previewingClipID());
    EXPECT_FALSE(model->renamingPinboardID());
    EXPECT_FALSE(model->isSearching());
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(model->clips().size(), 1) << "the filtered list stays until the panel shows again";
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_EQ(log.names(), QStringList{"preview.hide"});

    const int token = model->focusToken();
    log.calls.clear();
    model->panelWillShow();
    EXPECT_TRUE(model->isPanelVisible());
    EXPECT_EQ(model->focusToken(), token + 1);
    EXPECT_EQ(log.names().first(), QStringLiteral("paste.remember"));
    // Showing the panel reloads the whole history and selects the first clip; p3, which the search
    // had selected, is not restored.
    settle();
    EXPECT_EQ(model->clips().size(), 8);
    EXPECT_EQ(model->selectionOrder(), positions({0}));
}

TEST_F(SelectionTest, LayoutChangeRelaysOutAndRePlacesThePreviewNextTurn) {
    int anchorPosts = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::previewAnchorDidChange, &context,
                                                [&](const QVariant&) { ++anchorPosts; });
    // Gives the anchor a stored rectangle, so that clearing it is a real change and posts a
    // notification.
    anchor.rect = QRectF(0, 0, 10, 10);
    anchor.ownerID = QStringLiteral("strip");
    model->select(at(2), false, false);
    model->setPreviewingClipID(ids[2]);
    log.calls.clear();
    log.previewed.clear();

    // Only half of the work happens inside this call: the revision rises, the old rectangle goes
    // and the panel is laid out again. The preview is not touched yet, because its new place is
    // unknown until the layout is done.
    model->notifyLayoutChanged();
    EXPECT_EQ(model->layoutRevision(), 1);
    EXPECT_EQ(anchorPosts, 1) << "the stored rectangle was cleared";
    EXPECT_FALSE(anchor.rect);
    EXPECT_EQ(log.names(), QStringList{"panel.relayout"});

    // The strip lays out and installs its resolver before the next turn.
    anchor.resolver = [] { return std::optional<QRectF>(QRectF(5, 5, 20, 20)); };
    // The deferred half asks the resolver, stores its rectangle, which posts the second
    // notification, and shows the preview once more for the same clip.
    scheduler.runDue();
    EXPECT_EQ(anchor.rect, QRectF(5, 5, 20, 20));
    EXPECT_EQ(anchorPosts, 2);
    ASSERT_EQ(log.previewed.size(), 1u);
    EXPECT_EQ(log.previewed.back().id, ids[2]);
}
