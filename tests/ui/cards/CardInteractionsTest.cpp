/*
 * Checks what clicks, drops and named actions on cards do to the model and what they pass on to
 * the recorders. CardClickSequence is driven alone on a fake clock to tell single from double
 * clicks, while the CardActions functions are called directly on the fixture's AppModel.
 * Selections are read back from the model, pastes from the fixture, the order of a pinboard from
 * the store, and copies and uploads from the recording services. Steps within a test build on the
 * state left by the ones before, so their order matters.
 */
#include "CardTestSupport.h"

#include "model/ClipDragData.h"
#include "ui/cards/CardActions.h"
#include "ui/cards/CardClickSequence.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// The steps below wait either exactly this long, when the click must act, or 0.01 less, when it
// must not.
constexpr double interval = 0.4;

// Writes each callback of the sequence down as text: a single click on card 2 without modifiers
// becomes "single 2 0".
struct Clicks {
    explicit Clicks(Scheduler& scheduler)
        : sequence(
              scheduler, [] { return interval; },
              [this](int i, Qt::KeyboardModifiers m) { events << QStringLiteral("single %1 %2").arg(i).arg(int(m)); },
              [this](int i, Qt::KeyboardModifiers m) { events << QStringLiteral("double %1 %2").arg(i).arg(int(m)); }) {}
    // Declared before the sequence because the callbacks append to it: members are destroyed in
    // reverse order, so the list outlives the sequence.
    QStringList events;
    CardClickSequence sequence;
};

} // namespace

TEST(CardClickSequence, SingleClickWaitsForTheDoubleClickInterval) {
    FakeClock clock;
    ManualScheduler scheduler(clock);
    const int shift = int(Qt::ShiftModifier);
    // The index and modifiers count for press and twice only, the seconds for wait only.
    struct Step {
        enum { press, twice, wait } kind;
        int index;
        Qt::KeyboardModifiers modifiers;
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList expected;
    };
    // A double click reports the modifiers of its second click: a plain press on 3 followed by a
    // Shift double click gives Shift. If the double click arrives on another card, neither click
    // is lost: press 1 and then twice 4 must give "single 1" followed by "single 4".
    const std::vector<Case> cases = {
        {"a lone click acts after the interval", {{Step::press, 2, {}, 0}, {Step::wait, 0, {}, interval}},
         {QStringLiteral("single 2 0")}},
        {"nothing before the interval", {{Step::press, 2, {}, 0}, {Step::wait, 0, {}, interval - 0.01}}, {}},
        {"a double click cancels the single",
         {{Step::press, 1, {}, 0}, {Step::twice, 1, {}, 0}, {Step::wait, 0, {}, 1}},
         {QStringLiteral("double 1 0")}},
        {"modifiers of each click are kept",
         {{Step::press, 1, Qt::ShiftModifier, 0}, {Step::wait, 0, {}, 1}, {Step::press, 3, {}, 0},
          {Step::twice, 3, Qt::ShiftModifier, 0}},
         {QStringLiteral("single 1 %1").arg(shift), QStringLiteral("double 3 %1").arg(shift)}},
        {"a second click on another card is two single clicks",
         {{Step::press, 1, {}, 0}, {Step::twice, 4, {}, 0}, {Step::wait, 0, {}, 1}},
         {QStringLiteral("single 1 0"), QStringLiteral("single 4 0")}},
    };
    for (const Case& c : cases) {
        Clicks clicks(scheduler);
        for (const Step& s : c.steps) {
            if (s.kind == Step::press)
                clicks.sequence.press(s.index, s.modifiers);
            else if (s.kind == Step::twice)
                clicks.sequence.doubleClick(s.index, s.modifiers);
            else
                scheduler.advance(s.seconds);
        }
        EXPECT_EQ(clicks.events, c.expected) << c.name;
        // The scheduler is shared by all cases, but this recorder dies at the end of the round.
        // "Nothing before the interval" leaves a click pending, so it is cancelled, and the clock
        // is run on while the recorder still exists.
        clicks.sequence.cancel();
        scheduler.advance(10);
    }
}

TEST(CardActions, ClicksSelectAndDoubleClicksPaste) {
    CardModelFixture f;
    const QList<ClipItem> clips = f.show(5);
    AppModel& m = *f.model;

    CardActions::singleClick(m, clips.at(1), {});
    EXPECT_EQ(m.selectedIDs(), QSet<qint64>{clips.at(1).id});
    // The plain click set the anchor at index 1, so Shift on index 3 takes in 1, 2 and 3. The Ctrl
    // click on 2 then leaves 1 and 3.
    CardActions::singleClick(m, clips.at(3), Qt::ShiftModifier);
    EXPECT_EQ(m.selectedIDs().size(), 3) << "shift extends from the anchor";
    CardActions::singleClick(m, clips.at(2), Qt::ControlModifier);
    EXPECT_EQ(m.selectedIDs(), (QSet<qint64>{clips.at(1).id, clips.at(3).id})) << "Ctrl takes one card out";

    // Double-clicking an unselected card while two others are selected pastes that card only.
    CardActions::doubleClick(m, clips.at(4), {}, ModifierChoice::shift);
    f.settle();
    ASSERT_EQ(f.paste.pastes.size(), 1u);
    EXPECT_EQ(f.paste.pastes[0].ids, QList<qint64>{clips.at(4).id});
    EXPECT_FALSE(f.paste.pastes[0].plainText);

    // With the plain-text modifier held (shift by default, or the chosen one).
    struct Case {
        ModifierChoice choice;
        Qt::KeyboardModifiers held;
        bool plain;
    };
    // Only the chosen modifier decides. With option chosen, Shift alone keeps the formatting; with
    // command chosen, an extra Shift beside Ctrl does not get in the way.
    for (const Case& c : {Case{ModifierChoice::shift, Qt::ShiftModifier, true},
                          Case{ModifierChoice::option, Qt::AltModifier, true},
                          Case{ModifierChoice::option, Qt::ShiftModifier, false},
                          Case{ModifierChoice::command, Qt::ControlModifier | Qt::ShiftModifier, true}}) {
        // Emptied in each round so that the count of one and index 0 refer to this double click
        // alone.
        f.paste.pastes.clear();
        CardActions::doubleClick(m, clips.at(0), c.held, c.choice);
        f.settle();
        ASSERT_EQ(f.paste.pastes.size(), 1u);
        EXPECT_EQ(f.paste.pastes[0].plainText, c.plain) << ModifierChoices::rawValue(c.choice).toStdString();
    }
}

TEST(CardActions, ReorderDropsMoveTheFirstDraggedCardInsideAPinboardOnly) {
    CardModelFixture f;
    const qint64 board = f.store.createPinboard(QStringLiteral("Board"), 0)->id;
    QList<qint64> ids;
    for (int i = 0; i < 4; ++i) {
        // The id 0 is only a placeholder: the ids used from here on are those insertClip returns.
        // Each clip has its own text, and so its own fingerprint, and its own creation time.
        ClipItem c = CardModelFixture::clip(0, ClipKind::text, QStringLiteral("pinned %1").arg(i));
        c.createdAt = Date::fromSeconds(1'700'000'000 + i);
        c.fingerprint = Fingerprint::text(c.text);
        c.uuid = c.fingerprint.left(12);
        ids << f.store.insertClip(c, false, false).id;
    }
    f.store.moveClips(ids, board);
    AppModel& m = *f.model;
    // Builds the drag data of our own cards: dragging 4 and then 2 gives {"ids":[4,2]}. The order
    // is kept because the first id is the one that moves. The JSON is captured by copy, since the
    // bytes are asked for after this function has returned.
    auto payload = [&](const QList<qint64>& dragged) {
        auto* data = new ClipDragData;
        QByteArray json = "{\"ids\":[";
        for (int i = 0; i < dragged.size(); ++i)
            json += (i ? "," : "") + QByteArray::number(dragged.at(i));
        json += "]}";
        data->addRepresentation(ClipDragTypes::clipIDs, [json] { return std::optional<QByteArray>(json); });
        return std::unique_ptr<ClipDragData>(data);
    };

    // Refused: the history, a search, text in the field, somebody else's data.
    EXPECT_FALSE(CardActions::handleReorderDrop(m, ids[0], payload({ids[3]}).get())) << "history tab";
    // From here each refusal is tested alone: the pinboard stays active, and the search flag and
    // the text are put back before the next check.
    m.setActivePinboardID(board);
    m.setIsSearching(true);
    EXPECT_FALSE(CardActions::handleReorderDrop(m, ids[0], payload({ids[3]}).get())) << "searching";
    m.setIsSearching(false);
    m.setSearchText(QStringLiteral("  x "));
    EXPECT_FALSE(CardActions::handleReorderDrop(m, ids[0], payload({ids[3]}).get())) << "text in the field";
    m.clearSearchTextSilently();
    QMimeData foreign;
    // The JSON has the same shape as our own, but it sits in a plain QMimeData and not in a
    // ClipDragData.
    foreign.setData(QStringLiteral("application/x-sorvanta-clip-ids"), "{\"ids\":[1]}");
    EXPECT_FALSE(CardActions::handleReorderDrop(m, ids[0], &foreign)) << "not our own drag";

    // Three dragged cards: only the first moves, after the drop returned.
    auto order = [&] {
        QList<qint64> out;
        for (const ClipItem& c : f.store.fetchClips(board, SearchQuery{}, 100))
            out << c.id;
        return out;
    };
    const QList<qint64> before = order();
    f.model->setClips(f.store.fetchClips(board, SearchQuery{}, 100));
    // The drag data is a temporary that is gone once this statement ends, so the move that runs
    // later cannot read from it.
    EXPECT_TRUE(CardActions::handleReorderDrop(m, before[0], payload({before[3], before[2], before[1]}).get()));
    EXPECT_EQ(order(), before) << "nothing moves inside the drop";
    QCoreApplication::processEvents();
    const QList<qint64> after = order();
    EXPECT_EQ(after.first(), before[3]);
    // With the cards a, b, c, d, dragging d, c, b onto a gives d, a, b, c: b and c were dragged
    // too but keep their places.
    EXPECT_EQ(after.mid(1), (QList<qint64>{before[0], before[1], before[2]}));
}

TEST(CardActions, AccessibilityActionsAndTheImageHostingAction) {
    CardModelFixture f;
    RecordingCardServices services;
    QList<ClipItem> clips = f.show(3);
    ClipItem image = CardModelFixture::clip(10, ClipKind::image);
    // The image goes in front, so indexes 1 to 3 are the clips made by show().
    clips.prepend(image);
    f.model->setClips(clips);
    AppModel& m = *f.model;

    auto names = [&](const ClipItem& c) {
        QStringList out;
        for (const CardActions::NamedAction& a : CardActions::accessibilityActions(m, c, &services, &services))
            out << a.name;
        return out;
    };
    const QStringList common = {QStringLiteral("Paste"), QStringLiteral("Paste as Plain Text"), QStringLiteral("Copy"),
                                QStringLiteral("Copy as Plain Text"), QStringLiteral("Delete")};
    EXPECT_EQ(names(clips.at(1)), common);
    EXPECT_EQ(names(image), common + QStringList{QStringLiteral("Upload")});
    // Upload states are looked up by the clip's uuid, not by its id.
    m.setUploadStates({{image.uuid, UploadState::uploading()}});
    EXPECT_EQ(names(image).last(), QStringLiteral("Uploading…"));
    CardActions::performImageHostAction(m, image, &services);
    EXPECT_TRUE(services.calls.isEmpty()) << "a running upload is left alone";
    m.setUploadStates({{image.uuid, UploadState::failed(QStringLiteral("x"))}});
    EXPECT_EQ(CardActions::imageHostActionTitle(m, image), QStringLiteral("Retry Upload"));
    CardActions::performImageHostAction(m, image, &services);
    m.setUploadStates({{image.uuid, UploadState::uploaded(UploadRecord{})}});
    // Skips the five common actions, leaving those that depend on the upload state.
    EXPECT_EQ(names(image).mid(5), (QStringList{QStringLiteral("Copy Link"), QStringLiteral("Copy Markdown Link"),
                                                QStringLiteral("Open Link")}));
    CardActions::performImageHostAction(m, image, &services);
    // One action, three outcomes: nothing while uploading, a new upload after a failure, the link
    // once uploaded. Hence two entries from three calls.
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("upload 10"), QStringLiteral("link 10")}));

    // "Copy" on a card outside the selection copies that card alone.
    m.select(clips.at(1), false, false);
    // Two cards are now selected, and the action below belongs to a third.
    m.select(clips.at(2), false, true);
    for (const CardActions::NamedAction& a : CardActions::accessibilityActions(m, clips.at(3), &services, &services)) {
        if (a.name == QStringLiteral("Copy"))
            a.run();
    }
    ASSERT_EQ(services.copies.size(), 1u);
    EXPECT_EQ(services.copies[0].first, QList<qint64>{clips.at(3).id});
    EXPECT_EQ(CardActions::accessibleLabel(clips.at(3)), QStringLiteral("Text, ") + clips.at(3).text);
    EXPECT_EQ(CardActions::accessibleValue(true), QStringLiteral("Selected"));
}
