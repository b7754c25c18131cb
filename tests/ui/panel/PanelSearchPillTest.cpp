/*
 * Checks the search pill and its suggestion list, first as pure rules on plain values and then as
 * widgets over a real model. The model's search text is the one source: finished tokens in it are
 * shown as pills, the remaining text goes to the field, and edits or button clicks are written
 * back to it. The suggestion list follows the token still being typed, and choosing a row
 * completes that token in the same text. The widget tests need an active window, because focus
 * decides where keys go and whether the list shows.
 */
#include "PanelTestSupport.h"

#include "core/NotificationCenter.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/PanelSearchPill.h"
#include "ui/panel/PanelToolbar.h"
#include "ui/panel/SearchField.h"
#include "ui/panel/SearchPillRules.h"
#include "ui/panel/SearchSuggestionsView.h"
#include "ui/panel/SuggestionRules.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using Pill = AppModel::ActiveFilterPill;

// The index is the token's place among the blank-separated words of the search text, counted from
// 0: in "hello @image world" the pill has index 1. The other two texts stay empty, as these cases
// rest on place and raw token.
Pill pill(int index, const char* raw) {
    return {index, QString::fromUtf8(raw), QString(), QString()};
}

// The rectangle must be in the widget's own coordinates, since mouseClick takes its point relative
// to the widget.
void clickAt(QWidget* widget, const QRectF& r) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, r.center().toPoint());
}

} // namespace

// What the field shows of the search text, and what an edit of the field writes back.
TEST(SearchPillBinding, FieldTextAndWriteBack) {
    struct Read {
        const char* name;
        QString search;
        QList<Pill> shown;
        QString field;
    };
    // With pills shown, the text is split at blanks, the pills' words are dropped and the rest is
    // joined by single spaces. One trailing space survives if a word is left: "@image hello "
    // gives "hello ", but "@image " gives nothing. Without pills the text passes through
    // untouched, runs of blanks included.
    const std::vector<Read> reads = {
        {"pill then a word and a space", QStringLiteral("@image hello "), {pill(0, "@image")}, QStringLiteral("hello ")},
        {"only a pill and a space: no space left", QStringLiteral("@image "), {pill(0, "@image")}, QString()},
        {"pill between words", QStringLiteral("hello @image world"), {pill(1, "@image")}, QStringLiteral("hello world")},
        {"a third token stays as text", QStringLiteral("@image @link @file x"), {pill(0, "@image"), pill(1, "@link")},
         QStringLiteral("@file x")},
        {"whitespace runs collapse", QStringLiteral("a\t b  @image"), {pill(2, "@image")}, QStringLiteral("a b")},
        {"plain words unchanged", QStringLiteral("hello   world "), {}, QStringLiteral("hello   world ")},
    };
    for (const Read& r : reads)
        EXPECT_EQ(SearchPillRules::fieldText(r.search, r.shown), r.field) << r.name;

    struct Write {
        const char* name;
        QString edited;
        QList<Pill> shown;
        QString search;
    };
    // The write-back puts the pills' raw tokens first, joined by spaces, then a space and the
    // edited text. "  hello  world  " loses its outer blanks, keeps the inner two spaces and gets
    // one trailing space back, so that a word just finished stays finished. The pill's old index
    // plays no part, which is why a pill from the middle moves to the front.
    const std::vector<Write> writes = {
        {"typing after the pill", QStringLiteral("hello"), {pill(0, "@image")}, QStringLiteral("@image hello")},
        {"field emptied", QString(), {pill(0, "@image")}, QStringLiteral("@image ")},
        {"outer blanks trimmed, inner kept, one trailing space", QStringLiteral("  hello  world  "),
         {pill(0, "@image")}, QStringLiteral("@image hello  world ")},
        {"the pill moves to the front", QStringLiteral("hello worldx"), {pill(1, "@image")},
         QStringLiteral("@image hello worldx")},
        {"a third token stays after the two", QStringLiteral("@file xy"), {pill(0, "@image"), pill(1, "@link")},
         QStringLiteral("@image @link @file xy")},
        {"tabs trimmed, line breaks not", QStringLiteral("\thi\n"), {pill(0, "@image")}, QStringLiteral("@image hi\n")},
        {"no pills: written unchanged", QStringLiteral("  a "), {}, QStringLiteral("  a ")},
    };
    for (const Write& w : writes)
        EXPECT_EQ(SearchPillRules::searchTextAfterEdit(w.edited, w.shown), w.search) << w.name;

    // Two pills is the limit, which is why a third token has to stay visible in the field's text
    // in the cases above.
    const QList<Pill> three = {pill(0, "@a"), pill(1, "@b"), pill(2, "@c")};
    EXPECT_EQ(SearchPillRules::shownPills(three), three.mid(0, 2));
}

// The pill on the real model: it opens the search, shows finished tokens as pills, writes typed text after
// them, and its remove and Clear buttons edit the model's text.
TEST(SearchPillView, PillsFollowTheModel) {
    PanelModelFixture fixture;
    AppModel& model = *fixture.model;
    QWidget window;
    // The window owns the pill. It is declared after the fixture, so both widgets are destroyed
    // before the model they refer to.
    auto* searchPill = new PanelSearchPill(model, &window);
    window.resize(600, 60);
    searchPill->setGeometry(10, 10, 420, 30);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(searchPill->isExpanded());
    EXPECT_EQ(searchPill->preferredWidth(), 30);
    EXPECT_FALSE(searchPill->field()->isVisible());

    // Collapsed, the pill wants just 30 points although the widget has been given 420, so the
    // click goes into the first 30.
    QTest::mouseClick(searchPill, Qt::LeftButton, Qt::NoModifier, QPoint(15, 15));
    ASSERT_TRUE(model.isSearching());
    ASSERT_TRUE(searchPill->field()->isVisible());
    // No toolbar lays the pill out here, so the test applies the preferred width by hand, as it
    // does again before clicking a remove button; the button rectangles depend on the widget's
    // size.
    searchPill->setGeometry(10, 10, int(searchPill->preferredWidth()), 30);
    EXPECT_GE(searchPill->preferredWidth(), 282);
    EXPECT_LE(searchPill->preferredWidth(), 420);

    searchPill->field()->setFocus();
    // All three tokens are finished by a blank, yet the third exceeds the limit of two and stays
    // in the field with its trailing space.
    model.setSearchText(QStringLiteral("@image @link @file "));
    ASSERT_EQ(searchPill->shownPills().size(), 2);
    EXPECT_EQ(searchPill->field()->text(), QStringLiteral("@file "));
    ASSERT_TRUE(searchPill->clearButtonRect());

    // Typing goes in after the two pill tokens.
    QTest::keyClicks(searchPill->field(), QStringLiteral("x"));
    // The field held "@file " and now holds "@file x"; the model's text is that with the two pill
    // tokens put back in front.
    EXPECT_EQ(model.searchText(), QStringLiteral("@image @link @file x"));

    // Removing the first pill's token.
    searchPill->setGeometry(10, 10, int(searchPill->preferredWidth()), 30);
    clickAt(searchPill, searchPill->removeButtonRects().at(0));
    EXPECT_EQ(model.searchText(), QStringLiteral("@link @file x"));

    // Only pills left: the field is empty, Clear still shows and empties everything but keeps the search.
    model.setSearchText(QStringLiteral("@image "));
    EXPECT_TRUE(searchPill->field()->text().isEmpty());
    // The rectangle is an optional, empty when there is nothing to clear, so it must be checked
    // before it is dereferenced.
    ASSERT_TRUE(searchPill->clearButtonRect());
    clickAt(searchPill, *searchPill->clearButtonRect());
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_TRUE(model.isSearching());
    EXPECT_FALSE(searchPill->clearButtonRect());

    // The sidebar's narrow capsule.
    searchPill->setCompact(true);
    model.setSearchText(QStringLiteral("@image @link a long query that does not fit anywhere "));
    // The long query gives 236 and the single letter below gives 190, so the compact pill still
    // grows with its content but stays well under the 282 points that the open pill has at least
    // in its normal form.
    EXPECT_EQ(searchPill->preferredWidth(), 236);
    model.setSearchText(QStringLiteral("a"));
    EXPECT_EQ(searchPill->preferredWidth(), 190);
}

TEST(SuggestionRows, IconAndTokenPerSuggestion) {
    using Payload = FilterSuggestion::Payload;
    using Icon = SuggestionRules::RowIcon;
    // An arbitrary colour, used to see that a suggestion's own colour reaches its icon unchanged.
    const QColor rose(255, 0, 80);
    struct Case {
        const char* name;
        FilterSuggestion suggestion;
        Icon icon;
        std::optional<QString> token;
    };
    // The payload decides the token: a kind gives its alias, a plain token gives itself with "@"
    // in front, and an application or a "pin:" token gives none. The icon is the suggestion's own
    // symbol, except that an application without one falls back to "app.fill" and a pinboard
    // becomes a coloured dot.
    const std::vector<Case> cases = {
        {"rich text kind: its alias, not its raw value",
         {QStringLiteral("k"), QStringLiteral("Rich Text"), {}, QStringLiteral("textformat"), rose,
          Payload::forKind(ClipKind::richText)},
         {Icon::Kind::symbol, QStringLiteral("textformat"), rose},
         QStringLiteral("@rich")},
        {"link kind", {QStringLiteral("l"), QStringLiteral("Link"), {}, QStringLiteral("link"), {}, Payload::forKind(ClipKind::link)},
         {Icon::Kind::symbol, QStringLiteral("link"), std::nullopt},
         QStringLiteral("@link")},
        {"application: app symbol, no token",
         {QStringLiteral("a"), QStringLiteral("Files"), QStringLiteral("12"), {}, {}, Payload::forApp(QStringLiteral("Files"))},
         {Icon::Kind::symbol, QStringLiteral("app.fill"), std::nullopt},
         std::nullopt},
        {"pinboard: a dot in its colour, no token",
         {QStringLiteral("p"), QStringLiteral("Work"), {}, {}, rose, Payload::forToken(QStringLiteral("pin:Work"))},
         {Icon::Kind::dot, QString(), rose},
         std::nullopt},
        {"date token as typed",
         {QStringLiteral("d"), QStringLiteral("Today"), {}, QStringLiteral("calendar"), {}, Payload::forToken(QStringLiteral("today"))},
         {Icon::Kind::symbol, QStringLiteral("calendar"), std::nullopt},
         QStringLiteral("@today")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuggestionRules::icon(c.suggestion), c.icon) << c.name;
        EXPECT_EQ(SuggestionRules::token(c.suggestion.payload), c.token) << c.name;
    }
}

// The list keeps its full width under the pill where the chrome has room, and narrows to stay inside the
// side column, whose window shape would otherwise cut its trailing edge.
TEST(SuggestionRows, ListStaysInsideTheChrome) {
    struct Case {
        const char* name;
        double chromeWidth;
        double pillLead;
        SuggestionRules::Span span;
    };
    // A span is a start and a width, with 14 points kept free at both sides and 300 as the full
    // width. For a chrome of 400 and a lead of 150 the start moves back to 400 - 14 - 300 = 86. At
    // 304 the width shrinks to 304 - 28 = 276, and at 20 it would be negative, so it stops at 0.
    const std::vector<Case> cases = {
        {"wide panel: full width under the pill", 1000, 60, {60, 300}},
        {"pill near the trailing edge: moved back inside", 400, 150, {86, 300}},
        {"side column narrower than the list", 304, 14, {14, 276}},
        {"no room at all", 20, 14, {14, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SuggestionRules::span(c.chromeWidth, c.pillLead), c.span) << c.name;
}

// Which suggestions show for a token typed in the panel, and choosing one: the list sits under the pill,
// at most eight rows, 300 wide; a click makes the token a pill and closes the list, the field keeping
// the keyboard throughout.
TEST(SearchSuggestions, ShowForTheTokenBeingTypedAndChoosingMakesAPill) {
    PanelModelFixture fixture;
    AppModel& model = *fixture.model;
    model.setClips(PanelModelFixture::textClips(3));
    model.setPinboards({{1, QStringLiteral("Work Notes"), 0, 3, QStringLiteral("p1")}});
    QList<SourceApp> apps;
    // Twelve applications match "app", more than the eight rows allowed, so the cut shows. App 0
    // is first both in the list and by its number, 12.
    for (int i = 0; i < 12; ++i)
        apps.append({QStringLiteral("app%1.desktop").arg(i), QStringLiteral("App %1").arg(i), 12 - i});
    model.setSourceApps(apps);
    PanelRootView root(model, NotificationCenter::defaultCenter());
    root.setArrangement(PanelPosition::bottom, CardDensity::regular);
    root.resize(1400, 425);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    SearchSuggestionsView* list = root.suggestionsView();

    model.beginSearch(QStringLiteral("note"));
    EXPECT_FALSE(list->isVisible()) << "plain words offer nothing";

    struct Case {
        const char* typed;
        QStringList firstIDs;
        qsizetype count;
    };
    // The leading blank parts the token from "note", and there is no trailing one, since a blank
    // would finish the token and end the suggestions. "@wor" finds the pinboard by its name,
    // "@pin:" by the prefix alone.
    const std::vector<Case> cases = {
        {" @ima", {QStringLiteral("kind-image")}, 1},
        {" @pin:", {QStringLiteral("pin-p1")}, 1},
        {" @wor", {QStringLiteral("pin-p1")}, 1},
        {" @app", {QStringLiteral("app-app0.desktop")}, 8},
    };
    for (const Case& c : cases) {
        model.setSearchText(QStringLiteral("note") + QString::fromUtf8(c.typed));
        ASSERT_TRUE(list->isVisible()) << c.typed;
        EXPECT_EQ(list->suggestions().size(), c.count) << c.typed;
        EXPECT_EQ(list->suggestions().first().id, c.firstIDs.first()) << c.typed;
        EXPECT_EQ(list->listRect().width(), 300) << c.typed;
    }
    // The list hangs under the pill's leading edge, 63 points below the chrome's top.
    const QRectF listInRoot = list->listRect().translated(list->pos());
    // Both rectangles are brought into the root's coordinates before they are compared: the list's
    // is relative to the list, the pill's to its toolbar.
    const QRect pill = root.toolbar()->pill()->geometry().translated(root.toolbar()->pos());
    EXPECT_EQ(listInRoot.left(), pill.left());
    EXPECT_EQ(listInRoot.top(), root.chromeRect().top() + 63);

    // Without the field's keyboard the list goes.
    model.setSearchText(QStringLiteral("note @ima"));
    // Only the model's flag changes here, so this shows that the list follows the model and comes
    // back for the same text once the flag returns.
    model.setSearchFieldFocused(false);
    EXPECT_FALSE(list->isVisible());
    model.setSearchFieldFocused(true);
    ASSERT_TRUE(list->isVisible());

    // The field gets the real focus first; otherwise the later check that the click left it there
    // would prove nothing.
    root.searchField()->setFocus();
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->rowRect(0).center().toPoint());
    // The partial "@ima" is replaced by "@image" and a blank. That blank finishes the token, so it
    // turns into a pill and leaves "note " in the field.
    EXPECT_EQ(model.searchText(), QStringLiteral("note @image "));
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(root.searchField()->hasFocus()) << "the list never takes the keyboard";
    ASSERT_EQ(root.toolbar()->pill()->shownPills().size(), 1);
    EXPECT_EQ(root.toolbar()->pill()->shownPills().first().label, QStringLiteral("Image"));
    EXPECT_EQ(root.searchField()->text(), QStringLiteral("note "));

    // Backspace in the empty field takes the last pill off, then ends the search.
    model.setSearchText(QStringLiteral("@image "));
    // The field is empty although the model's text is not, so the first Backspace takes the pill
    // and leaves the search open; the second finds no pill and ends it.
    QTest::keyClick(root.searchField(), Qt::Key_Backspace);
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_TRUE(model.isSearching());
    QTest::keyClick(root.searchField(), Qt::Key_Backspace);
    EXPECT_FALSE(model.isSearching());
    EXPECT_FALSE(root.toolbar()->pill()->isExpanded());

    // In the sidebar the list sits lower.
    root.setArrangement(PanelPosition::left, CardDensity::regular);
    root.resize(360, 900);
    // The Backspaces above ended the search, so it has to be started again before the list can
    // show.
    model.beginSearch(QStringLiteral("@ima"));
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->listRect().translated(list->pos()).top(), root.chromeRect().top() + 88);
    EXPECT_EQ(list->listRect().translated(list->pos()).left(), root.chromeRect().left() + 14);

    // The compact column is narrower than the list: it narrows to stay inside the chrome, where the
    // window's shape would cut it.
    root.setArrangement(PanelPosition::left, CardDensity::compact);
    // The search text is still "@ima" and is not set again, so the open list must be placed anew
    // by the change of arrangement and size alone.
    root.resize(324, 900);
    ASSERT_TRUE(list->isVisible());
    const QRectF placed = list->listRect().translated(list->pos());
    EXPECT_EQ(placed.left(), root.chromeRect().left() + 14);
    EXPECT_EQ(placed.right(), root.chromeRect().right() - 14);
}
