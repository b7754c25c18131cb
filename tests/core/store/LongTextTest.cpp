// Long texts stay out of the trigram index and are searched by reading them; their beginnings feed previews.
#include "StoreTestSupport.h"

#include "core/store/LongTexts.h"

#include <QStringList>

namespace {

// Counted in UTF-8 bytes, for text and title separately. A value of exactly this size is still
// indexed; one byte more makes the clip long.
constexpr int limit = LongTexts::indexLimitBytes;

// Digits and spaces: no word of the tests occurs in it by chance.
QString filler(int bytes) {
    // Every tenth character is a space, so filler(12) is "012345678 01". All of it is ASCII, which
    // makes the character count of the string equal to its bytes.
    QString out;
    out.reserve(bytes);
    for (int i = 0; out.size() < bytes; ++i)
        out += i % 10 == 9 ? QChar(u' ') : QChar(char16_t(u'0' + i % 10));
    return out;
}

// `bytes` UTF-8 bytes in all: filler around `word` at the given fraction of the way in.
QString textWith(const QString& word, int bytes, double at = 1.0) {
    // The 2 stands for the spaces around the word. For "walrus" in 100 bytes, 100 - 6 - 2 = 92
    // bytes of filler remain: 46 on each side at 0.5, all of it in front at 1.0. The word is
    // measured in UTF-8, so "WÅLRUS" takes 7 bytes. The total must leave room for the word and
    // both spaces.
    const int rest = bytes - int(word.toUtf8().size()) - 2;
    const int before = int(rest * at);
    return filler(before) + u' ' + word + u' ' + filler(rest - before);
}

SearchQuery words(const QString& terms) {
    SearchQuery query;
    query.terms = terms;
    return query;
}

// Searches through the store, which covers indexed and long texts alike. The ids are sorted so
// that tests can compare them without regard to the order of the results; at most 100 clips are
// asked for.
QList<qint64> found(Database& db, const QString& terms) {
    QList<qint64> ids;
    for (const ClipItem& clip : db.fetchClips(std::nullopt, words(terms), 100))
        ids.append(clip.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The rows the index holds a word for, read from the index alone: a row left behind by an edit or a deletion
// shows up here.
QList<qint64> indexed(RawDatabase& raw, const QString& word) {
    // The quotes make the word one phrase, which a trigram index matches anywhere inside a longer
    // word: "seal" also finds "sealion". A word under three characters would find nothing. The
    // word goes into the SQL unescaped, so it must hold no quotes.
    QList<qint64> ids;
    for (const QString& row :
         raw.rows(QStringLiteral("SELECT rowid FROM clipFTS WHERE clipFTS MATCH '\"%1\"' ORDER BY rowid").arg(word)))
        ids.append(row.toLongLong());
    return ids;
}

bool isLong(RawDatabase& raw, qint64 id) {
    return raw.count(QStringLiteral("SELECT COUNT(*) FROM clipLongText WHERE clipID = %1").arg(id)) == 1;
}

bool inIndex(RawDatabase& raw, qint64 id) {
    // FTS5 keeps one docsize row for each row it has indexed, so this tells whether the clip is in
    // the index without searching for a word.
    return raw.count(QStringLiteral("SELECT COUNT(*) FROM clipFTS_docsize WHERE id = %1").arg(id)) == 1;
}

using LongTextTest = StoreTest;

} // namespace

// Each clip must be in exactly one place, the index or the long-text table, and a search must not
// show which. Every case deletes its clip at the end, so the next one starts with an empty store
// and expects a single id.
TEST_F(LongTextTest, AWordIsFoundWhetherItsTextIsIndexedOrRead) {
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> title;
        bool isLong;
    };
    // Two bytes in UTF-8 but one character. Repeated limit / 2 times it fills the limit to within
    // a byte, and the 12 bytes of " walrus 0123" push the text past it, while its characters
    // number only about half the limit.
    const QString e = QStringLiteral("é");
    const std::vector<Case> cases = {
        {"one byte under the limit", textWith("walrus", limit - 1), std::nullopt, false},
        {"at the limit", textWith("walrus", limit, 0.0), std::nullopt, false},
        {"one byte past it", textWith("walrus", limit + 1), std::nullopt, true},
        {"one byte past it, the word first", textWith("walrus", limit + 1, 0.0), std::nullopt, true},
        {"four times the limit, the word halfway", textWith("walrus", 4 * limit, 0.5), std::nullopt, true},
        {"past it in bytes, under it in characters", e.repeated(limit / 2) + " walrus 0123", std::nullopt, true},
        {"upper case in a long text", textWith("WALRUS", 2 * limit), std::nullopt, true},
        {"upper case beyond ASCII", textWith("WÅLRUS", 2 * limit), std::nullopt, true},
        {"the word in a long title", "short text 0123", textWith("walrus", limit + 1), true},
        {"the word in a short title of a long text", filler(limit + 1), QStringLiteral("walrus"), true},
        {"the word in a short title", "short text 0123", QStringLiteral("walrus"), false},
    };
    Database& db = store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipItem clip = textClip(c.text);
        clip.title = c.title;
        const qint64 id = db.insertClip(clip, false, false).id;
        ASSERT_GT(id, 0);
        EXPECT_EQ(isLong(raw(), id), c.isLong);
        EXPECT_EQ(inIndex(raw(), id), !c.isLong);

        // The lower-case form is searched first and the upper-case form after it. "Å" needs case
        // folding beyond ASCII, which SQLite's built-in LIKE does not do.
        const QString word = c.text.contains("WÅLRUS") ? "wålrus" : "walrus";
        EXPECT_EQ(found(db, word), QList<qint64>{id});
        EXPECT_EQ(found(db, word.toUpper()), QList<qint64>{id});
        EXPECT_EQ(found(db, word.left(4)), QList<qint64>{id}) << "a part of the word";
        // Each case has "012" somewhere in its text. Where "walrus" stands only in the title, this
        // also checks that the words of one search may be spread over text and title.
        EXPECT_EQ(found(db, word + " 012"), QList<qint64>{id}) << "with a second word";
        EXPECT_TRUE(found(db, word + "x").isEmpty());
        EXPECT_TRUE(found(db, word + " otter").isEmpty()) << "every word must be there";
        EXPECT_EQ(db.deleteClips({id}).size(), 0);
    }
    // Reached after every case has deleted its clip, so a row left in either place by any of them
    // shows up here.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipLongText"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS_docsize"), 0);
}

// One clip goes through all the steps, and after each of them every animal is searched, so a word
// that an earlier step left behind is caught as an unexpected match.
TEST_F(LongTextTest, EditsAndDeletionsLeaveNoStaleMatch) {
    struct Step {
        const char* name;
        QString text;
        std::optional<QString> title;
    };
    // Each step edits the clip from the one before: across the limit both ways, and within each side.
    const std::vector<Step> steps = {
        {"short", textWith("narwhal", 200), std::nullopt},
        {"short to long", textWith("beluga", 3 * limit), std::nullopt},
        {"long to long", textWith("orca", 2 * limit, 0.3), std::nullopt},
        {"long to short", textWith("dugong", 100), std::nullopt},
        {"short text, long title", "plain", textWith("manatee", limit + 40)},
        {"long title to short title", "plain", QStringLiteral("porpoise")},
        {"short to short", textWith("seal", 300), QStringLiteral("sealion")},
    };
    const QStringList animals = {"narwhal", "beluga", "orca", "dugong", "manatee", "porpoise", "seal"};
    Database& db = store();
    // This clip is never edited. It shares four of the animals with the steps, so it shows when
    // removing the edited clip's old words takes away those of another row.
    const qint64 other = db.insertClip(textClip("a narwhal, a beluga, an orca and a seal"), false, false).id;
    const qint64 id = db.insertClip(textClip("first"), false, false).id;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(db.editClipContent(id, step.text, step.title, std::nullopt, std::nullopt, false, std::nullopt),
                  Database::RowEdit::changed);
        const QString words = step.text + u' ' + step.title.value_or(QString());
        // Text and title are measured one by one and not added up: either of them past the limit
        // makes the whole clip long, even when the other is as short as "plain".
        const bool stepIsLong = step.text.toUtf8().size() > limit || step.title.value_or("").toUtf8().size() > limit;
        EXPECT_EQ(isLong(raw(), id), stepIsLong);
        EXPECT_EQ(inIndex(raw(), id), !stepIsLong);
        for (const QString& animal : animals) {
            const bool here = words.contains(animal);
            // The three animals that the untouched clip's text does not name.
            const bool inOther = animal != "dugong" && animal != "manatee" && animal != "porpoise";
            QList<qint64> expected;
            if (inOther)
                expected.append(other);
            if (here)
                expected.append(id);
            // The untouched clip was inserted first and has the lower id, so the expected list is
            // in the sorted order that found returns. After "short to long", for example, "beluga"
            // gives both clips here, but the index holds only the untouched one for it.
            EXPECT_EQ(found(db, animal), expected) << animal.toStdString();
            // The index itself holds the clip only for the words of a short text.
            EXPECT_EQ(indexed(raw(), animal).contains(id), here && !stepIsLong) << animal.toStdString();
        }
    }

    // A long clip deleted one way and another goes from both places.
    const qint64 longOne = db.insertClip(textClip(textWith("orca", 2 * limit)), false, false).id;
    // A new title alone turns the short clip into a long one, so its old words must leave the
    // index. The id stands in for success, and 0 makes the assertion below fail.
    const qint64 longTitled = db.editClipTitle(id, textWith("beluga", limit + 1)) == Database::RowEdit::changed ? id : 0;
    ASSERT_EQ(longTitled, id);
    ASSERT_TRUE(isLong(raw(), longOne) && isLong(raw(), longTitled));
    db.deleteClips({longOne});
    // Takes the two clips that remain, the untouched one and the one with the long title, so
    // indexed and long rows go in the same deletion.
    db.deleteHistoryRecords(std::nullopt);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clip"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipLongText"), 0);
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipFTS_docsize"), 0);
    // FTS5 keeps its words apart from the docsize rows, so an empty docsize table alone does not
    // prove that no word was left behind.
    for (const QString& animal : animals)
        EXPECT_TRUE(indexed(raw(), animal).isEmpty()) << animal.toStdString();
}

TEST_F(LongTextTest, PreviewsComeFromTheStoredBeginning) {
    struct Case {
        const char* name;
        QString text;
        ClipKind kind;
        // The length passed to the snapshot, counted in characters and not in bytes.
        int previewLimit;
        int previewCharacters; // of the text the snapshot gives
        int fullCount;         // 0: not cut
    };
    // With limit / 2 + 10 of these the text is just past the limit in bytes and so is long, yet in
    // characters it still fits a preview of LongTexts::prefixCharacters and must not be marked as
    // cut.
    const QString e = QStringLiteral("é");
    const std::vector<Case> cases = {
        {"short, not cut", filler(100), ClipKind::text, 50, 50, 100},
        {"short, within the preview", filler(100), ClipKind::text, 8192, 100, 0},
        {"long, cut", filler(3 * limit), ClipKind::text, 8192, 8192, 3 * limit},
        {"long rich text, cut", filler(3 * limit), ClipKind::richText, 8192, 8192, 3 * limit},
        {"long in bytes, within the preview in characters", e.repeated(limit / 2 + 10), ClipKind::text,
         LongTexts::prefixCharacters, limit / 2 + 10, 0},
        {"long in bytes, cut in characters", e.repeated(limit / 2 + 10), ClipKind::text, 100, 100, limit / 2 + 10},
        {"a preview longer than the stored beginning", filler(3 * limit), ClipKind::text,
         LongTexts::prefixCharacters + 100, LongTexts::prefixCharacters + 100, 3 * limit},
        {"a long list of files is never cut", "file:///" + filler(2 * limit), ClipKind::file, 100, 2 * limit + 8, 0},
    };
    Database& db = store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipItem clip = textClip(c.text);
        clip.kind = c.kind;
        const qint64 id = db.insertClip(clip, false, false).id;
        const auto snapshot = db.fetchPanelSnapshot(std::nullopt, SearchQuery{}, std::nullopt, std::nullopt,
                                                    c.previewLimit);
        ASSERT_FALSE(snapshot.clips.isEmpty());
        // The store holds only this case's clip, since each case deletes its own, so the first
        // card must be the one just inserted.
        const ClipItem& card = snapshot.clips.first();
        ASSERT_EQ(card.id, id);
        EXPECT_EQ(card.text, c.text.left(c.previewCharacters));
        EXPECT_EQ(card.isTextTruncated, c.fullCount != 0);
        // An uncut card has no full count at all, which value_or turns into the 0 of the table.
        EXPECT_EQ(card.fullCharacterCount.value_or(0), c.fullCount);
        EXPECT_EQ(db.fetchClip(id)->text, c.text) << "the clip itself is whole";
        db.deleteClips({id});
    }
}

TEST_F(LongTextTest, AStoreIndexedInFullIsLaidOutOnceWhenOpened) {
    Database& db = store();
    const qint64 shortID = db.insertClip(textClip("a short walrus"), false, false).id;
    const qint64 longID = db.insertClip(textClip(textWith("walrus", 2 * limit, 0.5)), false, false).id;
    // The layout before long texts: every row indexed in full by the plain triggers, no long-text table.
    raw().exec(R"SQL(
DROP TRIGGER clipLongText_ai; DROP TRIGGER clipLongText_ad; DROP TRIGGER clipLongText_au;
DROP TRIGGER __clipFTS_ai; DROP TRIGGER __clipFTS_ad; DROP TRIGGER __clipFTS_au;
DROP TABLE clipLongText;
CREATE TRIGGER __clipFTS_ai AFTER INSERT ON clip
BEGIN
    INSERT INTO clipFTS(rowid, text, title) VALUES (new.id, new.text, new.title);
END;
CREATE TRIGGER __clipFTS_ad AFTER DELETE ON clip
BEGIN
    INSERT INTO clipFTS(clipFTS, rowid, text, title) VALUES ('delete', old.id, old.text, old.title);
END;
CREATE TRIGGER __clipFTS_au AFTER UPDATE OF id, text, title ON clip
WHEN old.id IS NOT new.id OR old.text IS NOT new.text OR old.title IS NOT new.title
BEGIN
    INSERT INTO clipFTS(clipFTS, rowid, text, title) VALUES ('delete', old.id, old.text, old.title);
    INSERT INTO clipFTS(rowid, text, title) VALUES (new.id, new.text, new.title);
END;
INSERT INTO clipFTS(clipFTS) VALUES ('rebuild');
)SQL");
    // Makes sure the older layout is really in place: with the long text missing from the index
    // already, the checks after the reopening would prove nothing.
    ASSERT_EQ(indexed(raw(), "walrus"), (QList<qint64>{shortID, longID}));

    reopen();
    ASSERT_TRUE(store().isReady()) << store().lastWriteFailure().value_or("").toStdString();
    EXPECT_TRUE(isLong(raw(), longID));
    EXPECT_FALSE(isLong(raw(), shortID));
    EXPECT_EQ(indexed(raw(), "walrus"), QList<qint64>{shortID}) << "the long text left the index";
    // Both are still found, the short text through the index and the long one by being read.
    EXPECT_EQ(found(store(), "walrus"), (QList<qint64>{shortID, longID}));

    // Laid out, the store is left as it is on the next opening.
    raw().exec("UPDATE clipLongText SET textPrefix = 'kept'");
    // The marker does not match the real beginning of the text, so laying out the clip again would
    // overwrite it. Its survival shows that the work was not repeated.
    reopen();
    EXPECT_EQ(raw().value("SELECT textPrefix FROM clipLongText"), "kept");

    // Deleting the long clip afterwards touches the index no more.
    store().deleteClips({longID});
    // The short clip must still be found: taking out words that the index no longer held for the
    // long clip could damage the entries of "walrus" they share.
    EXPECT_EQ(found(store(), "walrus"), QList<qint64>{shortID});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipLongText"), 0);
}

TEST_F(LongTextTest, WithoutFullTextLongTextsStillKeepTheirBeginnings) {
    // The switch has to be on while store() opens the database and is turned off straight after,
    // so that it does not reach later tests in this process.
    DatabaseTestAccess::simulateMissingFullText(true);
    Database& db = store();
    DatabaseTestAccess::simulateMissingFullText(false);
    ASSERT_TRUE(db.isReady());
    ASSERT_FALSE(db.ftsAvailable());
    const qint64 id = db.insertClip(textClip(textWith("walrus", 2 * limit)), false, false).id;
    EXPECT_TRUE(isLong(raw(), id));
    // There is no index to ask, so this match comes from reading the text.
    EXPECT_EQ(found(db, "walrus"), QList<qint64>{id});
    const auto snapshot = db.fetchPanelSnapshot(std::nullopt, SearchQuery{}, std::nullopt, std::nullopt, 100);
    // value(0) gives a default clip when the list is empty, so a missing card fails the comparison
    // instead of reading past the end. The text is all ASCII, so its 2 * limit bytes are as many
    // characters.
    EXPECT_EQ(snapshot.clips.value(0).fullCharacterCount, 2 * limit);
    db.deleteClips({id});
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM clipLongText"), 0);
}
