/*
 * Drives the pinboard commands through the model and checks what they leave in the store, the undo
 * stack, the sync log, the sounds and the messages. Tests often prepare rows directly in the store
 * and then call refreshNow(), so that the model knows them before a command runs. Many commands
 * are followed by settle() before the results are read. Where a command can be undone, undoLast()
 * is checked against the state noted before it.
 */
#include "CommandTestSupport.h"

class PinboardCommandsTest : public CommandTest {
protected:
    // Writes straight to the store, past the commands, so no undo entry arises. The result is
    // dereferenced at once, so the insert has to succeed.
    Pinboard board(const QString& name) { return *store().createPinboard(name, std::nullopt); }
    std::optional<qint64> pinboardOf(qint64 clipID) { return row(clipID).pinboardID; }
    // Keeps the order in which fetchPinboards() returns the rows; the reordering test relies on it
    // to compare positions.
    QStringList pinboardNames() {
        QStringList names;
        for (const Pinboard& p : store().fetchPinboards())
            names << p.name;
        return names;
    }
};

TEST_F(PinboardCommandsTest, SwitchingWrapsAroundTheTabs) {
    // With no pinboard the history is the only tab: nothing to switch to, nothing refreshed.
    model->switchPinboard(1);
    model->switchPinboard(-1);
    EXPECT_EQ(worker.started, 0);

    const Pinboard p1 = board("P1");
    const Pinboard p2 = board("P2");
    // The two pinboards were made behind the model, which has to load them before it can step
    // through them.
    refreshNow();
    struct Case {
        std::optional<qint64> from;
        int step;
        std::optional<qint64> to;
    };
    // The tabs count as history 0, P1 1, P2 2, and the step is taken modulo three. From the
    // history, -1 gives -1, which wraps to 2, P2. From P1, a step of 4 gives 5, which wraps to 2,
    // again P2. The unknown 12345 starts at 0, so a step of 1 reaches P1.
    const Case cases[] = {
        {std::nullopt, -1, p2.id}, {std::nullopt, 1, p1.id}, {p2.id, 1, std::nullopt},
        {p1.id, -1, std::nullopt}, {p1.id, 4, p2.id},        {12345, 1, p1.id}, // an unknown tab counts as the history
    };
    for (const Case& c : cases) {
        model->setActivePinboardID(c.from);
        // Set again for each case, because the switch before it has ended the rename.
        model->setRenamingPinboardID(p1.id);
        model->switchPinboard(c.step);
        EXPECT_EQ(model->activePinboardID(), c.to) << "from " << c.from.value_or(0) << " by " << c.step;
        if (c.to != c.from)
            EXPECT_EQ(model->renamingPinboardID(), std::nullopt) << "changing the tab ends a rename";
    }

    // Selecting the tab already shown neither refreshes nor ends a rename.
    settle();
    // Counted after settle(), so that fetches started by the switches above do not blur the
    // comparison.
    const int fetches = worker.started;
    model->setRenamingPinboardID(p1.id);
    model->selectPinboard(model->activePinboardID());
    EXPECT_EQ(worker.started, fetches);
    EXPECT_EQ(model->renamingPinboardID(), p1.id);
}

TEST_F(PinboardCommandsTest, CreateRenameRecolourAndDelete) {
    // Two creations without a settle() in between: the second must already count the first to get
    // colour index 1.
    model->commands().pinboards.createPinboard();
    model->commands().pinboards.createPinboard();
    settle();
    // A snapshot: created[0] keeps its old name through the renames below, so later steps take its
    // id from here but read names and colours from the store again.
    const QList<Pinboard> created = store().fetchPinboards();
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(pinboardNames(), (QStringList{"New Pinboard", "New Pinboard"})) << "names are not made unique";
    EXPECT_EQ(created[1].colorIndex, 1) << "colour by position";
    EXPECT_EQ(model->activePinboardID(), created[1].id);
    EXPECT_EQ(model->renamingPinboardID(), std::nullopt);
    // One entry for each creation; the second does not replace the first.
    EXPECT_EQ(log.syncDelays, (std::vector<double>{5, 5}));

    // Names from the user: ends trimmed, blanks only give the default, a long one is kept whole.
    const QString longName = QString(300, u'x') + QStringLiteral("\U0001F600");
    struct NameCase {
        QString typed;
        QString stored;
    };
    // The blank name trims to nothing and so falls back to the default. The long name has 300
    // letters plus a character that takes two UTF-16 units, 302 in all, so cutting it by units
    // could also split that pair. The last case leaves "a / b" in the store, which the colour
    // check below expects.
    const NameCase names[] = {
        {"  Work \n", "Work"}, {" \n\t ", "New Pinboard"}, {longName, longName}, {"a / b", "a / b"}};
    for (const NameCase& c : names) {
        // Opened before each rename, since a successful rename closes the name field.
        model->setRenamingPinboardID(created[0].id);
        model->commands().pinboards.renamePinboard(store().fetchPinboards()[0], c.typed);
        EXPECT_EQ(store().fetchPinboards()[0].name, c.stored) << c.typed.toStdString();
        EXPECT_EQ(model->renamingPinboardID(), std::nullopt);
    }

    // Any colour index is stored as given; drawing wraps it.
    for (int index : {3, -3, 1000}) {
        model->commands().pinboards.setColor(index, store().fetchPinboards()[0]);
        EXPECT_EQ(store().fetchPinboards()[0].colorIndex, index);
        EXPECT_EQ(store().fetchPinboards()[0].name, "a / b") << "the colour alone changes";
    }
    // With wrapping, the two match when the number of colours divides 1000, so a palette of
    // another size can break this line.
    EXPECT_EQ(PinboardPalette::color(1000), PinboardPalette::color(0));

    // Deleting the active pinboard shows the history and keeps its clips; it cannot be undone.
    const qint64 clip = add(textClip("kept"));
    // Moved through the store, not by a command, so the empty undo stack below speaks for the
    // commands alone: creating, renaming, recolouring and deleting leave no entry.
    store().moveClips({clip}, created[1].id);
    model->setActivePinboardID(created[1].id);
    model->commands().pinboards.deletePinboard(created[1]);
    settle();
    EXPECT_EQ(model->activePinboardID(), std::nullopt);
    EXPECT_EQ(pinboardOf(clip), std::nullopt);
    EXPECT_EQ(row(clip).text, "kept");
    EXPECT_TRUE(model->undoStack().isEmpty());
}

// A pinboard deleted elsewhere (or on another computer) while its name was being edited: no store
// failure is recorded over the real one, and no failure message appears.
TEST_F(PinboardCommandsTest, RenamingAVanishedPinboardIsNoFailure) {
    const Pinboard gone = board("Gone");
    refreshNow();
    // Planted first, so that the check below can tell whether the commands overwrote it.
    store().reportWriteFailure(DatabaseError::step("database or disk is full"));
    // Deleted by raw SQL, so the model and the copy in gone still hold the pinboard when the
    // commands run.
    raw().exec(QStringLiteral("DELETE FROM pinboard WHERE id = %1").arg(gone.id));

    model->setRenamingPinboardID(gone.id);
    model->commands().pinboards.renamePinboard(gone, "New name");
    model->commands().pinboards.setColor(4, gone);
    settle();
    EXPECT_EQ(store().lastWriteFailure(), "Database step failed: database or disk is full");
    EXPECT_TRUE(status.shown.empty());
    EXPECT_EQ(model->renamingPinboardID(), std::nullopt);
    // The test calls no refreshNow() after the raw delete, yet the model must have dropped the
    // pinboard by now.
    EXPECT_TRUE(model->pinboards().isEmpty());

    // A real failure keeps the name field open and records SQLite's message.
    const Pinboard kept = board("Kept");
    refreshNow();
    // From here updates of the pinboard table fail while reads still work, so the old name can be
    // checked afterwards.
    refuse("UPDATE", "pinboard");
    model->setRenamingPinboardID(kept.id);
    model->commands().pinboards.renamePinboard(kept, "Other");
    EXPECT_EQ(model->renamingPinboardID(), kept.id);
    EXPECT_EQ(store().lastWriteFailure(), "Database step failed: disk says no");
    EXPECT_EQ(store().fetchPinboards()[0].name, "Kept");
}

// Moves between the history and pinboards, each undone: every clip goes back to its own place and order.
TEST_F(PinboardCommandsTest, MovesAndTheirUndo) {
    // One row of the table: where the clips start, where they go, and what the undo has to cope
    // with.
    struct Case {
        const char* name;
        QList<int> from;   // per clip: -1 history, else the pinboard's index
        int to;            // -1 history
        bool deleteSource; // the first clip's pinboard is deleted before the undo
        bool undoable;
    };
    const Case cases[] = {
        {"history to a pinboard", {-1, -1}, 0, false, true},
        {"two pinboards to the history", {0, 1}, -1, false, true},
        {"mixed onto one of them", {0, -1, 1}, 0, false, true},
        {"already all there", {1, 1}, 1, false, false},
        {"source deleted before the undo", {0, -1}, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw().exec("DELETE FROM clip");
        raw().exec("DELETE FROM pinboard");
        // The store and the model serve all cases in turn. Old entries would refer to deleted rows
        // and would show up in the undo labels compared below.
        model->clearUndoStack();
        // Braces evaluate from left to right, so A is index 0 and B index 1, as the case table
        // counts them.
        const QList<Pinboard> boards = {board("A"), board("B")};
        // Each pinboard already holds an ordered clip, so moved clips are given orders before it.
        for (const Pinboard& b : boards) {
            const qint64 resident = add(textClip("resident " + b.name));
            store().moveClips({resident}, b.id);
            store().setClipPinOrder(resident, 10);
        }
        QList<qint64> ids;
        QHash<qint64, std::optional<int>> orders;
        // A clip that starts on a pinboard gets order 20 + i, well apart from the resident's 10
        // and from the orders a move hands out, so a restored order cannot be mistaken for a new
        // one. The mixed case starts with 20, none and 22.
        for (int i = 0; i < c.from.size(); ++i) {
            const qint64 id = add(textClip(QStringLiteral("%1 %2").arg(QLatin1String(c.name)).arg(i)));
            if (c.from[i] >= 0) {
                store().moveClips({id}, boards[c.from[i]].id);
                store().setClipPinOrder(id, 20 + i);
            }
            orders.insert(id, row(id).pinOrder);
            ids << id;
        }
        refreshNow();
        sounds.clear();
        const std::optional<qint64> target = c.to >= 0 ? std::optional<qint64>(boards[c.to].id) : std::nullopt;

        // The << appends to ids itself, so the id without a row has to be taken off again before
        // the loops below.
        model->commands().pinboards.move(ids << 999999, target); // an id without a row takes no part
        ids.removeLast();
        settle();
        EXPECT_EQ(sounds, QStringList{soundOf(SoundPlayer::Effect::moved)});
        // With two clips, three ids are passed and the first order is 10 - 3 = 7: the clips get 7
        // and 8, ahead of the resident at 10. This also holds for clips already on the target,
        // which come to the front and play the sound though no undo entry is made.
        for (int i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(pinboardOf(ids[i]), target);
            // Counted with the id that has no row: the store gives orders to every id passed.
            EXPECT_EQ(row(ids[i]).pinOrder, target ? std::optional<int>(10 - int(ids.size() + 1) + i) : std::nullopt)
                << "moved clips come first, in the order given";
        }
        // One entry covers the whole move, however many places the clips came from.
        ASSERT_EQ(undoLabels(), c.undoable ? QStringList{"Move to Pinboard"} : QStringList{});
        if (!c.undoable)
            continue;

        if (c.deleteSource) {
            store().deletePinboard(boards[c.from[0]].id);
            refreshNow();
        }
        model->undoLast();
        settle();
        for (int i = 0; i < ids.size(); ++i) {
            // A clip whose pinboard no longer exists goes back to the history and has no order
            // there. In the last case both clips end in the history, one for this reason and one
            // because it came from there.
            const bool sourceGone = c.deleteSource && c.from[i] == c.from[0];
            const std::optional<qint64> home =
                c.from[i] >= 0 && !sourceGone ? std::optional<qint64>(boards[c.from[i]].id) : std::nullopt;
            EXPECT_EQ(pinboardOf(ids[i]), home) << "clip " << i;
            EXPECT_EQ(row(ids[i]).pinOrder, home ? orders.value(ids[i]) : std::nullopt) << "clip " << i;
        }
        EXPECT_EQ(messages().last(), "Undo Move to Pinboard");
    }
}

TEST_F(PinboardCommandsTest, ReorderingPinboardsAndUndo) {
    struct Case {
        int dragged;
        int target;
        QStringList order;
    };
    // The dragged pinboard ends at the target's index: A on C moves right and lands behind C,
    // while D on B moves left and lands before B. Dropping one on itself changes nothing.
    const Case cases[] = {{0, 2, {"B", "C", "A", "D"}},
                          {3, 1, {"A", "D", "B", "C"}},
                          {0, 3, {"B", "C", "D", "A"}},
                          {2, 2, {"A", "B", "C", "D"}}};
    for (const Case& c : cases) {
        raw().exec("DELETE FROM pinboard");
        model->clearUndoStack();
        const QList<Pinboard> boards = {board("A"), board("B"), board("C"), board("D")};
        refreshNow();
        // Cleared after the set-up, so the counts below cover the drag and its undo, one entry for
        // each.
        log.syncDelays.clear();
        model->commands().pinboards.reorderPinboard(boards[c.dragged].id, boards[c.target].id);
        settle();
        EXPECT_EQ(pinboardNames(), c.order) << c.dragged << " on " << c.target;
        const bool moved = c.dragged != c.target;
        EXPECT_EQ(undoLabels(), moved ? QStringList{"Reorder Pinboards"} : QStringList{});
        EXPECT_EQ(log.syncDelays.size(), moved ? 1u : 0u);
        if (!moved)
            continue;
        model->undoLast();
        settle();
        EXPECT_EQ(pinboardNames(), (QStringList{"A", "B", "C", "D"}));
        EXPECT_EQ(log.syncDelays.size(), 2u);
    }
}

TEST_F(PinboardCommandsTest, ReorderingClipsInsideAPinboard) {
    const Pinboard b = board("B");
    const QList<qint64> ids = addTexts({"one", "two", "three"});
    store().moveClips(ids, b.id);
    // Gives the clips a known starting order, which shownIDs() must show before the drags mean
    // anything.
    store().reorderPinnedClips(b.id, ids);
    model->selectPinboard(b.id);
    settle();
    ASSERT_EQ(shownIDs(), ids);
    log.syncDelays.clear();

    // Refused during a search, even one of only a filter being typed.
    model->setIsSearching(true);
    model->commands().pinboards.reorderPinnedClip(ids[0], ids[2]);
    // Switched off, so that the second attempt is refused because of the search text alone.
    model->setIsSearching(false);
    model->setSearchText("x");
    model->commands().pinboards.reorderPinnedClip(ids[0], ids[2]);
    model->clearSearchTextSilently();
    // Text of nothing but white space counts as no search. It stays set during the reorder below,
    // which must therefore go through.
    model->setSearchText(" \n");
    settle();
    EXPECT_TRUE(model->undoStack().isEmpty());

    model->commands().pinboards.reorderPinnedClip(ids[0], ids[2]);
    settle();
    EXPECT_EQ(shownIDs(), (QList<qint64>{ids[1], ids[2], ids[0]}));
    EXPECT_TRUE(log.syncDelays.empty()) << "pin orders are not synchronised";
    model->undoLast();
    settle();
    EXPECT_EQ(shownIDs(), ids);
}

TEST_F(PinboardCommandsTest, RemovingTheSelectionFromItsPinboard) {
    const Pinboard b = board("B");
    const QList<qint64> ids = addTexts({"loose", "pinned"});
    store().moveClips({ids[1]}, b.id);
    refreshNow();

    selectIDs({ids[0]});
    model->commands().pinboards.removeSelectedFromPinboard();
    // A selection without a pinned clip must not leave an empty undo step.
    EXPECT_TRUE(model->undoStack().isEmpty()) << "nothing of the selection lies on a pinboard";

    selectIDs({ids[0], ids[1]});
    model->commands().pinboards.removeSelectedFromPinboard();
    settle();
    EXPECT_EQ(pinboardOf(ids[1]), std::nullopt);
    model->undoLast();
    // Read without settle(): the undo has to be in the store when undoLast() returns.
    EXPECT_EQ(pinboardOf(ids[1]), b.id);
}
