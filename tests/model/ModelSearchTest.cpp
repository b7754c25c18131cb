/*
 * Checks how the search text turns into refreshes, filter pills, plain terms and suggestions. A
 * text change updates pills and terms at once but reloads the list only after a pause of 0.12 s,
 * which the tests measure by moving the scheduler forward. Words that begin with "@" become pills,
 * the others become search terms. Removing a pill, pressing backspace and choosing a suggestion
 * all work by rewriting that same text, so the tests compare the text after each edit.
 */
#include "ModelTestSupport.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"

using Pill = AppModel::ActiveFilterPill;

TEST_F(ModelTest, TypingCausesOneRefreshAfterThePause) {
    model->beginSearch(std::nullopt);
    const quint64 start = model->refreshGeneration();
    // The letters come 0.1 s apart, less than the pause, so each one restarts the wait.
    for (const char* typed : {"a", "ab", "abc"}) {
        model->setSearchText(QString::fromLatin1(typed));
        scheduler.advance(0.1);
    }
    EXPECT_EQ(model->refreshGeneration(), start) << "no keystroke reloads directly";
    // The loop already advanced 0.1 s after the third letter. This step reaches 0.119 s, just
    // short of the pause, and the next one reaches 0.121 s, just past it.
    scheduler.advance(0.019);
    EXPECT_EQ(model->refreshGeneration(), start);
    scheduler.advance(0.002);
    EXPECT_EQ(model->refreshGeneration(), start + 1) << "0.12 s after the third letter";
    EXPECT_EQ(worker.started, 1) << "the refresh itself adds no further debounce";
    // A further second shows that no refresh from the first two letters was left waiting.
    scheduler.advance(1);
    EXPECT_EQ(worker.started, 1);
}

TEST_F(ModelTest, EndingASearchCancelsThePendingRefreshAndReloadsOnce) {
    int panelFocus = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::panelFocusRequested, &context,
                                                [&](const QVariant&) { ++panelFocus; });
    model->beginSearch(QStringLiteral("ab"));
    // Ends the search while the refresh from beginSearch is still waiting. If that one survived,
    // the second of waiting below would bring two fetches instead of the single reload.
    model->endSearch();
    EXPECT_FALSE(model->isSearching());
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_TRUE(model->searchTerms().isEmpty());
    EXPECT_EQ(panelFocus, 1);
    scheduler.advance(1);
    worker.finishAll();
    EXPECT_EQ(worker.started, 1);
}

TEST_F(ModelTest, BeginningASearchAppendsToTheText) {
    model->beginSearch(QStringLiteral("ab"));
    // The new text is joined on without a blank, so "ab" and "x" become the single term "abx".
    model->beginSearch(QStringLiteral("x"));
    EXPECT_EQ(model->searchText(), QStringLiteral("abx"));
    EXPECT_EQ(model->searchTerms(), QStringList{QStringLiteral("abx")});

    // Clearing silently schedules nothing and drops a pending refresh.
    const quint64 generation = model->refreshGeneration();
    model->clearSearchTextSilently();
    EXPECT_TRUE(model->searchText().isEmpty());
    // Far longer than the search pause, so a refresh still pending from beginSearch would have
    // raised the generation by now.
    scheduler.advance(1);
    EXPECT_EQ(model->refreshGeneration(), generation);
}

TEST_F(ModelTest, FilterPillsAreClassifiedByTheirWord) {
    // A pill holds the word's position in the text, the word as typed, the label shown and a
    // symbol name. Positions count all words from zero, so the pill in "a @RICH-TEXT" has position
    // 1.
    struct Case {
        const char* text;
        bool focused;
        QList<Pill> pills;
        QStringList terms;
    };
    // While the field has the focus, an unfinished last token is not yet a pill: "@ima" gives
    // none, but "@ima " or the same text without focus does. Known words match in any case, and
    // underscores turn into blanks in labels. A lone "@" is neither pill nor term, and an unknown
    // word such as "@Some_Editor" becomes a general pill.
    const QList<Case> cases = {
        {"@image hello", true, {{0, "@image", "Image", "photo"}}, {"hello"}},
        {"@ima", true, {}, {}},
        {"@ima ", true, {{0, "@ima", "ima", "at"}}, {}},
        {"@ima", false, {{0, "@ima", "ima", "at"}}, {}},
        {"@", false, {}, {}},
        {"a @RICH-TEXT", false, {{1, "@RICH-TEXT", "Rich Text", "textformat"}}, {"a"}},
        {"@txt @files @URL @img",
         false,
         {{0, "@txt", "Text", "text.alignleft"},
          {1, "@files", "File", "doc"},
          {2, "@URL", "Link", "link"},
          {3, "@img", "Image", "photo"}},
         {}},
        {"@app:Visual_Studio", false, {{0, "@app:Visual_Studio", "Visual Studio", "app.fill"}}, {}},
        {"@PIN:my_Board", false, {{0, "@PIN:my_Board", "my Board", "pin.fill"}}, {}},
        {"@device:remote @device:others",
         false,
         {{0, "@device:remote", "This Computer", "laptopcomputer"},
          {1, "@device:others", "Other Devices", "laptopcomputer"}},
         {}},
        {"@colours", false, {{0, "@colours", "Color", "paintpalette.fill"}}, {}},
        {"@today @date:Yesterday",
         false,
         {{0, "@today", "today", "calendar"}, {1, "@date:Yesterday", "date:Yesterday", "calendar"}},
         {}},
        {"@Some_Editor word", false, {{0, "@Some_Editor", "Some Editor", "at"}}, {"word"}},
    };
    for (const Case& c : cases) {
        model->clearSearchTextSilently();
        model->setSearchFieldFocused(c.focused);
        model->setSearchText(QString::fromUtf8(c.text));
        EXPECT_EQ(model->activeFilterPills(), c.pills) << c.text;
        EXPECT_EQ(model->searchTerms(), c.terms) << c.text;
    }
    // The position is part of the id, so the same word typed twice gives two different ids.
    EXPECT_EQ((Pill{2, "@image", "Image", "photo"}).id(), QStringLiteral("2:@image"));
}

TEST_F(ModelTest, RemovingAPillRewritesTheText) {
    struct Case {
        const char* before;
        Pill pill;
        const char* after;
    };
    // The text is split into words and joined again with single blanks, and a trailing blank is
    // kept when words remain. The position decides between equal words: 2 removes the second "@a".
    // If the word at that position does not match, as with "@gone" at 0, and no equal word exists,
    // only the spacing changes.
    const Case cases[] = {
        {"foo  @pin:Work bar ", {1, "@pin:Work", "Work", "pin.fill"}, "foo bar "},
        {"x @image", {1, "@image", "Image", "photo"}, "x"},
        {"@a b @a", {2, "@a", "a", "at"}, "@a b"},
        {"@a b @a", {5, "@a", "a", "at"}, "b @a"}, // stale index: the first equal word goes
        {"one  two ", {0, "@gone", "gone", "at"}, "one two "},
    };
    for (const Case& c : cases) {
        model->clearSearchTextSilently();
        model->setSearchText(QString::fromUtf8(c.before));
        model->removeFilterPill(c.pill);
        EXPECT_EQ(model->searchText(), QString::fromUtf8(c.after)) << c.before;
    }
}

TEST_F(ModelTest, BackspaceInAnEmptyFieldRemovesAPillOrEndsTheSearch) {
    model->beginSearch(QStringLiteral("@image @link "));
    // Takes away the last pill and reports true. The blank after the remaining pill stays, so the
    // text is "@image " and not "@image".
    EXPECT_TRUE(model->handleEmptySearchBackspace());
    EXPECT_EQ(model->searchText(), QStringLiteral("@image "));
    EXPECT_TRUE(model->handleEmptySearchBackspace());
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_TRUE(model->isSearching());
    // With no pill left, the same key ends the search and reports false. The call before had
    // emptied the text but kept the search open.
    EXPECT_FALSE(model->handleEmptySearchBackspace());
    EXPECT_FALSE(model->isSearching());
}

TEST_F(ModelTest, SuggestionsCompleteTheTokenBeingTyped) {
    model->setSourceApps({{QStringLiteral("google-chrome"), QStringLiteral("Google Chrome"), 5}});
    model->setSearchText(QStringLiteral("note @goo"));
    const QList<FilterSuggestion> list = model->currentSuggestions();
    // The suggestions may contain other types too, so the app entry is looked up by its payload
    // and checked before it is dereferenced.
    const auto chrome = std::find_if(list.cbegin(), list.cend(), [](const FilterSuggestion& s) {
        return s.payload.type == FilterSuggestion::Payload::Type::app;
    });
    ASSERT_NE(chrome, list.cend());
    int searchFocus = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(Notifications::searchFocusRequested, &context,
                                                [&](const QVariant&) { ++searchFocus; });
    model->applySuggestion(*chrome);
    // Only the token "@goo" is replaced and "note" stays. The blank in the app's name becomes an
    // underscore to keep it one word, and the trailing blank closes the token.
    EXPECT_EQ(model->searchText(), QStringLiteral("note @app:Google_Chrome "));
    EXPECT_EQ(searchFocus, 1);
    EXPECT_TRUE(model->currentSuggestions().isEmpty()) << "a blank ends the token";

    // A lone "@" still asks for suggestions; the list is cut to eight.
    QList<SourceApp> many;
    // Twelve apps alone exceed the limit, so the list must be cut whatever other suggestions there
    // are.
    for (int i = 0; i < 12; ++i)
        many << SourceApp{QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i), 12 - i};
    model->setSourceApps(many);
    model->setSearchText(QStringLiteral("@"));
    EXPECT_EQ(model->currentSuggestions().size(), AppModel::suggestionLimit);
    model->setSearchText(QStringLiteral("plain words"));
    EXPECT_TRUE(model->currentSuggestions().isEmpty());
}

// Choosing a suggestion after its token was erased must not glue the token to the last word.
TEST_F(ModelTest, SuggestionAfterTheTokenVanishedIsAWordOfItsOwn) {
    // Built by hand, because without a token in the text the model would not offer it.
    const FilterSuggestion image{QStringLiteral("kind.image"),
                                 QStringLiteral("Image"),
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt,
                                 FilterSuggestion::Payload::forKind(ClipKind::image)};
    struct Case {
        const char* before;
        const char* after;
    };
    // A blank is put in front only where it is needed: "hello" gets one, "hello " already has one,
    // and an empty text gets none.
    const Case cases[] = {
        {"hello", "hello @image "},
        {"hello ", "hello @image "},
        {"", "@image "},
    };
    for (const Case& c : cases) {
        model->clearSearchTextSilently();
        model->setSearchText(QString::fromUtf8(c.before));
        model->applySuggestion(image);
        EXPECT_EQ(model->searchText(), QString::fromUtf8(c.after)) << c.before;
        // Exactly one pill shows that the inserted token is read as a word of its own.
        ASSERT_EQ(model->activeFilterPills().size(), 1) << c.before;
        EXPECT_EQ(model->activeFilterPills().first().label, QStringLiteral("Image"));
    }
}
