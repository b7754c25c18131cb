/*
 * Exercises the queries and actions offered on the clip history, from mapping one stored clip to
 * an entity up to whole actions against a real store. Tests put clips into the store, then go
 * through intents or through an IntentLibrary built from the store and the policy, and compare the
 * returned entities. What an action asks of the application is read back from host.calls, and
 * refusals arrive as a thrown IntentFailure that is compared by its text. Clips that are
 * concealed, come from an excluded program or contain a blocked word have to look as if they were
 * not there.
 */
#include "services/interchange/IntentTestSupport.h"

#include "core/UnicodeText.h"

#include <QDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns the failure's text, or nothing when the call came back normally, so comparing with a
// message also fails if nothing was thrown. Other exception types pass through and fail the test
// on their own.
std::optional<QString> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const IntentFailure& failure) {
        return failure.text;
    }
    return std::nullopt;
}

TEST(ClipEntity, MapsEveryKind) {
    const QString blobs = QStringLiteral("/data/blobs");
    struct Row {
        const char* what;
        ClipKind kind;
        QString text;
        std::optional<QString> meta;
        std::optional<QString> blob;
        std::optional<QString> recognized;
        ClipKindOption option;
        QString entityText;
        // The expected path: for an image its blob below the blobs folder, for a file clip the
        // first line of its text. Other kinds have none, even rich text that owns a blob.
        std::optional<QString> file;
    };
    // Recognized text stands in for the text of an image only; the "ignored" of the plain text row
    // must not show up. A blob name such as "../x.png" would lead out of the blobs folder, so that
    // row expects no file at all. The file clip has a blob too, yet its file is "/a/one" and not
    // "t.png".
    const std::vector<Row> rows = {
        {"plain text", ClipKind::text, "hello", {}, {}, "ignored", ClipKindOption::text, "hello", {}},
        {"colour text", ClipKind::text, "#FF8000", QStringLiteral("color"), {}, {}, ClipKindOption::color, "#FF8000", {}},
        {"rich text", ClipKind::richText, "styled", {}, QStringLiteral("a.rtf"), {}, ClipKindOption::text, "styled", {}},
        {"link", ClipKind::link, "https://a.example", {}, {}, {}, ClipKindOption::link, "https://a.example", {}},
        {"image with text", ClipKind::image, "", {}, QStringLiteral("p.png"), "read text", ClipKindOption::image,
         "read text", QStringLiteral("/data/blobs/p.png")},
        {"image without blob or text", ClipKind::image, "", {}, {}, {}, ClipKindOption::image, "", {}},
        {"image with an unsafe blob name", ClipKind::image, "", {}, QStringLiteral("../x.png"), {},
         ClipKindOption::image, "", {}},
        {"files", ClipKind::file, "/a/one\n/a/two", {}, QStringLiteral("t.png"), {}, ClipKindOption::file,
         "/a/one\n/a/two", QStringLiteral("/a/one")},
        {"no files", ClipKind::file, "", {}, {}, {}, ClipKindOption::file, "", {}},
    };
    for (const Row& row : rows) {
        ClipItem clip = storedClip(row.text, row.kind);
        clip.meta = row.meta;
        clip.blobPath = row.blob;
        const ClipEntity entity(clip, QStringLiteral("Board"), row.recognized, blobs);
        EXPECT_EQ(entity.kind, row.option) << row.what;
        EXPECT_EQ(entity.text, row.entityText) << row.what;
        EXPECT_EQ(entity.file, row.file) << row.what;
        EXPECT_EQ(entity.id, clip.uuid) << row.what;
        EXPECT_EQ(entity.pinboard, QStringLiteral("Board")) << row.what;
    }
    EXPECT_EQ(ClipKindOptions::symbol(ClipKindOption::color), QStringLiteral("paintpalette"));
    EXPECT_EQ(ClipKindOptions::title(ClipKindOption::color), QStringLiteral("Color"));

    // The title keeps the first 120 characters (an emoji with its modifier is one), the text all of it.
    const QString longText = QString::fromUtf8("👍🏽").repeated(130);
    // One thumb with its skin tone is two code points and four UTF-16 units, so the title of 120
    // characters is 480 units long. Cutting by QString length would keep only 30 thumbs, or could
    // split one from its modifier.
    const ClipEntity entity(storedClip(longText), std::nullopt, std::nullopt, blobs);
    EXPECT_EQ(entity.title, QString::fromUtf8("👍🏽").repeated(120));
    EXPECT_EQ(entity.text, longText);
}

// Adds nothing to IntentTest; it gives these tests a suite name of their own.
class LibraryTest : public IntentTest {};

TEST_F(LibraryTest, HidesConcealedExcludedAndBlockedClips) {
    // The number passed to add sets the order: a higher one is newer and comes out first, which is
    // why beta precedes alpha in the suggestions at the end.
    const ClipItem a = add(QStringLiteral("alpha"), 1);
    const ClipItem b = add(QStringLiteral("beta"), 2);
    const ClipItem concealed = add(QStringLiteral("concealed"), 3, ClipKind::text, true);
    // Built by hand because the clip needs a source program. The row id is known only after
    // insertClip, so it is written back into the item.
    ClipItem excluded = storedClip(QStringLiteral("from the password manager"), ClipKind::text, 1'700'000'004);
    excluded.sourceBundleID = QStringLiteral("keepassxc.desktop");
    excluded.id = store().insertClip(excluded, false, false).id;
    const ClipItem secret = add(QStringLiteral("the SECRET"), 5);
    // This image has no text of its own. The blocked word is found only in the text saved by
    // saveOCR, so hiding has to look there as well as at the clip's text.
    ClipItem image = storedClip(QString(), ClipKind::image, 1'700'000'006);
    image.blobPath = image.uuid + QStringLiteral(".png");
    image.fingerprint = Fingerprint::data(image.uuid.toUtf8());
    image.id = store().insertClip(image, false, false).id;
    ASSERT_TRUE(store().saveOCR(image.id, QStringLiteral("SECRET in a picture"), std::nullopt, image.blobPath));

    const IntentLibrary library(store(), policy());
    EXPECT_TRUE(library.clip(a.uuid));
    for (const ClipItem& hidden : {concealed, excluded, secret, image})
        EXPECT_FALSE(library.clip(hidden.uuid)) << hidden.text.toStdString();
    EXPECT_FALSE(library.clip(QStringLiteral("no such uuid")));

    // Asked for by uuid: request order, twice when asked twice, hidden and unknown ones left out.
    const QList<ClipEntity> byID = EntityQueries::clips(
        library, {b.uuid, a.uuid, excluded.uuid, QStringLiteral("unknown"), b.uuid, concealed.uuid, image.uuid});
    EXPECT_EQ(texts(byID), QStringList({"beta", "alpha", "beta"}));
    EXPECT_EQ(texts(EntityQueries::suggestedClips(library)), QStringList({"beta", "alpha"}));
}

TEST_F(LibraryTest, SearchesStopAtTheirLimitAfterHiding) {
    // The ten blocked clips are newer than the thirty visible ones. If the limit were applied
    // before hiding, they would take up places and the result would come out short; the first hit
    // must be "word 29", the newest visible clip.
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("word %1").arg(i), i);
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("word SECRET %1").arg(i), 100 + i);
    const IntentLibrary library(store(), policy());
    const QList<ClipEntity> found = EntityQueries::matchingClips(library, QStringLiteral("word"));
    ASSERT_EQ(found.size(), EntityQueries::clipResultLimit);
    EXPECT_EQ(found.first().text, QStringLiteral("word 29"));
    // The terms are matched separately and inside words: "7" is found in 27, 17 and 7. "word
    // SECRET 7" matches as well but stays hidden.
    EXPECT_EQ(texts(EntityQueries::matchingClips(library, QStringLiteral("@text word 7"))),
              QStringList({"word 27", "word 17", "word 7"}));
}

TEST_F(LibraryTest, PinboardQueriesKeepTheStoreOrder) {
    const Pinboard first = *store().createPinboard(QStringLiteral("Recipes"), 0);
    const Pinboard second = *store().createPinboard(QStringLiteral("Work"), 1);
    const Pinboard third = *store().createPinboard(QStringLiteral("Überblick"), 2);
    // Asked for as third, unknown, first, but returned as first, third. Pinboards follow the
    // store's order, unlike clips asked for by uuid, which follow the request.
    EXPECT_EQ(EntityQueries::pinboards(store(), {third.uuid, QStringLiteral("x"), first.uuid}),
              (QList<PinboardEntity>{{first.uuid, first.name}, {third.uuid, third.name}}));
    // "ÜBER" has to find "Überblick", so case is ignored beyond the ASCII letters too.
    EXPECT_EQ(EntityQueries::matchingPinboards(store(), QStringLiteral("ÜBER")),
              (QList<PinboardEntity>{{third.uuid, third.name}}));
    EXPECT_EQ(EntityQueries::allPinboards(store()).size(), 3);
    const qint64 id = add(QStringLiteral("on a board"), 1).id;
    store().moveClips({id}, second.id);
    // The clip is fetched again after the move, because the entity takes its pinboard name from
    // the stored row.
    EXPECT_EQ(IntentLibrary(store(), policy()).entity(*store().fetchClip(id)).pinboard, QStringLiteral("Work"));
}

class ActionsTest : public IntentTest {};

TEST_F(ActionsTest, RecentItemsByKind) {
    add(QStringLiteral("plain"), 1);
    add(QStringLiteral("styled"), 2, ClipKind::richText);
    add(QStringLiteral("https://a.example"), 3, ClipKind::link);
    // A colour is stored as a text clip and told apart only by its meta value, so both the text
    // filter and the color filter below find it.
    ClipItem colour = storedClip(QStringLiteral("#00FF00"), ClipKind::text, 1'700'000'004);
    colour.meta = QStringLiteral("color");
    store().insertClip(colour, false, false);

    // Without arguments the action returns a single clip, the newest.
    EXPECT_EQ(texts(intents->getRecentClips()), QStringList{QStringLiteral("#00FF00")});
    // The text filter takes in rich text and colours but leaves out the link, although the count
    // of 50 has room for it.
    EXPECT_EQ(texts(intents->getRecentClips(50, ClipKindOption::text)),
              QStringList({"#00FF00", "styled", "plain"}));
    EXPECT_EQ(texts(intents->getRecentClips(50, ClipKindOption::link)), QStringList{"https://a.example"});
    EXPECT_EQ(texts(intents->getRecentClips(50, ClipKindOption::color)), QStringList{"#00FF00"});
    // The values just outside 1 to 50, and a negative one, are refused with a message instead of
    // being moved into the range.
    for (int count : {0, 51, -3})
        EXPECT_EQ(failureOf([&] { intents->getRecentClips(count); }), AppIntents::countOutOfRange) << count;
}

TEST_F(ActionsTest, SearchWithinAPinboard) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    add(QStringLiteral("apple pie"), 1);
    const qint64 pinned = add(QStringLiteral("apple tart"), 2).id;
    store().moveClips({pinned}, board.id);
    // A search without a pinboard covers the whole history, including clips that sit on one,
    // newest first.
    EXPECT_EQ(texts(intents->searchClips(QStringLiteral("apple"))), QStringList({"apple tart", "apple pie"}));
    EXPECT_EQ(texts(intents->searchClips(QStringLiteral("apple"), board.uuid)), QStringList{"apple tart"});
    EXPECT_EQ(texts(intents->searchClips(QStringLiteral("apple"), std::nullopt, 1)), QStringList{"apple tart"});
    // Once the board is deleted its uuid must lead to a failure. Falling back to a search of
    // everything would return clips the caller did not ask for.
    store().deletePinboard(board.id);
    EXPECT_EQ(failureOf([&] { intents->searchClips(QStringLiteral("apple"), board.uuid); }), AppIntents::pinboardGone);
}

TEST_F(ActionsTest, AddTextKeepsTwinsApartUnlessTheyAreVisibleAndAtHand) {
    EXPECT_EQ(failureOf([&] { intents->createTextClip(QStringLiteral(" \n\t ")); }), AppIntents::noText);
    // The bound is inclusive: 200'001 characters are refused here and 200'000 are stored a few
    // lines below.
    EXPECT_EQ(failureOf([&] { intents->createTextClip(QString(200'001, QLatin1Char('x'))); }), AppIntents::textTooLong);
    EXPECT_EQ(failureOf([&] { intents->createTextClip(QStringLiteral("x"), QStringLiteral("gone")); }),
              AppIntents::pinboardGone);
    EXPECT_EQ(intents->createTextClip(QString(200'000, QLatin1Char('y'))).text.size(), 200'000);

    // Text made only of white space is refused, but white space around real text is kept as it was
    // given.
    const ClipEntity added = intents->createTextClip(QStringLiteral("  padded"));
    EXPECT_EQ(added.text, QStringLiteral("  padded"));
    const ClipItem stored = *store().clipByUUID(added.id);
    EXPECT_EQ(stored.sourceAppName, QStringLiteral("Shortcuts"));
    EXPECT_EQ(stored.sourceBundleID, QStringLiteral("sorvanta"));
    EXPECT_FALSE(stored.meta);
    // A text that reads as a colour gets its meta value while it is added, so it shows up as a
    // colour without a further step.
    EXPECT_EQ(store().clipByUUID(intents->createTextClip(QStringLiteral("#A0B0C0")).id)->meta,
              QStringLiteral("color"));

    // Starting point for the counts below. Adding "twin" makes it one more, while refreshing and
    // moving that clip add nothing, hence before + 1. The hidden twin, the visible clip made
    // beside it and the twin for the second pinboard bring it to before + 4.
    const int before = store().totalClipCount();
    // A visible twin in the history is refreshed, not repeated.
    const ClipItem twin = add(QStringLiteral("twin"), -100);
    EXPECT_EQ(intents->createTextClip(QStringLiteral("twin")).id, twin.uuid);
    // ...and moved into the chosen pinboard.
    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    const ClipEntity moved = intents->createTextClip(QStringLiteral("twin"), board.uuid);
    EXPECT_EQ(moved.id, twin.uuid);
    EXPECT_EQ(moved.pinboard, QStringLiteral("Board"));
    EXPECT_EQ(store().totalClipCount(), before + 1);

    // Concealed, excluded or in another pinboard: a separate clip beside it.
    add(QStringLiteral("hidden twin"), -50, ClipKind::text, true);
    // Only checks that some id came back; that a separate clip was stored shows in the total at
    // the end.
    EXPECT_NE(intents->createTextClip(QStringLiteral("hidden twin")).id, QString());
    const Pinboard other = *store().createPinboard(QStringLiteral("Other"), 1);
    // The existing twin sits on "Board" by now, so a request for "Other" must yield a clip with a
    // different id.
    EXPECT_NE(intents->createTextClip(QStringLiteral("twin"), other.uuid).id, twin.uuid);
    EXPECT_EQ(store().totalClipCount(), before + 4);
}

TEST_F(ActionsTest, FailedSaveIsReportedAndAMovedClipStaysStored) {
    raw().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON clip BEGIN SELECT RAISE(ABORT, 'full'); END"));
    EXPECT_EQ(failureOf([&] { intents->createTextClip(QStringLiteral("lost")); }), AppIntents::couldNotSave);
    raw().exec(QStringLiteral("DROP TRIGGER refuse"));

    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    const ClipItem clip = add(QStringLiteral("to move"), 1);
    // Now updates are refused while inserts still work. createTextClip can therefore store its
    // clip and fails only at the second step, the move to the pinboard.
    raw().exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON clip BEGIN SELECT RAISE(ABORT, 'read only'); END"));
    EXPECT_EQ(failureOf([&] { intents->addToPinboard(clip.uuid, board.uuid); }), AppIntents::couldNotMove);
    // Adding to a pinboard that refuses the move is a failure, and the new clip stays in the history.
    EXPECT_EQ(failureOf([&] { intents->createTextClip(QStringLiteral("kept"), board.uuid); }),
              AppIntents::couldNotMove);
    const QList<ClipItem> all = store().fetchAllClips(false);
    // Looks for the clip by its text, since the failed call returned no entity with an id. An
    // empty pinboardID shows that it was stored but not moved.
    EXPECT_TRUE(std::any_of(all.cbegin(), all.cend(), [](const ClipItem& c) {
        return c.text == QLatin1String("kept") && !c.pinboardID;
    }));
}

TEST_F(ActionsTest, ItemActionsRefuseWhatIsGoneOrHidden) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Board"), 0);
    const ClipItem visible = add(QStringLiteral("visible"), 1);
    const ClipItem concealed = add(QStringLiteral("concealed"), 2, ClipKind::text, true);
    const ClipItem secret = add(QStringLiteral("SECRET"), 3);

    EXPECT_EQ(intents->addToPinboard(visible.uuid, board.uuid).pinboard, QStringLiteral("Board"));
    // Concealed, blocked and unknown ids all get the same answer, so a caller can't learn from the
    // message that a hidden clip exists.
    for (const QString& id : {concealed.uuid, secret.uuid, QStringLiteral("unknown")}) {
        EXPECT_EQ(failureOf([&] { intents->addToPinboard(id, board.uuid); }), AppIntents::clipGone);
        EXPECT_EQ(failureOf([&] { intents->copyClip(id); }), AppIntents::clipGone);
    }
    EXPECT_EQ(failureOf([&] { intents->addToPinboard(concealed.uuid, QStringLiteral("gone")); }),
              AppIntents::clipGone)
        << "a vanished clip is reported before a vanished pinboard";
    EXPECT_EQ(failureOf([&] { intents->addToPinboard(visible.uuid, QStringLiteral("gone")); }),
              AppIntents::pinboardGone);

    intents->copyClip(visible.uuid, true);
    intents->startPasteStack({secret.uuid, visible.uuid, concealed.uuid, QStringLiteral("unknown")});
    intents->startPasteStack();
    intents->endPasteStack();
    intents->openPanel();
    // Only accepted requests appear, so the refused copyClip calls above left no trace. Ids are
    // filtered before they reach the host: four were given for the first stack and one arrives. A
    // stack without items is still started.
    EXPECT_EQ(host.calls, QStringList({"copy visible plain", "stack [visible]", "stack []", "end stack", "panel"}));
}

// Each request is measured before anything is looked up, stored or counted to its end.
TEST_F(ActionsTest, RequestsOverTheirBoundsAreRefusedFirst) {
    const ClipItem first = add(QStringLiteral("first"), 1);
    const ClipItem second = add(QStringLiteral("second"), 2);
    // Starts with the two stored clips and fills up with ids that match nothing, so ids(999) ends
    // in "unknown-998". The host gets just the two real ones, which shows that the limit counts
    // the ids named in the request and not the clips found.
    const auto ids = [&](int count) {
        QStringList list{first.uuid, second.uuid};
        while (list.size() < count)
            list << QStringLiteral("unknown-%1").arg(list.size());
        return list;
    };
    struct Case {
        const char* what;
        std::function<void()> request;
        std::optional<QString> failure;
        QStringList calls;
    };
    // The cases hold callables, so each large string is built when its request runs and they don't
    // all sit in memory at once. An "e" with 30 million combining marks is one character to a
    // reader, so a bound that counted only such characters would let it through.
    const std::vector<Case> cases = {
        {"a paste stack of one id under the limit", [&] { intents->startPasteStack(ids(999)); }, std::nullopt,
         {"stack [first,second]"}},
        {"a paste stack of as many ids as one request may name", [&] { intents->startPasteStack(ids(1'000)); },
         std::nullopt, {"stack [first,second]"}},
        {"one id over", [&] { intents->startPasteStack(ids(1'001)); }, AppIntents::tooManyItems, {}},
        {"100,000 ids", [&] { intents->startPasteStack(ids(100'000)); }, AppIntents::tooManyItems, {}},
        {"a 30 MB text", [&] { intents->createTextClip(QString(30'000'000, u'x')); }, AppIntents::textTooLong, {}},
        {"a 30 MB text of one character and its marks",
         [&] { intents->createTextClip(QStringLiteral("e") + QString(30'000'000, QChar(0x301))); },
         AppIntents::textTooLong, {}},
        {"a 30 MB search", [&] { intents->searchClips(QString(30'000'000, u'x')); }, AppIntents::textTooLong, {}},
        {"pinboards matching a 30 MB text", [&] { intents->pinboards(QString(30'000'000, u'x')); },
         AppIntents::textTooLong, {}},
    };
    const int clips = store().totalClipCount();
    for (const Case& c : cases) {
        // Cleared for each case, otherwise the stack started by an earlier row would be taken for
        // a call made by a refused one.
        host.calls.clear();
        EXPECT_EQ(failureOf(c.request), c.failure) << c.what;
        EXPECT_EQ(host.calls, c.calls) << c.what;
    }
    // None of the refused texts may have been stored on the way to its failure.
    EXPECT_EQ(store().totalClipCount(), clips);
}

TEST_F(ActionsTest, CaptureActions) {
    // The returned value tells whether capture is paused afterwards, and each call builds on the
    // one before: pausing twice stays true, toggling gives false, the default toggles back to
    // true, and resuming gives false.
    EXPECT_TRUE(intents->setCapture(CaptureAction::pause));
    EXPECT_TRUE(intents->setCapture(CaptureAction::pause));
    EXPECT_FALSE(intents->setCapture(CaptureAction::toggle));
    EXPECT_TRUE(intents->setCapture());
    EXPECT_FALSE(intents->setCapture(CaptureAction::resume));
    // Raw values are matched with their exact case, so a capital letter is enough to make one
    // unknown.
    EXPECT_EQ(CaptureActions::fromRawValue(QStringLiteral("Pause")), std::nullopt);
}

} // namespace
