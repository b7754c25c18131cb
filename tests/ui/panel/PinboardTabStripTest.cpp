/*
 * Checks the pinboard tab strip and the toolbar around it, first as plain rules and then as real
 * widgets. The rules are asked directly for field widths, parsed ids and drop decisions, so they
 * need no window. The strip tests send mouse, key and drag events to a shown strip backed by a
 * real store, and the fixture then hands the stored pinboards to the model again. The usual order
 * is therefore act, reload, compare. The toolbar test skips the store: it sets pinboards on the
 * model and measures the geometry that follows.
 */
#include "PanelTestSupport.h"

#include "model/ClipDragData.h"
#include "ui/panel/PanelOverflowMenu.h"
#include "ui/panel/PanelSearchPill.h"
#include "ui/panel/PanelToolbar.h"
#include "ui/panel/PinboardTabStrip.h"
#include "ui/panel/TabStripRules.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Drop = TabStripRules::Drop;

// Cards dragged within this process, as the card strip makes them.
std::unique_ptr<ClipDragData> cardDrag(const QList<qint64>& ids) {
    auto data = std::make_unique<ClipDragData>();
    QStringList numbers;
    for (qint64 id : ids)
        numbers << QString::number(id);
    // For the ids 1 and 2 the payload reads {"ids":[1,2],"primary":"u"}.
    const QByteArray payload = "{\"ids\":[" + numbers.join(u',').toUtf8() + "],\"primary\":\"u\"}";
    // The provider keeps its own copy of the payload, because it can be called after this function
    // has returned.
    data->addRepresentation(ClipDragTypes::clipIDs, [payload] { return std::optional<QByteArray>(payload); });
    return data;
}

// The same bytes and types from another program: only a plain QMimeData arrives.
std::unique_ptr<QMimeData> foreign(const QString& mime, const QByteArray& bytes) {
    // The class of the object makes the difference: it has the right type name and bytes, but is
    // neither a ClipDragData nor a PinboardTabDragData.
    auto data = std::make_unique<QMimeData>();
    data->setData(mime, bytes);
    return data;
}

// A strip over a real store with three pinboards; the model re-reads them as a refresh would.
struct StripFixture {
    // The pinboards are stored and read into the model before the strip is built, so the strip
    // starts out with all three. The ids keep the order of creation: ids.at(0) is One and
    // ids.at(2) is Three.
    StripFixture() {
        for (const char* name : {"One", "Two", "Three"})
            ids << fixture.store.createPinboard(QString::fromUtf8(name), std::nullopt)->id;
        reload();
        strip = std::make_unique<PinboardTabStrip>(model());
        strip->resize(900, 30);
        strip->show();
        // The rename field can take the keyboard only in an active window. Activation is not
        // immediate, so the tests that need it wait for it first.
        strip->activateWindow();
    }
    AppModel& model() { return *fixture.model; }
    void reload() { model().setPinboards(fixture.store.fetchPinboards()); }
    // Reads the store rather than the model, so a test sees what was really saved, in the stored
    // order.
    QStringList names() {
        QStringList out;
        for (const Pinboard& p : fixture.store.fetchPinboards())
            out << p.name;
        return out;
    }
    // Gives the position among all items of the strip, not among the pinboards: the Clipboard tab
    // is at 0, so the first pinboard is at 1. The kind is checked before the id, so an item that
    // is no pinboard can't match. An id without a tab gives -1.
    int indexOf(qint64 id) const {
        for (int i = 0; i < strip->items().size(); ++i) {
            if (strip->items().at(i).kind == PinboardTabStrip::Item::Kind::pinboard && strip->items().at(i).pinboard.id == id)
                return i;
        }
        return -1;
    }
    // In the strip's own coordinates, which is what the mouse and drag events sent to it expect.
    QPoint centre(int index) const { return strip->visibleRect(index).center().toPoint(); }
    // Sends a drag over `index` and drops it there; whether the drop was taken.
    bool drop(const QMimeData* data, int index) {
        QDragEnterEvent enter(centre(index), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip.get(), &enter);
        // Noted between the two events and before the early return, so a refused drag still
        // records whether its tab lit up, and the drop can't clear the outline first.
        highlighted = strip->dropTarget() == index;
        if (!enter.isAccepted())
            return false; // the toolkit delivers no drop where the drag was refused

        // The result tells whether the strip accepted the drop, not whether something changed: a
        // tab dropped onto itself is accepted and leaves the order alone. Pending events run
        // before the reload, so that work the drop has queued can reach the store first.
        QDropEvent dropped(centre(index), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip.get(), &dropped);
        QCoreApplication::processEvents();
        reload();
        return dropped.isAccepted();
    }

    // The strip refers to the model inside this fixture. Members are destroyed in reverse order,
    // so the strip, declared later, goes first.
    PanelModelFixture fixture;
    QList<qint64> ids;
    std::unique_ptr<PinboardTabStrip> strip;
    // Belongs to the latest call of drop and is overwritten by the next one.
    bool highlighted = false;
};

} // namespace

TEST(TabStripRules, RenameWidthIdsAndDrops) {
    struct Width {
        QString draft;
        double width;
    };
    // The values fit 8 per character plus 32, held between 70 and 150. Five characters give 40 +
    // 32 = 72 and fourteen give 144; fifteen would give 152 and stop at 150, while an empty draft
    // is raised to 70. Each emoji with its skin tone takes four UTF-16 units, so counting units
    // would make the last row 20 long and 150 wide instead of 72.
    const std::vector<Width> widths = {
        {QString(), 70},
        {QStringLiteral("abcde"), 72},
        {QStringLiteral("abcdefghijklmn"), 144},
        {QStringLiteral("abcdefghijklmno"), 150},
        {QString(40, u'x'), 150},
        {QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽"), 72}, // characters as a person counts them
    };
    for (const Width& w : widths)
        EXPECT_EQ(TabStripRules::renameFieldWidth(w.draft), w.width) << w.draft.toStdString();

    struct Id {
        const char* bytes;
        std::optional<qint64> id;
    };
    // An id is an optional sign and ASCII digits, with nothing before or after them, within the
    // signed 64-bit range. One step past either end gives no id instead of wrapping round to
    // another pinboard's.
    const std::vector<Id> ids = {
        {"42", 42},
        {"-7", -7},
        {"+3", 3},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 4", std::nullopt},
        {"4\n", std::nullopt},
        {"0x10", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic digit
    };
    for (const Id& i : ids)
        EXPECT_EQ(TabStripRules::parsePinboardID(QByteArray(i.bytes)), i.id) << i.bytes;
    EXPECT_EQ(PinboardTabDragData::encode(-12), QByteArray("-12"));

    // Only data this process made is taken; the same bytes from elsewhere are refused, though outlined.
    const PinboardTabDragData tab(5);
    const auto cards = cardDrag({1, 2});
    const auto fakeTab = foreign(PinboardTabDragData::mimeType, "5");
    const auto fakeCards = foreign(ClipDragData::mimeTypes(ClipDragTypes::clipIDs).first(), R"({"ids":[1]})");
    const auto text = foreign(QStringLiteral("text/plain"), "hello");
    struct Case {
        const char* name;
        const QMimeData* data;
        bool pinboardTab;
        Drop drop;
        bool outlined;
    };
    // An empty Drop means the data is refused. The outline is a separate answer: everything but a
    // null pointer gets it, including drags that are then refused. A reorder carries the dragged
    // tab's id, here 5; a card drop carries 0, since no tab is being moved.
    const std::vector<Case> cases = {
        {"tab onto a pinboard tab", &tab, true, {Drop::Kind::reorder, 5}, true},
        {"tab onto the Clipboard tab", &tab, false, {}, true},
        {"cards onto a pinboard tab", cards.get(), true, {Drop::Kind::cards, 0}, true},
        {"cards onto the Clipboard tab", cards.get(), false, {Drop::Kind::cards, 0}, true},
        {"another program's tab payload", fakeTab.get(), true, {}, true},
        {"another program's card payload", fakeCards.get(), false, {}, true},
        {"text from another program", text.get(), true, {}, true},
        {"nothing", nullptr, true, {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabStripRules::decideDrop(c.data, c.pinboardTab), c.drop) << c.name;
        EXPECT_EQ(TabStripRules::highlightsDrag(c.data), c.outlined) << c.name;
    }
    // With the first argument false, scrolling starts at five pinboards; with it true, even an
    // empty strip scrolls. The toolbar test below meets the same step between four and five.
    EXPECT_FALSE(TabStripRules::scrollsTabs(false, 4));
    EXPECT_TRUE(TabStripRules::scrollsTabs(false, 5));
    EXPECT_TRUE(TabStripRules::scrollsTabs(true, 0));
}

TEST(PinboardTabs, NewTabRenameAndSelect) {
    StripFixture f;
    // Without an active window the waits for keyboard focus further down would time out.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.strip.get()));
    AppModel& model = f.model();
    ASSERT_EQ(f.strip->items().size(), 5) << "Clipboard, three pinboards, New";
    EXPECT_EQ(f.strip->items().first().kind, PinboardTabStrip::Item::Kind::clipboard);
    EXPECT_EQ(f.strip->items().last().kind, PinboardTabStrip::Item::Kind::newButton);

    // New: a fourth pinboard, last and active, not in rename.
    QTest::mouseClick(f.strip.get(), Qt::LeftButton, Qt::NoModifier, f.centre(4));
    f.reload();
    ASSERT_EQ(f.names(), (QStringList{"One", "Two", "Three", "New Pinboard"}));
    const qint64 created = f.fixture.store.fetchPinboards().last().id;
    EXPECT_EQ(model.activePinboardID(), std::optional<qint64>(created));
    EXPECT_FALSE(model.renamingPinboardID());
    // The new tab took index 4, where the New button was, and the button moved on to 5.
    EXPECT_EQ(f.indexOf(created), 4);

    // A double click opens the field with the stored name, selected, with the keyboard.
    QTest::mouseDClick(f.strip.get(), Qt::LeftButton, Qt::NoModifier, f.centre(f.indexOf(created)));
    EXPECT_EQ(model.renamingPinboardID(), std::optional<qint64>(created));
    // The same field serves all the renames in this test, so the pointer stays in use after the
    // field has been hidden.
    QLineEdit* field = f.strip->renameField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->text(), QStringLiteral("New Pinboard"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("New Pinboard"));
    // Measured before typing. The old name is selected, so the typed text replaces it instead of
    // being added to it. The 26 typed characters push the field to its limit of 150, and the tab
    // is 24 wider than the field, which makes 174.
    const double before = f.strip->visibleRect(f.indexOf(created)).width();
    QTest::keyClicks(field, QStringLiteral("  Receipts 2026 and more  "));
    EXPECT_EQ(f.strip->visibleRect(f.indexOf(created)).width(), 150 + 24) << "the field grows to 150";
    EXPECT_GT(f.strip->visibleRect(f.indexOf(created)).width(), before);
    // Return saves the name without the blanks around it; those between the words stay.
    QTest::keyClick(field, Qt::Key_Return);
    f.reload();
    EXPECT_EQ(f.names().last(), QStringLiteral("Receipts 2026 and more"));
    EXPECT_FALSE(model.renamingPinboardID());
    EXPECT_FALSE(field->isVisible());

    // Escape keeps the old name; blanks name it "New Pinboard"; each rename starts from the stored name.
    model.setRenamingPinboardID(f.ids.at(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("Changed"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(model.renamingPinboardID());
    // The rename before this one was cancelled after typing "Changed", so finding "One" in the
    // field shows that the draft was dropped as well as not saved.
    model.setRenamingPinboardID(f.ids.at(0));
    EXPECT_EQ(field->text(), QStringLiteral("One"));
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    f.reload();
    EXPECT_EQ(f.names().first(), QStringLiteral("New Pinboard"));

    // A click on a tab shows it; a click on the Clipboard tab shows the history.
    QTest::mouseClick(f.strip.get(), Qt::LeftButton, Qt::NoModifier, f.centre(f.indexOf(f.ids.at(1))));
    EXPECT_EQ(model.activePinboardID(), std::optional<qint64>(f.ids.at(1)));
    QTest::mouseClick(f.strip.get(), Qt::LeftButton, Qt::NoModifier, f.centre(0));
    // No active pinboard is how the model says that the history is shown.
    EXPECT_FALSE(model.activePinboardID());
}

TEST(PinboardTabs, DropsReorderAndMoveCards) {
    StripFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.strip.get()));
    const qint64 one = f.ids.at(0), two = f.ids.at(1), three = f.ids.at(2);
    auto order = [&] {
        QList<qint64> out;
        for (const Pinboard& p : f.fixture.store.fetchPinboards())
            out << p.id;
        return out;
    };

    // The dragged tab takes the place of the tab it is dropped on. Moving right it lands after the
    // target: One onto Three gives Two, Three, One. Moving left it lands before the target: One
    // onto Two restores the first order.
    PinboardTabDragData self(one);
    EXPECT_TRUE(f.drop(&self, f.indexOf(one)));
    EXPECT_EQ(order(), (QList<qint64>{one, two, three})) << "onto itself: nothing changes";
    EXPECT_TRUE(f.drop(&self, f.indexOf(three)));
    EXPECT_EQ(order(), (QList<qint64>{two, three, one}));
    PinboardTabDragData back(one);
    EXPECT_TRUE(f.drop(&back, f.indexOf(two)));
    EXPECT_EQ(order(), (QList<qint64>{one, two, three}));
    EXPECT_FALSE(f.drop(&self, 0)) << "a tab onto the Clipboard tab";
    EXPECT_EQ(order(), (QList<qint64>{one, two, three}));

    // Another program offering our tab type and bytes is refused, though the tab lights up.
    const auto fake = foreign(PinboardTabDragData::mimeType, QByteArray::number(three));
    EXPECT_FALSE(f.drop(fake.get(), f.indexOf(one)));
    EXPECT_TRUE(f.highlighted);
    EXPECT_EQ(order(), (QList<qint64>{one, two, three}));
    const auto text = foreign(QStringLiteral("text/plain"), "pasted");
    EXPECT_FALSE(f.drop(text.get(), 0));
    EXPECT_TRUE(f.highlighted);

    // Cards move into the pinboard under them, and back to the history on the Clipboard tab.
    ClipItem clip;
    clip.text = QStringLiteral("dragged");
    clip.createdAt = Date::now();
    clip.fingerprint = Fingerprint::text(clip.text);
    clip.uuid = QStringLiteral("dragged-uuid");
    // The clip goes straight into the store, which gives the drag a real id to carry.
    const qint64 id = f.fixture.store.insertClip(clip, false, false).id;
    const auto cards = cardDrag({id});
    EXPECT_TRUE(f.drop(cards.get(), f.indexOf(two)));
    // The move may reach the store after drop has returned, so it is waited for rather than
    // checked once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.fixture.store.fetchClip(id)->pinboardID == std::optional<qint64>(two); }));
    EXPECT_TRUE(f.drop(cards.get(), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.fixture.store.fetchClip(id)->pinboardID; }));
    const auto fakeCards = foreign(ClipDragData::mimeTypes(ClipDragTypes::clipIDs).first(),
                                   "{\"ids\":[" + QByteArray::number(id) + "]}");
    EXPECT_FALSE(f.drop(fakeCards.get(), f.indexOf(two)));
    // Leaves time for a late move to show up; checked at once, the clip could look untouched
    // merely because nothing had run yet.
    QTest::qWait(50);
    EXPECT_FALSE(f.fixture.store.fetchClip(id)->pinboardID);
}

TEST(PinboardTabs, ContextMenu) {
    StripFixture f;
    AppModel& model = f.model();
    // Only this copy gets the colour 11. The palette has eight names, indices 0 to 7, and the
    // stored pinboard keeps its own colour.
    Pinboard odd = model.pinboards().at(2);
    odd.colorIndex = 11;
    const Pinboard first = model.pinboards().at(0);
    // The caller owns the returned menu, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(f.strip->contextMenu(first));
    QStringList titles;
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles, (QStringList{"Rename", "Change Color", "Export Pinboard…", "-", "Delete Pinboard"}));
    QMenu* colours = menu->actions().at(1)->menu();
    ASSERT_TRUE(colours);
    QStringList names;
    QStringList checkedNames;
    for (QAction* a : colours->actions()) {
        names << a->text();
        // The mark is a dynamic property of the action, so QAction::isChecked would not tell.
        if (a->property("checkmark").toBool())
            checkedNames << a->text();
    }
    EXPECT_EQ(names, (QStringList{"Rose", "Orange", "Amber", "Cyan", "Blue", "Violet", "Pink", "Slate"}));
    EXPECT_EQ(checkedNames, QStringList{names.at(first.colorIndex)});
    std::unique_ptr<QMenu> oddMenu(f.strip->contextMenu(odd));
    for (QAction* a : oddMenu->actions().at(1)->menu()->actions())
        EXPECT_FALSE(a->property("checkmark").toBool()) << "an index outside the palette checks nothing";

    // Index 5 is Violet. The position in the menu is the stored colour index, so reordering the
    // names would change the colour of saved pinboards.
    colours->actions().at(5)->trigger();
    f.reload();
    EXPECT_EQ(model.pinboards().at(0).colorIndex, 5);

    menu->actions().at(0)->trigger();
    EXPECT_EQ(model.renamingPinboardID(), std::optional<qint64>(first.id));
    model.setRenamingPinboardID(std::nullopt);

    // Deleting the active pinboard shows the history.
    model.selectPinboard(first.id);
    std::unique_ptr<QMenu> again(f.strip->contextMenu(first));
    again->actions().last()->trigger();
    f.reload();
    EXPECT_EQ(f.names(), (QStringList{"Two", "Three"}));
    EXPECT_FALSE(model.activePinboardID());
}

// The wide toolbar centres pill and tabs whatever the menu button does, and from five pinboards lets
// the tabs scroll within 720 points; the sidebar keeps the button clear of the pill.
TEST(PanelToolbarLayout, CentredGroupAndScrollingTabs) {
    PanelModelFixture fixture;
    AppModel& model = *fixture.model;
    PanelToolbar bar(model);
    bar.resize(2400, 65);
    bar.show();
    // The names are long on purpose: four such tabs must be wider than 720, or the limit for five
    // could not be told from the natural width.
    auto pinboards = [](int count) {
        QList<Pinboard> list;
        for (int i = 0; i < count; ++i)
            list.append({i + 1, QStringLiteral("A rather long pinboard name %1").arg(i), i, i, QStringLiteral("u%1").arg(i)});
        return list;
    };
    model.setPinboards(pinboards(4));
    const QRect pill = bar.pill()->geometry();
    const QRect tabs = bar.tabStrip()->geometry();
    EXPECT_EQ(tabs.width(), qRound(bar.tabStrip()->naturalWidth())) << "four pinboards: the whole strip";
    EXPECT_GT(tabs.width(), 720);
    // QRect::right() is the last pixel inside, so the space to the right is the bar's width less
    // right() less 1. One pixel of difference is allowed for an odd remainder.
    EXPECT_NEAR(pill.left(), bar.width() - tabs.right() - 1, 1) << "the group is centred";
    EXPECT_EQ(bar.overflowMenu()->geometry().right() + 1, bar.width() - 16);

    model.setPinboards(pinboards(5));
    EXPECT_EQ(bar.tabStrip()->width(), 720) << "five: the strip scrolls within 720";
    EXPECT_NEAR(bar.pill()->geometry().left(), bar.width() - bar.tabStrip()->geometry().right() - 1, 1);

    bar.setSidebar(true);
    bar.resize(304, PanelToolbar::sidebarHeight);
    // A long query makes the pill ask for its full width, so the sizes below are limits and not
    // the size of a short text.
    model.beginSearch(QStringLiteral("a query long enough to want the widest capsule there is"));
    EXPECT_EQ(bar.pill()->geometry(), QRect(14, 14, 236, 30));
    EXPECT_GE(bar.overflowMenu()->geometry().left() - bar.pill()->geometry().right() - 1, 4);
    // The strip has a row of its own: the pill ends at 14 + 30 = 44 and the tabs begin 8 below.
    // Its width is 304 less a margin of 14 on both sides, 276.
    EXPECT_EQ(bar.tabStrip()->geometry(), QRect(14, 52, 276, 30));
    bar.resize(268, PanelToolbar::sidebarHeight);
    // This comes to 206. The same sum for the column of 304 would be 242, more than the pill's
    // 236, so there the pill's own limit decided and here the column does.
    EXPECT_EQ(bar.pill()->geometry().width(), 268 - 28 - 4 - 30) << "a narrow column shortens the pill";
}
