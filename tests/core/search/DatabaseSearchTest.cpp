/*
 * Searches small clip stores with known contents and compares the ids found with those expected.
 * SearchFixture fills the store before each of its tests; several tests fill a second store that
 * lacks the full-text index and require the right answers from both ways of searching. Words go in
 * directly through words(), or as typed text through SearchParser::parse, and reach fetchClips as
 * a SearchQuery. A message handler counts failed fetches, which tells a search that found nothing
 * from one that broke; the tests share that count, so SetUp resets it.
 */
#include "core/DateFormat.h"
#include "core/search/SearchParser.h"
#include "core/search/SearchStatement.h"
#include "core/store/StoreTestSupport.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr double t0 = 1'710'000'000; // 2024-03-09 16:00 UTC

// Counts the store's "fetch failed" warnings, so a test sees statements that did not prepare.
std::atomic<int> fetchFailures{0};
QtMessageHandler previousHandler = nullptr;
// Messages are passed on to the handler that was there before, so counting hides no output. The
// null check also covers a message that arrives before the installing lambda has stored that
// handler.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("Sorvanta fetch failed")))
        ++fetchFailures;
    if (previousHandler)
        previousHandler(type, context, message);
}
// The variable exists for its initializer, which installs the handler during static
// initialization, before a test runs. The counter and previousHandler start from constants, so
// they are ready by then and are not overwritten afterwards.
const bool handlerInstalled = [] {
    previousHandler = qInstallMessageHandler(countingHandler);
    return true;
}();

// The tests fill this by position, so the order of the fields matters: a clip with only a title
// must still give std::nullopt for pinboard and meta.
struct SampleClip {
    QString text;
    ClipKind kind = ClipKind::text;
    std::optional<QString> bundle;
    std::optional<QString> app;
    double age = 0; // seconds before t0
    std::optional<qint64> pinboard;
    std::optional<QString> meta;
    std::optional<QString> title;
};

// A negative age gives a clip newer than t0. Images get a fingerprint from text and age, since
// their text may be empty: the fixture's image, with no text and age 100, hashes "image:100". The
// random blob name keeps two images from sharing a file.
ClipItem makeClip(const SampleClip& s) {
    ClipItem clip = textClip(s.text, t0 - s.age);
    clip.kind = s.kind;
    clip.sourceBundleID = s.bundle;
    clip.sourceAppName = s.app;
    clip.pinboardID = s.pinboard;
    clip.meta = s.meta;
    clip.title = s.title;
    if (s.kind == ClipKind::image) {
        clip.fingerprint = Fingerprint::text(QStringLiteral("image:") + s.text + QString::number(s.age));
        clip.blobPath = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
    }
    return clip;
}

// Keeps the order of the clips, so ordering tests can compare the result as it is; tests that care
// only about which clips were found pass it through sorted.
QList<qint64> ids(const QList<ClipItem>& clips) {
    QList<qint64> out;
    for (const auto& c : clips)
        out.append(c.id);
    return out;
}

QList<qint64> sorted(QList<qint64> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Bypasses the parser, so characters such as @ reach the search terms unchanged.
SearchQuery words(const QString& terms) {
    SearchQuery q;
    q.terms = terms;
    return q;
}

// A small history that exercises every filter and every character the statement must escape.
class SearchFixture : public StoreTest {
protected:
    struct Ids {
        qint64 percent, underscore, plainAb, quoted, backslash, operators, studio, studioBundle, color, image, link,
            rich, remote, old, concealed, pinnedA, pinnedB, onBoard;
    } id{};
    qint64 work = 0, other = 0;

    // Each sample must be new to the store: a clip that is not inserted, for instance as a
    // duplicate, is reported here by its text and not later as a puzzling search result.
    qint64 add(Database& db, const SampleClip& s, bool concealed = false) {
        const InsertResult r = db.insertClip(makeClip(s), false, concealed);
        EXPECT_TRUE(r.inserted) << s.text.toStdString();
        return r.id;
    }

    // Fills `db` with the fixture; returns the ids (the same in every store filled this way).
    Ids fill(Database& db, qint64& workBoard, qint64& otherBoard) {
        workBoard = db.createPinboard(QStringLiteral("Work Stuff"), 0)->id;
        // The name holds both LIKE wildcards. Taken literally, "0%" is found in it and "0_" is
        // not; an unescaped "_" would match the percent sign and find the board for both.
        otherBoard = db.createPinboard(QStringLiteral("100%_done"), 1)->id;
        // Ids follow the order of insertion, so two stores agree only if both were empty and take
        // these clips in the same sequence. New samples go after the existing ones or in both
        // stores alike.
        Ids i{};
        i.percent = add(db, {"100% pure", ClipKind::text, "org.a", "Alpha", 10});
        i.underscore = add(db, {"a_b and more", ClipKind::text, "org.a", "Alpha", 20});
        // Guards two cases: "a_b" would find "axb" if the underscore were a wildcard, and the
        // short word "ab" is found inside "aab".
        i.plainAb = add(db, {"axb and aab", ClipKind::text, "org.a", "Alpha", 30});
        i.quoted = add(db, {"say \"quoted\" twice", ClipKind::text, std::nullopt, std::nullopt, 40});
        i.backslash = add(db, {"C:\\path\\file", ClipKind::text, std::nullopt, std::nullopt, 50});
        i.operators = add(db, {"NEAR(x y) col:val *star* ^caret", ClipKind::text, std::nullopt, std::nullopt, 60});
        // One clip has the name with blanks as its application, the next has it with underscores
        // as its bundle id. A single @app:Visual_Studio_Code must find both.
        i.studio = add(db, {"studio note", ClipKind::text, "code", "Visual Studio Code", 70});
        i.studioBundle = add(db, {"bundle note", ClipKind::text, "Visual_Studio_Code", "Code", 80});
        i.color = add(db, {"#ff8800", ClipKind::text, "org.a", "Alpha", 90, std::nullopt, "color"});
        i.image = add(db, {"", ClipKind::image, "org.gimp", "GIMP", 100});
        i.link = add(db, {"https://example.com/receipt", ClipKind::link, "org.mozilla.firefox", "Firefox", 110,
                          std::nullopt, std::nullopt, "Example Receipt"});
        i.rich = add(db, {"rich receipt body", ClipKind::richText, "org.libreoffice", "Writer", 120});
        i.remote = add(db, {"from elsewhere", ClipKind::text, "org.a", "Alpha", 130});
        // Forty days before t0 is 29 January 2024, which puts this clip alone in the month that
        // the date filters ask for.
        i.old = add(db, {"ancient receipt", ClipKind::text, "org.a", "Alpha", 40 * 86400});
        i.concealed = add(db, {"secret receipt", ClipKind::text, "org.keepass", "KeePass", 140}, true);
        i.pinnedA = add(db, {"board first", ClipKind::text, "org.a", "Alpha", 150, workBoard});
        i.pinnedB = add(db, {"board second", ClipKind::text, "org.a", "Alpha", 5, workBoard});
        i.onBoard = add(db, {"board loose", ClipKind::text, "org.b", "Beta", 1, otherBoard});
        db.setClipPinOrder(i.pinnedA, 1);
        db.setClipPinOrder(i.pinnedB, 0);
        // The image has no text of its own, so a word can find it only through this recognised
        // text. It repeats "42%" and "a_b" to test escaping there too.
        EXPECT_TRUE(db.saveOCR(i.image, QStringLiteral("Receipt total 42% a_b"), std::nullopt, std::nullopt));
        return i;
    }

    void SetUp() override {
        StoreTest::SetUp();
        id = fill(store(), work, other);
        raw().exec(QStringLiteral("UPDATE clip SET origin = 'remote' WHERE id = %1").arg(id.remote));
        // A clip without an origin must not be taken for a remote one: @device:remote expects only
        // the clip marked above.
        raw().exec(QStringLiteral("UPDATE clip SET origin = NULL WHERE id = %1").arg(id.old));
        fetchFailures = 0;
    }

    QList<qint64> search(const SearchQuery& q, std::optional<qint64> board = std::nullopt, int limit = 100,
                         std::optional<ClipAccessFilter> access = std::nullopt) {
        return ids(store().fetchClips(board, q, limit, access));
    }
};

TEST_F(SearchFixture, TrigramAndLikePathsFindTheSameClips) {
    ASSERT_TRUE(store().ftsAvailable());
    QTemporaryDir plainFolder;
    // The switch has to be on while the Database is constructed and off again right after, so that
    // stores opened later get their index. The two ASSERTs on ftsAvailable make sure that
    // different paths are really being compared.
    DatabaseTestAccess::simulateMissingFullText(true);
    Database plain(plainFolder.path() + QStringLiteral("/store"));
    DatabaseTestAccess::simulateMissingFullText(false);
    ASSERT_FALSE(plain.ftsAvailable());
    qint64 w = 0, o = 0;
    const Ids same = fill(plain, w, o);
    ASSERT_EQ(same.onBoard, id.onBoard);
    RawDatabase(plainFolder.path() + QStringLiteral("/store/sorvanta.sqlite"))
        .exec(QStringLiteral("UPDATE clip SET origin = 'remote' WHERE id = %1").arg(id.remote));

    // Words are joined by "and": "receipt 42%" finds only the image, and "board note" nothing,
    // because no clip has both. "Studio" leaves out the clip that has it just in its bundle id, so
    // plain words do not search there. Without an access filter the concealed clip is found as
    // well.
    const std::vector<std::pair<QString, QList<qint64>>> table = {
        {"receipt", {id.image, id.link, id.rich, id.old, id.concealed}},
        {"RECEIPT", {id.image, id.link, id.rich, id.old, id.concealed}},
        {"100%", {id.percent}},
        {"a_b", {id.underscore, id.image}},
        {"\"quoted\"", {id.quoted}},
        {"\\path\\", {id.backslash}},
        {"NEAR(x", {id.operators}},
        {"col:val", {id.operators}},
        {"*star*", {id.operators}},
        {"^caret", {id.operators}},
        {"Studio", {id.studio}},
        {"receipt 42%", {id.image}},
        {"board note", {}},
        {"%%%", {}},
        {"___", {}},
        {"\"\"\"", {}},
    };
    for (const auto& [word, expected] : table) {
        const auto viaTrigrams = sorted(search(words(word)));
        const auto viaLike = sorted(ids(plain.fetchClips(std::nullopt, words(word), 100)));
        EXPECT_EQ(viaTrigrams, sorted(expected)) << word.toStdString();
        EXPECT_EQ(viaLike, viaTrigrams) << word.toStdString();
    }
    // The rows that expect no clips could also pass on a statement that failed, so the failures
    // are checked separately.
    EXPECT_EQ(fetchFailures.load(), 0);
}

TEST_F(SearchFixture, ShortWordsSearchTextTitleAndRecognisedText) {
    // A word of fewer than three characters contains no trigram, so these searches cannot be
    // answered from the index and need LIKE with its wildcards escaped.
    const std::vector<std::pair<QString, QList<qint64>>> table = {
        {"ab", {id.plainAb}},             // "aab": LIKE, never the trigram index
        {"_", {id.underscore, id.image}}, // literal underscore, also in recognised text
        {"%", {id.percent, id.image}},    // literal percent
        {"Ex", {id.link}},                // text and title
        {"42", {id.image}},               // recognised text
        {"\\", {id.backslash}},
        {"\"", {id.quoted}},
    };
    for (const auto& [word, expected] : table)
        EXPECT_EQ(sorted(search(words(word))), sorted(expected)) << word.toStdString();
}

// Short words fold every character as the trigram index folds longer ones, with and without the index.
TEST_F(SearchFixture, ShortWordsFoldLikeLongOnes) {
    QTemporaryDir plainFolder;
    DatabaseTestAccess::simulateMissingFullText(true);
    Database plain(plainFolder.path() + QStringLiteral("/store"));
    DatabaseTestAccess::simulateMissingFullText(false);
    // Each list gets two ids, [0] from the fixture's store and [1] from the plain one, because the
    // loop below visits the stores in that order.
    QList<qint64> summer, shout, greek, upper;
    for (Database* db : {&store(), &plain}) {
        summer.append(add(*db, {QStringLiteral("été indien"), ClipKind::text, std::nullopt, std::nullopt, 1}));
        shout.append(add(*db, {QStringLiteral("ÉTÉ INDIEN"), ClipKind::text, std::nullopt, std::nullopt, 2}));
        greek.append(add(*db, {QStringLiteral("ΣΟΦΊΑ"), ClipKind::text, std::nullopt, std::nullopt, 3}));
        upper.append(add(*db, {QStringLiteral("x"), ClipKind::text, std::nullopt, std::nullopt, 4, std::nullopt,
                               std::nullopt, QStringLiteral("ÅNGSTRÖM")}));
    }
    // Case is folded but accents are kept: "ÉT" finds both spellings of the word, while "et" finds
    // neither.
    const std::vector<std::pair<QString, QList<qint64>>> table = {
        {"ÉT", {summer[0], shout[0]}},  {"ét", {summer[0], shout[0]}}, {"ÉTÉ", {summer[0], shout[0]}},
        {"été", {summer[0], shout[0]}}, {"σο", {greek[0]}},            {"ΣΟΦ", {greek[0]}},
        {"ån", {upper[0]}},             {"Ö", {upper[0]}},             {"et", {}},
    };
    // The fixture's own clips can match too, as "secret receipt" does for "et", so the results are
    // narrowed to the clips added here.
    const QList<qint64> mine = {summer[0], shout[0], greek[0], upper[0]};
    for (const auto& [word, expected] : table) {
        QList<qint64> found;
        for (qint64 id : sorted(search(words(word))))
            if (mine.contains(id))
                found.append(id);
        EXPECT_EQ(found, sorted(expected)) << word.toStdString();
        QList<qint64> inPlain;
        // The plain store was empty, so its ids are shifted against the fixture's. If the new
        // clips start at 1 there and at 19 here, plain id 3 becomes 3 - 1 + 19 = 21, the Greek
        // clip in both.
        for (qint64 found : sorted(ids(plain.fetchClips(std::nullopt, words(word), 100))))
            if (found >= summer[1])
                inPlain.append(found - summer[1] + summer[0]);
        EXPECT_EQ(inPlain, sorted(expected)) << "without the index: " << word.toStdString();
    }
}

// Whatever is typed or pasted, the store searches a bounded part of it.
TEST(SearchBounds, LongQueriesAreCutAndTheRestIgnored) {
    QStringList manyWords, manyApps;
    for (int i = 0; i < 16000; ++i)
        manyWords.append(QString::number(10000 + i));
    for (int i = 0; i < 12000; ++i)
        manyApps.append(QString::number(i));
    SearchQuery q;
    q.terms = manyWords.join(u' ');
    q.apps = manyApps;
    q.pinboards = {QString(5000, u'p'), QStringLiteral("p2")};
    const SearchQuery b = SearchStatement::bounded(q);
    // Here the number of words sets the limit, not the length: 64 words of five digits with 63
    // blanks make 383 characters, well below the 1024 allowed.
    EXPECT_EQ(b.terms, manyWords.mid(0, 64).join(u' '));
    EXPECT_EQ(b.apps, manyApps.mid(0, 64));
    EXPECT_EQ(b.pinboards, QStringList({QString(1024, u'p'), QStringLiteral("p2")}));

    q = {};
    q.terms = QString(100000, u'x');
    EXPECT_EQ(SearchStatement::bounded(q).terms, QString(1024, u'x'));
    // A cut never splits a character made of two UTF-16 units.
    q.terms = QString(1023, u'y') + QStringLiteral("😀");
    // The text has 1023 + 2 = 1025 units. Cutting at 1024 would keep half of the emoji, so the cut
    // moves back by one unit.
    EXPECT_EQ(SearchStatement::bounded(q).terms, QString(1023, u'y'));
    // Repeated words count once, and what is within bounds is left as it was.
    q.terms = QStringLiteral("a  b a\tc");
    EXPECT_EQ(SearchStatement::bounded(q).terms, "a b c");
}

// One time budget covers every plan of a search: out of time, the search ends with the rows read so far, and
// the plan it falls back to does not start over without a limit.
TEST_F(SearchFixture, OneTimeBudgetCoversEveryPlan) {
    // The filler is dated 2020, so it sorts after the fixture's clips. Each %1 in the statement
    // takes the same number, which keeps fingerprints and uuids distinct.
    for (int i = 0; i < 3000; ++i)
        raw().exec(QStringLiteral("INSERT INTO clip (kind, text, createdAt, fingerprint, uuid, origin) VALUES "
                                  "('text', 'board filler %1', '2020-01-01 00:00:00.000', 'bf%1', 'bu%1', 'local')")
                       .arg(i));
    // The words take different routes: "board" is long enough for trigrams, "oa" is not, and
    // "filler 29" mixes a long and a short one. The limit of 5000 exceeds the 3018 clips stored,
    // so only time can shorten a result.
    for (const QString& word : {QStringLiteral("board"), QStringLiteral("oa"), QStringLiteral("filler 29")}) {
        const QList<qint64> whole = search(words(word), std::nullopt, 5000);
        ASSERT_GT(whole.size(), 1) << word.toStdString();
        // The setter returns the old budget, which is put back straight after the one search so
        // that later searches are not cut as well.
        const int previous = DatabaseTestAccess::setSearchTimeBudget(0);
        const QList<qint64> cut = search(words(word), std::nullopt, 5000);
        DatabaseTestAccess::setSearchTimeBudget(previous);
        EXPECT_LT(cut.size(), whole.size()) << word.toStdString();
        // A search that ran out of time must give the beginning of the full result, in the same
        // order, and not some other selection of rows. An empty list is allowed.
        EXPECT_EQ(cut, whole.mid(0, cut.size())) << word.toStdString();
    }
    EXPECT_EQ(fetchFailures.load(), 0);
}

TEST_F(SearchFixture, FiltersCombine) {
    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone, and getGMT returns a shared one, hence the
    // clone. A fixed zone makes @today and month limits independent of the machine.
    std::unique_ptr<icu::Calendar> utc(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    auto parse = [&](const QString& text) { return SearchParser::parse(text, Date{t0 + 1}, *utc); };

    // Filters of one kind widen the result and different kinds narrow it: "@image @rich" finds
    // both clips, while "receipt @rich @image @app:gimp" keeps only the image, since the rich text
    // came from another application.
    const std::vector<std::pair<QString, QList<qint64>>> table = {
        {"@link", {id.link}},
        {"@image @rich", {id.image, id.rich}},
        {"@app:Visual_Studio_Code", {id.studio, id.studioBundle}},
        {"@app:firefox @app:gimp", {id.link, id.image}},
        {"@app:org_a", {}}, // "_" is matched literally: "org.a" does not contain "org_a"
        {"@pin:work", {id.pinnedA, id.pinnedB}},
        {"@pin:100%_", {id.onBoard}},
        {"@pin:0%", {id.onBoard}},
        {"@pin:0_", {}},
        {"@colour", {id.color}},
        {"@device:remote", {id.remote}},
        {"@device:local board", {id.pinnedA, id.pinnedB, id.onBoard}},
        {"@2024-01", {id.old}},
        {"receipt @today", {id.image, id.link, id.rich, id.concealed}},
        {"receipt @date:2024-01..2024-02", {id.old}},
        // Recognised image text counts only where images may be shown.
        {"total", {id.image}},
        {"total @text @link", {}},
        {"total @image", {id.image}},
        {"total @color", {}},
        {"receipt @link @Firefox", {id.link}},
        {"receipt @rich @image @app:gimp", {id.image}},
        {"receipt @rich @app:gimp @app:writer", {id.rich}},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(sorted(search(parse(text))), sorted(expected)) << text.toStdString();
    EXPECT_EQ(fetchFailures.load(), 0);
}

TEST_F(SearchFixture, OrderingAndLimit) {
    // History: newest first, pinboard clips included.
    const auto all = search({}, std::nullopt, 3);
    // Their ages are 1, 5 and 10 seconds; the two pinboard clips lead because of their age, not
    // their pins.
    EXPECT_EQ(all, (QList<qint64>{id.onBoard, id.pinnedB, id.percent}));
    // A pinboard: pinned clips by pin order, then the rest newest first.
    const qint64 loose = add(store(), {"board newest loose", ClipKind::text, "org.a", "Alpha", 0, work});
    // The loose clip has age 0 and is the newest on the board, yet comes last because it has no
    // pin order.
    EXPECT_EQ(search({}, work), (QList<qint64>{id.pinnedB, id.pinnedA, loose}));
    EXPECT_EQ(search(words("board"), other), (QList<qint64>{id.onBoard}));
}

TEST_F(SearchFixture, AccessFilter) {
    const SearchQuery receipt = words("receipt");
    // Four of the five clips with "receipt" have a source outside the excluded bundle, but only
    // three remain: the concealed clip drops out too, and the last check shows it does so even
    // with no bundle excluded.
    EXPECT_EQ(sorted(search(receipt, std::nullopt, 100, ClipAccessFilter{true, {"org.mozilla.firefox"}, std::nullopt})),
              sorted({id.image, id.rich, id.old}));
    EXPECT_EQ(sorted(search(words("quoted"), std::nullopt, 100, ClipAccessFilter{true, {"org.a"}, std::nullopt})),
              (QList<qint64>{id.quoted})); // no source application: stays in
    // An empty set of boards differs from std::nullopt: with it nothing is found. In the next
    // check the id 999, which belongs to no board here, adds nothing and causes no failure.
    EXPECT_TRUE(search({}, std::nullopt, 100, ClipAccessFilter{false, {}, QSet<qint64>{}}).isEmpty());
    EXPECT_EQ(sorted(search({}, std::nullopt, 100, ClipAccessFilter{false, {}, QSet<qint64>{other, 999}})),
              (QList<qint64>{id.onBoard}));
    EXPECT_EQ(search(receipt, std::nullopt, 100, ClipAccessFilter{true, {}, std::nullopt}).contains(id.concealed),
              false);
}

TEST_F(SearchFixture, PreviewCutsLongTexts) {
    // The limit passed below is 8 characters. Exactly 8 stay whole, 9 are cut to 8 with the full
    // count kept, and a file path of 21 is left alone because a shortened path would name another
    // file.
    const qint64 exact = add(store(), {"12345678", ClipKind::text, std::nullopt, std::nullopt, -10});
    const qint64 longer = add(store(), {"123456789", ClipKind::richText, std::nullopt, std::nullopt, -20});
    const qint64 file = add(store(), {"/tmp/a-long-file-name", ClipKind::file, std::nullopt, std::nullopt, -30});

    const auto snapshot = store().fetchPanelSnapshot(std::nullopt, {}, std::nullopt, std::nullopt, 8);
    // A missing clip is recorded as a failure and an empty one returned, so the checks that follow
    // still run.
    auto find = [&](qint64 wanted) {
        for (const auto& c : snapshot.clips)
            if (c.id == wanted)
                return c;
        ADD_FAILURE() << wanted;
        return ClipItem{};
    };
    EXPECT_EQ(find(exact).text, "12345678");
    EXPECT_FALSE(find(exact).isTextTruncated);
    EXPECT_EQ(find(longer).text, "12345678");
    EXPECT_TRUE(find(longer).isTextTruncated);
    EXPECT_EQ(find(longer).fullCharacterCount, 9);
    EXPECT_EQ(find(file).text, "/tmp/a-long-file-name");
    EXPECT_FALSE(find(file).fullCharacterCount.has_value());

    // The public search never cuts.
    EXPECT_EQ(store().fetchClips(std::nullopt, words("123456789"), 10).value(0).text, "123456789");
}

TEST_F(SearchFixture, HostileSearchTextGivesAResultNeverAnError) {
    QTemporaryDir plainFolder;
    DatabaseTestAccess::simulateMissingFullText(true);
    Database plain(plainFolder.path() + QStringLiteral("/store"));
    DatabaseTestAccess::simulateMissingFullText(false);
    qint64 w = 0, o = 0;
    fill(plain, w, o);

    // Half of a surrogate pair is not valid UTF-16, so it has no proper UTF-8 form to hand to
    // SQLite.
    const QString lone = QString(QChar(0xD800));
    // Each input must be taken as literal text. Read as a column filter, "text:studio" would find
    // a clip, and "a%b" would match as a pattern; both expect nothing. The 2000 repeats of "a"
    // shrink to one word, so every clip with an "a" in its searched text is listed.
    const std::vector<std::pair<QString, QList<qint64>>> table = {
        {"\"", {id.quoted}},
        {"\"quoted", {id.quoted}},
        {"quoted\"", {id.quoted}},
        {"\"\"", {}},
        {"x\" OR \"y", {}},
        {"NEAR(x", {id.operators}},
        {"text:studio", {}},
        {"{text}:studio", {}},
        {"- + * ^ : ( )", {}},
        {"AND OR NOT", {}},
        {"%_%", {}},
        {"a%b", {}},
        {"\\%", {}},
        {"\\", {id.backslash}},
        {QString(QChar(0)), {}},
        {QStringLiteral("100") + QChar(0) + QStringLiteral("%"), {}},
        {lone, {}},
        {lone + QStringLiteral("ote"), {}},
        {QString(QChar(0xDC00)) + QStringLiteral("quo"), {}},
        {QString(100000, u'x'), {}},
        {QString(100000, u'%'), {}},
        {QStringLiteral("a ").repeated(2000),
         {id.underscore, id.plainAb, id.quoted, id.backslash, id.operators, id.image, id.link, id.old, id.pinnedA,
          id.pinnedB, id.onBoard}},
        {"@app:%", {}},
        {"@app:_", {id.studio, id.studioBundle}}, // a blank in a name, or a literal "_" in a bundle id
        {"@pin:%%", {}},
        {QStringLiteral("@app:") + QString(100000, u'q'), {}},
        {"@unknown:token @@ @", {}},
        {"'; DROP TABLE clip; --", {}},
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> utc(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    for (const auto& [text, expected] : table) {
        const SearchQuery q = SearchParser::parse(text, Date{t0}, *utc);
        const auto viaTrigrams = sorted(search(q));
        const auto viaLike = sorted(ids(plain.fetchClips(std::nullopt, q, 100)));
        // Some inputs have 100000 characters, so the failure message shows only the first 40.
        EXPECT_EQ(viaTrigrams, sorted(expected)) << text.left(40).toStdString();
        EXPECT_EQ(viaLike, sorted(expected)) << text.left(40).toStdString();
    }
    // Distinct words beyond SQLite's expression depth still prepare.
    QStringList many;
    // Base 36 keeps the words short and distinct. No clip contains them all, so an empty result is
    // right, and the failure count below shows that the statements did prepare.
    for (int i = 0; i < 1500; ++i)
        many.append(QString::number(i, 36));
    EXPECT_TRUE(search(words(many.join(u' '))).isEmpty());
    EXPECT_EQ(plain.fetchClips(std::nullopt, words(many.join(u' ')), 10).size(), 0);
    EXPECT_EQ(fetchFailures.load(), 0);
    // Both stores were filled alike and the searches only read, so the counts must still agree,
    // also after the text that looks like a DROP TABLE statement.
    EXPECT_EQ(store().totalClipCount(), plain.totalClipCount());
}

} // namespace
