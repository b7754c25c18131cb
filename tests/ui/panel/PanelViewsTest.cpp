/*
 * Checks the parts of the panel around the cards: the empty-state texts, the layout arithmetic,
 * painting and hover in the card view, and the way keys travel between the cards, the search field
 * and the model. Layout and empty state are tested as plain values, the rest with live widgets. In
 * the root view test a key goes from the key catcher to the handler, from there into the model,
 * and the model's change brings the search field forward. Hover runs on a clock the test moves by
 * hand.
 */
#include "PanelTestSupport.h"

#include "core/NotificationCenter.h"
#include "ui/panel/ClipCollectionView.h"
#include "ui/panel/CollectionLayout.h"
#include "ui/panel/EmptyStateView.h"
#include "ui/panel/KeyCatcher.h"
#include "ui/panel/PanelKeyHandler.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/SearchField.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Kind = CollectionLayout::Kind;

// Keeps the restoreFocus flag of each hide in order, so a test can check both how often the panel
// was hidden and whether the keyboard was to go back. Relayout requests are dropped.
class NoPanel : public PanelControl {
public:
    void hide(bool restoreFocus) override { hides.push_back(restoreFocus); }
    void relayout(bool) override {}
    std::vector<bool> hides;
};

// A plain function, because the key handler is given its address and so can ask for the position
// when it needs it.
PanelPosition bottom() {
    return PanelPosition::bottom;
}

} // namespace

TEST(PanelEmptyState, TextsFollowSearchAndPinboard) {
    struct Case {
        const char* name;
        bool searching;
        QString text;
        bool pinboard;
        EmptyStateContent expected;
    };
    const EmptyStateContent history{QStringLiteral("Clipboard is Empty"),
                                    QStringLiteral("Copy something and it will appear here."),
                                    QStringLiteral("doc.on.clipboard")};
    // Title and symbol are chosen separately. With "zz" as the text the title is "No Results" in
    // all three cases, but the magnifying glass appears just while the search is on; otherwise the
    // symbol is the pin or the clipboard, by whether a pinboard is shown.
    const std::vector<Case> cases = {
        {"empty history", false, {}, false, history},
        {"empty pinboard", false, {}, true,
         {QStringLiteral("Pinboard is Empty"), QStringLiteral("Drag a card here to pin it."), QStringLiteral("pin")}},
        {"search without matches", true, QStringLiteral("zz"), false,
         {QStringLiteral("No Results"), QStringLiteral("Try a different search."), QStringLiteral("magnifyingglass")}},
        {"text left, search off: the texts of a search, the symbol of the history", false, QStringLiteral("zz"), false,
         {QStringLiteral("No Results"), QStringLiteral("Try a different search."), QStringLiteral("doc.on.clipboard")}},
        {"text left in a pinboard", false, QStringLiteral("zz"), true,
         {QStringLiteral("No Results"), QStringLiteral("Try a different search."), QStringLiteral("pin")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmptyState::forModel(c.searching, c.text, c.pinboard), c.expected) << c.name;
}

TEST(PanelCollectionLayout, CardsByIndexOnly) {
    // After kind and density come the card count, the width, the height and whether the layout
    // runs right to left. Nothing is stored per card, so 100,000 cards cost no more than three.
    CollectionLayout strip{Kind::strip, CardDensity::regular, 100'000, 1500, 232, false};
    EXPECT_EQ(strip.cardRect(0), QRectF(18, 0, 232, 232));
    // The strip starts 18 in and advances by 248, a card of 232 and a gap of 16, so card 2 begins
    // at 514.
    EXPECT_EQ(strip.cardRect(2), QRectF(18 + 2 * 248, 0, 232, 232));
    // Both ends are inclusive. The view covers 248000 to 249500: card 999 ends at 248002 and still
    // shows 2 points, card 1005 starts at 249258, and card 1006 would start at 249506, just
    // outside.
    EXPECT_EQ(strip.visibleRange(QRectF(248 * 1000, 0, 1500, 232)), std::make_pair(999, 1005));
    EXPECT_EQ(strip.indexAt({18 + 248 * 7 + 10, 100}), 7);
    EXPECT_EQ(strip.indexAt({18 + 248 * 7 + 240, 100}), -1) << "the gap between two cards";

    CollectionLayout rtl = strip;
    rtl.count = 3;
    rtl.rightToLeft = true;
    // The gap follows each card but the last, hence the 16 taken off: 18 + 744 - 16 + 18 = 764.
    // Mirrored, the first card's right edge lies at 746.
    EXPECT_EQ(rtl.contentSize().width(), 18 + 3 * 248 - 16 + 18);
    EXPECT_EQ(rtl.cardRect(0).right(), rtl.contentSize().width() - 18) << "the first card at the right";
    EXPECT_EQ(rtl.indexAt(rtl.cardRect(2).center()), 2);

    CollectionLayout list{Kind::list, CardDensity::compact, 50, 268, 600, false};
    // A single column: 14 at each side leaves 268 - 28 = 240 for the card, and the second card
    // starts below the top inset of 12, one card of 164 and a gap of 14, at 190.
    EXPECT_EQ(list.cardRect(1), QRectF(14, 12 + 164 + 14, 240, 164));
    EXPECT_EQ(list.contentSize().height(), 24 + 50 * 164 + 49 * 14);

    // 900 wide at regular density: three columns of up to 264, centred.
    CollectionLayout grid{Kind::grid, CardDensity::regular, 10, 900, 500, false};
    EXPECT_EQ(grid.columns(), 3);
    EXPECT_EQ(grid.cardSize(), QSizeF(264, 232));
    // Three cards and two gaps take 824 of the 900 points, so 38 remain at each side. Card 4 is
    // the second in the second row and starts at 38 + 280 = 318.
    const double left = (900 - (3 * 264 + 2 * 16)) / 2.0;
    EXPECT_EQ(grid.cardRect(4), QRectF(left + 264 + 16, 232 + 16, 264, 232));
    // Rows start at 0, 248 and 496, so the third row shows its top 4 points in a height of 500 and
    // cards 6 to 8 belong to the range.
    EXPECT_EQ(grid.visibleRange(QRectF(0, 0, 900, 500)), std::make_pair(0, 8));
    EXPECT_EQ(grid.indexAt(grid.cardRect(9).center()), 9);
    // Ten cards in three columns need four rows. The grid has no inset above the first row, just
    // the 18 below the last.
    EXPECT_EQ(grid.contentSize().height(), 4 * 232 + 3 * 16 + 18);
}

TEST(PanelCollectionView, PaintsOnlyTheCardsInView) {
    uiTestApplication();
    ClipCollectionView view;
    view.resize(1500, 232);
    view.setLayoutKind(Kind::strip, CardDensity::regular);
    view.setClips(PanelModelFixture::textClips(100'000));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    EXPECT_GT(view.lastPaintedCount(), 0);
    // With 248 from card to card, about six or seven cards touch a width of 1500; the limit leaves
    // a little room but would catch painting that grows with the clip count.
    EXPECT_LE(view.lastPaintedCount(), 8);

    // Ids count down from 100,000, so id 5 sits at index 99,995, far to the right of what is
    // shown.
    view.scrollToClip(5, false); // the 99,996th card
    const std::optional<QRectF> r = view.rectOfClip(5);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->right(), 1500 - 18, 1) << "scrolled just far enough, the inset beside it";
    view.setLayoutKind(Kind::grid, CardDensity::compact);
    view.resize(900, 600);
    view.repaint();
    EXPECT_LE(view.lastPaintedCount(), 12);
}

TEST(PanelKeyCatcher, TokensTakeTheFocusOncePerValue) {
    uiTestApplication();
    QWidget window;
    auto* catcher = new KeyCatcher(&window);
    auto* other = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The line edit takes the focus first, so that a later focus on the catcher can come from
    // nowhere but the offered token.
    other->setFocus();
    catcher->offerToken(1, true);
    EXPECT_TRUE(catcher->hasFocus());
    other->setFocus();
    catcher->offerToken(1, true);
    EXPECT_TRUE(other->hasFocus()) << "the same token again";
    // Value 2 is first offered while disabled and counts as seen, so offering it again enabled has
    // no effect; a new value would be needed.
    catcher->offerToken(2, false);
    catcher->offerToken(2, true);
    EXPECT_TRUE(other->hasFocus()) << "a token seen while disabled is used up";
    catcher->takeFocus();
    EXPECT_TRUE(catcher->hasFocus()) << "a focus request always takes it";

    // A key the handler leaves travels on to the parent.
    int seen = 0;
    // The handler's result decides the event's fate: true consumes the key, false leaves it
    // unaccepted so that Qt passes it on.
    catcher->setHandler([&](QKeyEvent* e) {
        ++seen;
        return e->key() == Qt::Key_A;
    });
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(catcher, &a);
    QCoreApplication::sendEvent(catcher, &b);
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(a.isAccepted());
    EXPECT_FALSE(b.isAccepted());
    // Qt normally uses Tab for focus changes before a widget sees it as a key, so the count rising
    // to 3 shows the catcher gets it first.
    QTest::keyClick(catcher, Qt::Key_Tab);
    EXPECT_EQ(seen, 3) << "Tab reaches the handler instead of moving the focus";
}

TEST(PanelSearchField, NavigationKeysGoToTheActions) {
    uiTestApplication();
    SearchField field;
    QStringList calls;
    SearchField::Actions actions;
    actions.submit = [&] { calls << QStringLiteral("submit"); };
    actions.escape = [&] { calls << QStringLiteral("escape"); };
    actions.deleteBackwardWhenEmpty = [&] { calls << QStringLiteral("emptyDelete"); };
    actions.move = [&](int step) { calls << QStringLiteral("move %1").arg(step); };
    actions.focused = [&] { calls << QStringLiteral("focused"); };
    // Returning true claims the key, so the field does not go on to treat it as an edit.
    actions.panelKey = [&](QKeyEvent* e) {
        calls << QStringLiteral("panel %1").arg(QKeySequence(e->key()).toString());
        return true;
    };
    field.setActions(actions);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    field.takeFocus();
    // Exactly one report is expected, with showing and activating the window counted in; the log
    // is cleared afterwards so that each case below starts empty.
    ASSERT_EQ(calls, QStringList{QStringLiteral("focused")});
    calls.clear();

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString call;
    };
    // The field is empty throughout these cases, which the Backspace case relies on: with text in
    // the field that key would just delete a character.
    const std::vector<Case> cases = {
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("submit")},
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("submit")},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("submit")},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("escape")},
        {Qt::Key_Up, Qt::NoModifier, QStringLiteral("move -1")},
        {Qt::Key_Down, Qt::NoModifier, QStringLiteral("move 1")},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("emptyDelete")},
        {Qt::Key_F, Qt::ControlModifier, QStringLiteral("panel F")},
        {Qt::Key_G, Qt::ControlModifier, QStringLiteral("panel G")},
    };
    for (const Case& c : cases) {
        calls.clear();
        QTest::keyClick(&field, c.key, c.modifiers);
        EXPECT_EQ(calls, QStringList{c.call}) << c.call.toStdString();
    }

    // Text editing keeps its own keys: typing, Backspace in text, Shift+Up, Ctrl+A, Ctrl+Shift+F.
    calls.clear();
    QTest::keyClicks(&field, QStringLiteral("abc"));
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+F went to the panel above, but with Shift added it is not passed on, so the modifiers
    // must match and not merely contain Ctrl.
    QTest::keyClick(&field, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(field.text(), QStringLiteral("ab"));

    // An unfinished composition keeps Backspace, Return and Escape even in an empty field.
    field.clear();
    // The preedit text "ka" is not part of text(), so the field still counts as empty. Judged by
    // its text alone, Backspace would trigger the empty-field action and take the key from the
    // input method.
    QInputMethodEvent compose(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(&field, &compose);
    EXPECT_TRUE(field.isComposing());
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QStringLiteral(", ")).toStdString();
    // A default event carries no preedit text, so it ends the composition, while its commit string
    // is inserted as ordinary text.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("か"));
    QCoreApplication::sendEvent(&field, &commit);
    EXPECT_FALSE(field.isComposing());
    EXPECT_EQ(field.text(), QStringLiteral("か"));

    // Without its own action, Backspace in an empty field ends the search.
    field.clear();
    // With the specific action absent, the key falls back to the escape action. The changed set of
    // actions is handed over again for the field to use it.
    actions.deleteBackwardWhenEmpty = nullptr;
    field.setActions(actions);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(calls, QStringList{QStringLiteral("escape")});
}

// The root view with the real model: typing on the cards opens the search in the field, the field
// writes the model's search text, Return goes back to the cards, Escape climbs out.
TEST(PanelRootView, TypingOnTheCardsSearchesInTheField) {
    PanelModelFixture fixture;
    AppModel& model = *fixture.model;
    model.setClips(PanelModelFixture::textClips(3));
    NoPanel panel;
    // The handler refers to the model, the settings and the panel, and the root's callback below
    // refers to the handler, so the declaration order keeps each alive until its user is gone.
    PanelKeyHandler keys(model, fixture.defaults, panel, &bottom);
    PanelRootView root(model, NotificationCenter::defaultCenter());
    root.setKeyHandler([&](QKeyEvent* e) { return keys.handle(e); });
    root.setArrangement(PanelPosition::bottom, CardDensity::regular);
    root.resize(1200, 369);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    // The root was given the same notification centre. Delivery happens within the call, as the
    // focus is checked right after it without running the event loop.
    NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested);
    ASSERT_TRUE(root.keyCatcher()->hasFocus());
    EXPECT_FALSE(root.emptyState()->isVisible());

    QTest::keyClick(root.keyCatcher(), Qt::Key_C, Qt::NoModifier);
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(model.searchText(), QStringLiteral("c"));
    ASSERT_TRUE(root.searchField()->hasFocus());
    EXPECT_EQ(root.searchField()->text(), QStringLiteral("c"));
    // The first letter arrived through the cards, not the field, so this also shows that the
    // cursor stands behind it: "li" is appended to give "cli".
    QTest::keyClicks(root.searchField(), QStringLiteral("li"));
    EXPECT_EQ(model.searchText(), QStringLiteral("cli"));
    EXPECT_TRUE(model.searchFieldFocused());

    // Return moves the keyboard to the cards without ending the search, which is why the next
    // Escape has a field to go back to. The Escape after that ends the search and clears the text,
    // and a further one hides the panel.
    QTest::keyClick(root.searchField(), Qt::Key_Return);
    EXPECT_FALSE(model.searchFieldFocused());
    EXPECT_TRUE(root.keyCatcher()->hasFocus());
    QTest::keyClick(root.keyCatcher(), Qt::Key_Escape);
    EXPECT_TRUE(root.searchField()->hasFocus()) << "Escape on the cards goes back to the field first";
    QTest::keyClick(root.searchField(), Qt::Key_Escape);
    EXPECT_FALSE(model.isSearching());
    EXPECT_TRUE(root.searchField()->text().isEmpty());
    EXPECT_TRUE(root.keyCatcher()->hasFocus());
    QTest::keyClick(root.keyCatcher(), Qt::Key_Escape);
    // The whole list is compared, so this also rules out an earlier hide by one of the previous
    // keys.
    EXPECT_EQ(panel.hides, std::vector<bool>{true}) << "then it hides the panel with the keyboard going back";

    // No clips: the empty state stands in the card area.
    model.setClips({});
    EXPECT_TRUE(root.emptyState()->isVisible());
    EXPECT_FALSE(root.collection()->isVisible());
    EXPECT_EQ(root.emptyState()->title(), QStringLiteral("Clipboard is Empty"));
}

// The pointer onto a card starts its rise and off it turns it back, on the view's clock; only the cards in
// motion are drawn again, from pictures painted once, and the motion stops once they rest.
TEST(PanelCollectionView, HoverLiftsACardOnItsSpringAndLeavingTurnsItBack) {
    uiTestApplication();
    ClipCollectionView view;
    view.resize(1500, 232);
    view.setLayoutKind(Kind::strip, CardDensity::regular);
    const QList<ClipItem> clips = PanelModelFixture::textClips(3);
    view.setClips(clips);
    // Hover amounts are worked out from this value, so they change just when the test moves it,
    // however long the real frames take.
    double clock = 10;
    view.setHoverClock([&] { return clock; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    // The event goes straight to the viewport and needs the position in viewport coordinates, with
    // the matching global point beside it.
    const auto moveTo = [&](QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    };
    const qint64 first = clips.first().id;
    // rectOfClip is relative to the view, so the viewport's offset is taken off to fit the events
    // sent to it.
    const QRectF card = view.rectOfClip(first).value().translated(-QPointF(view.viewport()->pos()));

    // No value means that the card is neither hovered nor in motion, which differs from 0.0, the
    // start of a rise.
    EXPECT_FALSE(view.hoverAmount(first));
    moveTo(card.center());
    EXPECT_TRUE(view.isHoverAnimating());
    ASSERT_EQ(view.hoverAmount(first), 0.0) << "the rise starts from rest";
    clock += 0.05;
    EXPECT_NEAR(*view.hoverAmount(first), CardHover::fromRest(0.05), 1e-9);
    view.repaint();
    EXPECT_LE(view.lastRenderedCount(), 1) << "only the hovered picture is painted, once";
    clock += 0.01;
    view.repaint();
    EXPECT_EQ(view.lastRenderedCount(), 0) << "a frame of the motion paints no card anew";

    // Off the cards, beyond the last one: it turns back from where it was.
    const double turned = *view.hoverAmount(first);
    // Three cards end at 18 + 2 * 248 + 232 = 746, so 1490 is over empty space. The clock has not
    // moved since the amount was read, so turning back must not make it jump.
    moveTo(QPointF(1490, card.center().y()));
    EXPECT_DOUBLE_EQ(*view.hoverAmount(first), turned);
    clock += 0.15;
    EXPECT_LT(*view.hoverAmount(first), turned);
    view.repaint();
    EXPECT_EQ(view.lastRenderedCount(), 0);

    // At rest again: the motion ends and the card is let go.
    clock += 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isHoverAnimating(); }, 5000));
    EXPECT_FALSE(view.hoverAmount(first));

    // Onto it and left there: it rests hovered, and the motion ends too.
    moveTo(card.center());
    // Unlike a card that was left, a hovered one keeps its value after the motion ends, within the
    // spring's rest distance of 1.
    clock += 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isHoverAnimating(); }, 5000));
    EXPECT_NEAR(*view.hoverAmount(first), 1, CardHover::restDistance);
}
