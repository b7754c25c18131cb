// libFuzzer harness: search text → parser, token finder, suggestions and the search statement, which is then
// prepared and run against a small in-memory clip table. Any SQL error (other than SQLite's own cap on LIKE
// pattern length), any crash, and any returned clip that does not literally contain every searched word abort.

#include "core/search/FilterSuggestions.h"
#include "core/search/SearchParser.h"
#include "core/search/SearchStatement.h"
#include "core/search/SearchText.h"

#include <sqlite3.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Counted in UTF-8 bytes, not in QString characters.
constexpr int likePatternByteLimit = 50000; // SQLITE_MAX_LIKE_PATTERN_LENGTH

// The clips get ids 1 to 7 in insertion order, and the rows of clipOCR (5, the image) and
// clipConcealed (2) rely on that. The texts hold LIKE wildcards, backslashes, quotes and FTS5
// operators, so wrong escaping shows up as a wrong match or an SQL error. Both FTS tables keep
// their content elsewhere and have no triggers, so the two 'rebuild' inserts must stay last to
// index the rows.
const char* const schema = R"SQL(
CREATE TABLE pinboard(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0,
  colorIndex INTEGER DEFAULT 0, uuid TEXT);
CREATE TABLE clip(id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, text TEXT NOT NULL, blobPath TEXT,
  sourceBundleID TEXT, sourceAppName TEXT, createdAt DATETIME NOT NULL, pinboardID INTEGER, fingerprint TEXT NOT NULL,
  meta TEXT, title TEXT, uuid TEXT NOT NULL, pinboardUUID TEXT, origin TEXT, pinOrder INTEGER);
CREATE TABLE clipOCR(clipID INTEGER PRIMARY KEY, text TEXT NOT NULL, lines TEXT, recognizedAt DATETIME NOT NULL);
CREATE TABLE clipConcealed(clipID INTEGER PRIMARY KEY);
CREATE VIRTUAL TABLE clipFTS USING fts5(text, title, content='clip', content_rowid='id', tokenize='trigram');
CREATE TABLE clipLongText(clipID INTEGER PRIMARY KEY NOT NULL, textLength INTEGER NOT NULL, textPrefix TEXT NOT NULL);
CREATE VIRTUAL TABLE ocrFTS USING fts5(text, content='clipOCR', content_rowid='clipID', tokenize='trigram');
INSERT INTO pinboard(name, uuid) VALUES ('Work Stuff', 'p1'), ('100%_done', 'p2');
INSERT INTO clip(kind, text, sourceBundleID, sourceAppName, createdAt, pinboardID, fingerprint, meta, title, uuid,
  origin) VALUES
  ('text', '100% pure', 'code', 'Visual Studio Code', '2024-03-01 10:00:00.000', 1, 'f1', NULL, NULL, 'u1', 'local'),
  ('text', 'a_b and ab', 'org.gnome.Terminal', 'Terminal', '2024-03-02 10:00:00.000', NULL, 'f2', NULL, 'x_y', 'u2',
   'remote'),
  ('text', 'back\slash \\ "quoted" NEAR(x y) col:val *star* ^caret', NULL, NULL, '2024-03-03 10:00:00.000', 2, 'f3',
   NULL, NULL, 'u3', 'local'),
  ('text', '#ff8800', 'Visual_Studio_Code', 'Code', '2024-03-04 10:00:00.000', NULL, 'f4', 'color', NULL, 'u4', NULL),
  ('image', '', NULL, NULL, '2024-03-05 10:00:00.000', NULL, 'f5', '10x10', NULL, 'u5', 'local'),
  ('link', 'https://example.com/a%20b?q=1', 'org.mozilla.firefox', 'Firefox', '2024-03-06 10:00:00.000', NULL, 'f6',
   NULL, 'Example Domain', 'u6', 'local'),
  ('richText', 'Grüße 😀 日本語テキスト', NULL, NULL, '2024-03-07 10:00:00.000', NULL, 'f7', NULL, NULL, 'u7', 'local');
INSERT INTO clipOCR(clipID, text, recognizedAt) VALUES (5, 'receipt total 42%', '2024-03-05 10:00:01.000');
INSERT INTO clipConcealed(clipID) VALUES (2);
INSERT INTO clipFTS(clipFTS) VALUES ('rebuild');
INSERT INTO ocrFTS(ocrFTS) VALUES ('rebuild');
)SQL";

// Opened and filled on the first call, then shared by every later input in the process and never
// closed.
sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        if (sqlite3_open(":memory:", &handle) != SQLITE_OK || sqlite3_exec(handle, schema, nullptr, nullptr, nullptr))
            std::abort();
        return handle;
    }();
    return db;
}

// Built once, with a fixed zone and locale, so an input gives the same dates on any machine. ICU's
// createInstance takes ownership of the time zone, which is why nothing deletes it here.
const icu::Calendar& calendar() {
    static std::unique_ptr<icu::Calendar> cal = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> c(icu::Calendar::createInstance(icu::TimeZone::createTimeZone("Europe/Berlin"),
                                                                       icu::Locale("en_US"), status));
        if (U_FAILURE(status))
            std::abort();
        return c;
    }();
    return *cal;
}

// Aborting is what makes libFuzzer report the input as a crash and keep it.
[[noreturn]] void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// Measures each bound string after conversion, since the limit is in bytes: 20000 characters of 3
// bytes each are 60000 bytes and over it, although the QString's size is only 20000.
bool hasOverlongLikePattern(const SearchStatement& st) {
    for (const auto& value : st.parameters)
        if (const auto* s = std::get_if<QString>(&value))
            if (s->toUtf8().size() > likePatternByteLimit)
                return true;
    return false;
}

// Builds, prepares, binds and steps one statement, then checks each row against text read afresh
// from the tables. A query that yields no statement is accepted without a check.
void run(const SearchQuery& query, const SearchStatement::Options& options) {
    const auto st = SearchStatement::build(query, options);
    if (!st)
        return;
    sqlite3* db = database();
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = st->sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail("prepare failed", QString::fromUtf8(sqlite3_errmsg(db)) + " in " + st->sql.left(2000));
    if (!st->bind(stmt))
        fail("bind failed", st->sql.left(2000));
    // SQLite reads an unbound parameter as NULL, which would quietly change the matches instead of
    // raising an error, so the counts are compared.
    if (sqlite3_bind_parameter_count(stmt) != int(st->parameters.size()))
        fail("parameter count differs", st->sql.left(2000));

    const QStringList words = SearchText::splitAtWhiteSpace(query.terms);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Every word must occur literally in the text, the title or the recognised text of each clip returned.
        const qint64 id = sqlite3_column_int64(stmt, 0);
        QString haystack;
        for (const char* column : {"text", "title"}) {
            sqlite3_stmt* read = nullptr;
            const QByteArray q = QByteArray("SELECT ") + column + " FROM clip WHERE id = ?";
            sqlite3_prepare_v2(db, q.constData(), -1, &read, nullptr);
            sqlite3_bind_int64(read, 1, id);
            // The title may be NULL. The newline keeps a word from matching across two fields:
            // "ab" followed by "cd" must not count as containing "bc".
            if (sqlite3_step(read) == SQLITE_ROW && sqlite3_column_text(read, 0))
                haystack += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(read, 0))) + u'\n';
            sqlite3_finalize(read);
        }
        sqlite3_stmt* ocr = nullptr;
        sqlite3_prepare_v2(db, "SELECT text FROM clipOCR WHERE clipID = ?", -1, &ocr, nullptr);
        sqlite3_bind_int64(ocr, 1, id);
        if (sqlite3_step(ocr) == SQLITE_ROW)
            haystack += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(ocr, 0)));
        sqlite3_finalize(ocr);
        for (const QString& word : words)
            if (!haystack.contains(word, Qt::CaseInsensitive))
                fail("clip returned without the word", word);
    }
    // The message alone is not enough to excuse an error: a bound string must really exceed the
    // limit too. The message is read before the statement is finalized.
    if (rc != SQLITE_DONE) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        if (!(message.contains("pattern too complex") && hasOverlongLikePattern(*st)))
            fail("step failed", message);
    }
    sqlite3_finalize(stmt);
}

} // namespace

// The first byte selects the options and the encoding, the rest is the search text. For example,
// 0x13 reads the rest as UTF-16, turns FTS on and sets the preview limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    // Raw UTF-16 reaches unpaired surrogates and NUL; UTF-8 reaches everything else more easily.
    const QString text = (flags & 0x10) ? QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2))
                                        : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // A constant time keeps a crashing input reproducible on a later day.
    const Date now{1'710'000'000};
    const SearchQuery query = SearchParser::parse(text, now, calendar());
    // An active token must start with @ and reach the end of the text: in "foo @wo" that is start
    // 4 and length 3, ending at 7. The suggestions are discarded; the call is there only to
    // exercise the code.
    if (auto token = SearchParser::activeToken(text)) {
        if (token->start + token->length != text.size() || text.at(token->start) != u'@')
            fail("token does not end the text", text);
        (void)SearchParser::suggestions(token->body, {{"code", "Visual Studio Code", 3}},
                                        {{1, "Work Stuff", 0, 0, "p1"}});
    }

    SearchStatement::Options options;
    options.ftsAvailable = flags & 0x01;
    options.limit = 400;
    // Shorter than every clip text except the image's empty one. The word check is unaffected,
    // because run() reads the full text from the clip table.
    if (flags & 0x02)
        options.previewTextLimit = 5;
    // Pinboard 1 is "Work Stuff", which holds only clip 1.
    if (flags & 0x04)
        options.pinboardID = 1;
    // Up to 20 UTF-16 units of the fuzzed text go into the filter beside a source id that clip 1
    // really has, so arbitrary characters reach this path too.
    if (flags & 0x08)
        options.accessFilter = ClipAccessFilter{true, {"code", QString(text).left(20)}, QSet<qint64>{1, 2}};
    run(query, options);
    return 0;
}
