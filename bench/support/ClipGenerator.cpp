/*
 * Makes repeatable test clips from a seed and loads them into a store. One 64-bit state feeds the
 * random choices, so a program run again with the same seed gets the same clips, and one draw
 * added or removed changes those that follow. Content and kind are rolled first and rerolled until
 * the fingerprint is new; then the clip gets its blob name, source and a rising date. Filling goes
 * either through the store's own insert or, in large transactions, through prepared statements on
 * a raw connection. The last functions work on such a connection too, counting full-text matches
 * and opening a newly made store.
 */
#include "support/ClipGenerator.h"

#include "core/DateFormat.h"
#include "core/search/SearchStatement.h"
#include "core/store/Database.h"

#include <QCryptographicHash>
#include <sqlite3.h>

namespace {

// Split once, on the first call. Each piece of the literal but the last ends in a space; without
// it the words on both sides would join into one. Words are picked by index, so adding or moving
// one changes the text that a seed gives.
const QStringList& englishWords() {
    static const QStringList list =
        QString(
            "the of and to in is you that it he was for on are as with his they at be this have from or one had by "
            "word "
            "but not what all were we when your can said there use an each which she do how their if will up other "
            "about "
            "out many then them these so some her would make like him into time has look two more write go see number "
            "no "
            "way could people my than first water been call who oil its now find long down day did get come made may "
            "part "
            "meeting invoice project deadline release budget customer server database backup password account review "
            "draft "
            "schedule report quarterly feedback design prototype roadmap sprint ticket issue merge branch deploy "
            "staging "
            "production latency throughput clipboard history pinboard snippet template keyboard shortcut window screen "
            "monday tuesday wednesday thursday friday morning afternoon evening tomorrow yesterday please thanks "
            "regards "
            "attached document spreadsheet presentation agenda minutes summary conclusion appendix reference figure "
            "table "
            "coffee lunch train flight hotel booking confirmation receipt order shipping tracking address phone")
            .split(' ');
    return list;
}

// Puts accents, several scripts, right-to-left text and emoji into the history, so storage and
// search also meet characters that take more than one byte in UTF-8.
const QStringList& foreignPhrases() {
    static const QStringList list = {
        QStringLiteral("Grüße aus München, bis nächste Woche"),
        QStringLiteral("Café crème et pain au chocolat à emporter"),
        QStringLiteral("¿Dónde está la estación de tren más cercana?"),
        QStringLiteral("Спасибо за вашу помощь с отчётом"),
        QStringLiteral("会議は明日の午後三時からです"),
        QStringLiteral("今天的天气非常好，我们去公园吧"),
        QStringLiteral("회의 자료를 공유해 주세요"),
        QStringLiteral("Αυτό είναι ένα δοκιμαστικό κείμενο"),
        QStringLiteral("שלום, מה שלומך היום"),
        QStringLiteral("مرحبا بكم في الاجتماع الأسبوعي"),
        QStringLiteral("Deploy finished 🎉 all checks green ✅"),
        QStringLiteral("Nhớ mang theo áo mưa nhé ☔"),
        QStringLiteral("Zażółć gęślą jaźń"),
        QStringLiteral("नमस्ते, आप कैसे हैं"),
    };
    return list;
}

// Lines are picked one by one, so a snippet mixes languages. Their percent signs stay as they are,
// because makeText formats only the text it appends.
const QStringList& codeLines() {
    static const QStringList list = {
        QStringLiteral("for (int i = 0; i < count; ++i) {"),
        QStringLiteral("    total += values[i] * weight;"),
        QStringLiteral("}"),
        QStringLiteral("def parse_config(path: str) -> dict:"),
        QStringLiteral("    with open(path, encoding=\"utf-8\") as handle:"),
        QStringLiteral("        return json.load(handle)"),
        QStringLiteral("const result = await fetch(`${baseURL}/api/items?limit=50`);"),
        QStringLiteral("SELECT id, name FROM users WHERE created_at > '2024-01-01' ORDER BY id;"),
        QStringLiteral("let filtered = items.filter { $0.isActive }.map(\\.name)"),
        QStringLiteral("if err != nil { return fmt.Errorf(\"open: %w\", err) }"),
        QStringLiteral("#include <vector>"),
        QStringLiteral("public static void main(String[] args) throws IOException {"),
        QStringLiteral("  <div class=\"card\" data-id=\"42\">Hello</div>"),
        QStringLiteral("fn main() { println!(\"{}\", compute(7)); }"),
    };
    return list;
}

// Each entry needs a %1 for the number. A marker used twice gets the same value in both places: 7
// turns the second entry into "-p 807:80 nginx:1.27".
const QStringList& commands() {
    static const QStringList list = {
        QStringLiteral("git log --oneline --graph -n %1"),
        QStringLiteral("docker run --rm -p 80%1:80 nginx:1.2%1"),
        QStringLiteral("ssh deploy@10.0.%1.12 -p 22"),
        QStringLiteral("kubectl get pods -n team-%1 -o wide"),
        QStringLiteral("curl -sS https://api.example.com/v2/items/%1 | jq ."),
        QStringLiteral("rsync -avz ./build/ backup:/srv/releases/%1/"),
        QStringLiteral("find . -name '*.log' -mtime +%1 -delete"),
        QStringLiteral("sudo systemctl restart worker@%1.service"),
    };
    return list;
}

const QStringList& hosts() {
    static const QStringList list = {
        QStringLiteral("github.com"),       QStringLiteral("docs.example.org"), QStringLiteral("news.ycombinator.com"),
        QStringLiteral("en.wikipedia.org"), QStringLiteral("www.youtube.com"),  QStringLiteral("stackoverflow.com"),
        QStringLiteral("mail.example.com"), QStringLiteral("maps.example.net"), QStringLiteral("shop.example.co.uk"),
    };
    return list;
}

struct Source {
    const char* bundleID;
    const char* name;
};

// make takes the length from the array itself, so a new row is picked up without another change,
// though it shifts which source a seed gives.
const Source sources[] = {
    {"org.mozilla.firefox", "Firefox"},
    {"org.gnome.TextEditor", "Text Editor"},
    {"code", "Visual Studio Code"},
    {"org.gnome.Terminal", "Terminal"},
    {"org.kde.konsole", "Konsole"},
    {"com.slack.Slack", "Slack"},
    {"org.libreoffice.LibreOffice.writer", "LibreOffice Writer"},
    {"org.gnome.Nautilus", "Files"},
    {"thunderbird", "Thunderbird"},
    {"com.google.Chrome", "Google Chrome"},
    {"org.telegram.desktop", "Telegram"},
    {"jetbrains-idea", "IntelliJ IDEA"},
};

} // namespace

ClipGenerator::ClipGenerator(std::uint64_t seed, double startSeconds) : state(seed), clock(startSeconds) {}

// splitmix64: small, fast and the same everywhere.
std::uint64_t ClipGenerator::random() {
    // Only the fixed odd step changes the state, so it runs through all 2^64 values before
    // repeating. The lines below mix a copy. Unsigned arithmetic wraps on overflow, which the
    // method relies on.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1. `n` must be positive, as zero would divide by zero. The slight bias of the
// remainder does not matter at the small ranges used here.
int ClipGenerator::below(int n) {
    return static_cast<int>(random() % static_cast<std::uint64_t>(n));
}

// Returns a reference into `list`, which must not be empty and must outlive the result. The lists
// in this file are static, so they do.
const QString& ClipGenerator::pick(const QStringList& list) {
    return list.at(below(static_cast<int>(list.size())));
}

// The same words the texts are built from, so a search for one of them can expect matches in a
// filled store.
const QStringList& ClipGenerator::vocabulary() {
    return englishWords();
}

QString ClipGenerator::words(int n) {
    QString text;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += pick(englishWords());
    }
    return text;
}

QString ClipGenerator::sentence() {
    // 4 to 17 words, so the text is never empty and its first letter can be changed below.
    QString text = words(4 + below(14));
    if (chance(20))
        text += QStringLiteral(" %1").arg(below(100000));
    text[0] = text[0].toUpper();
    text += chance(85) ? QLatin1Char('.') : QLatin1Char('?');
    return text;
}

QString ClipGenerator::prose(int sentences) {
    QString text;
    for (int i = 0; i < sentences; ++i) {
        if (i > 0)
            text += chance(15) ? QStringLiteral("\n\n") : QStringLiteral(" ");
        text += sentence();
    }
    return text;
}

// Lays out a random version 4 UUID. The 4 before the third field is the version, and 0x8000 over
// 14 random bits makes the fourth field start with 8, 9, A or B. Zero padding holds every field at
// its width, so the result always has 36 characters.
QString ClipGenerator::uuid() {
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    return QStringLiteral("%1-%2-4%3-%4-%5")
        .arg(a >> 32, 8, 16, QLatin1Char('0'))
        .arg((a >> 16) & 0xffff, 4, 16, QLatin1Char('0'))
        .arg(a & 0xfff, 3, 16, QLatin1Char('0'))
        .arg(0x8000 | ((b >> 48) & 0x3fff), 4, 16, QLatin1Char('0'))
        .arg(b & 0xffffffffffffull, 12, 16, QLatin1Char('0'))
        .toUpper();
}

// Each bound closes a range of the roll, so a branch's share is the distance from the bound
// before: links take 73 to 86, 14 in 100, and plain text takes the first 73. Branches write
// `kind`, `meta` and `title` only where they differ from the default, so the caller must pass in
// text and two empty values.
QString ClipGenerator::makeText(ClipKind& kind, std::optional<QString>& meta, std::optional<QString>& title) {
    const int roll = below(100);
    if (roll < 24)
        return prose(1 + below(4));
    if (roll < 36)
        return words(1 + below(4)) + (chance(50) ? QStringLiteral(" #%1").arg(below(10000)) : QString());
    if (roll < 46) {
        QStringList lines;
        const int n = 2 + below(12);
        for (int i = 0; i < n; ++i)
            lines.append(pick(codeLines()));
        return lines.join(QLatin1Char('\n')) + QStringLiteral("\n// %1").arg(below(1000000));
    }
    // Eight commands with 500 numbers allow at most 4,000 different texts. In a larger history
    // make rejects the repeats, and other content takes their place.
    if (roll < 52)
        return pick(commands()).arg(below(500));
    if (roll < 56) {
        // The first arg fills %1, and the one with four values fills %2 to %5 in a single pass, so
        // inserted words are not searched for markers again.
        return QStringLiteral("{\"id\": %1, \"name\": \"%2\", \"tags\": [\"%3\", \"%4\"], \"active\": %5}")
            .arg(below(1000000))
            .arg(words(2), pick(englishWords()), pick(englishWords()), chance(50) ? "true" : "false");
    }
    // A colour stays a text clip and is told apart by `meta` alone, so nextText can return it too.
    // Padding keeps six digits: 255 becomes #0000ff.
    if (roll < 59) {
        meta = QStringLiteral("color");
        return QStringLiteral("#%1").arg(random() & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    if (roll < 63) {
        return chance(50) ? QStringLiteral("%1.%2@example.com").arg(pick(englishWords()), pick(englishWords())) +
                                QString::number(below(1000))
                          : QStringLiteral("+49 30 %1 %2").arg(1000 + below(9000)).arg(1000 + below(9000));
    }
    if (roll < 71)
        return pick(foreignPhrases()) + QStringLiteral(" (%1)").arg(below(100000));
    if (roll < 73)
        return prose(30 + below(60)); // a long document, a few KB
    if (roll < 87) {
        kind = ClipKind::link;
        if (chance(40))
            title = sentence();
        return QStringLiteral("https://%1/%2/%3?id=%4")
            .arg(pick(hosts()), pick(englishWords()), pick(englishWords()))
            .arg(below(1000000));
    }
    if (roll < 91) {
        kind = ClipKind::file;
        QStringList paths;
        // One path, or one plus up to three more, joined below with one path per line.
        const int n = 1 + (chance(25) ? below(4) : 0);
        for (int i = 0; i < n; ++i) {
            paths.append(QStringLiteral("/home/user/%1/%2-%3.%4")
                             .arg(pick(englishWords()), pick(englishWords()))
                             .arg(below(100000))
                             .arg(chance(50) ? "pdf" : "png"));
        }
        return paths.join(QLatin1Char('\n'));
    }
    // An image has no text, only its size in `meta`, from 200x200 to 3199x2199. With the text
    // empty, make has to take the fingerprint from elsewhere.
    if (roll < 97) {
        kind = ClipKind::image;
        meta = QStringLiteral("%1x%2").arg(200 + below(3000)).arg(200 + below(2000));
        return QString();
    }
    kind = ClipKind::richText;
    return prose(2 + below(8));
}

// Draws until a clip has the wanted kind and a new fingerprint. Rejected rounds still use up
// random numbers, but `clock` and `count` move only for the clip that is returned.
ClipItem ClipGenerator::make(bool textOnly) {
    ClipItem clip;
    for (;;) {
        // Set afresh in each round; otherwise a rejected link could leave its kind or title on the
        // next text.
        ClipKind kind = ClipKind::text;
        std::optional<QString> meta;
        std::optional<QString> title;
        QString text = makeText(kind, meta, title);
        if (textOnly && kind != ClipKind::text)
            continue;
        clip.kind = kind;
        clip.text = std::move(text);
        clip.meta = std::move(meta);
        clip.title = std::move(title);
        clip.uuid = uuid();
        if (clip.kind == ClipKind::image) {
            // Images are identified by their bytes; stand in with random ones.
            const QByteArray bytes =
                QByteArray::number(qulonglong(random())) + QByteArray::number(qulonglong(random()));
            clip.fingerprint = Fingerprint::data(bytes);
        } else {
            // Links, files and rich text go by their text as well, so two clips with equal text
            // count as duplicates even when their kinds differ.
            clip.fingerprint = Fingerprint::text(clip.text);
        }
        // Keeps a hash instead of the whole fingerprint, which saves memory in long runs. Two
        // fingerprints with the same hash merely cost another draw. The hash seed is fixed at 0,
        // so the same rounds are rejected on every run.
        if (seen.insert(qHash(clip.fingerprint, 0)).second)
            break;
    }
    // Only a name is set here; whoever needs the file must write it. The uuid keeps names apart,
    // and text and link clips have none.
    if (clip.kind == ClipKind::image || clip.kind == ClipKind::file)
        clip.blobPath = clip.uuid + QStringLiteral(".png");
    else if (clip.kind == ClipKind::richText)
        clip.blobPath = clip.uuid + QStringLiteral(".rtf");
    const Source& source = sources[below(static_cast<int>(std::size(sources)))];
    clip.sourceBundleID = QString::fromLatin1(source.bundleID);
    clip.sourceAppName = QString::fromUtf8(source.name);
    // The clock advances 1 to 73 whole seconds, and the fraction goes into the date alone, so
    // dates strictly rise: after 100.999 the next is 101.000 at the earliest.
    clock += 1 + below(73);
    clip.createdAt = Date::fromSeconds(clock + below(1000) / 1000.0);
    ++count;
    return clip;
}

ClipItem ClipGenerator::next() {
    return make(false);
}

// Text here means the kind, so code, commands, colours and long documents are included.
ClipItem ClipGenerator::nextText() {
    return make(true);
}

// Calls the store's insert once per clip, with whatever work that brings, which fillThroughSql
// avoids. Clips the store does not report as inserted are left out of the result.
int ClipGenerator::fillThroughStore(Database& store, int clips, std::uint64_t seed) {
    ClipGenerator generator(seed);
    int added = 0;
    for (int i = 0; i < clips; ++i) {
        if (store.insertClip(generator.next(), true, false).inserted)
            ++added;
    }
    return added;
}

namespace {

// A missing value becomes NULL, while an empty string is stored as an empty string, as with the
// text of an image. `index` starts at 1, as SQLite counts parameters.
void bindText(sqlite3_stmt* stmt, int index, const std::optional<QString>& text) {
    if (!text) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    const QByteArray utf8 = text->toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because `utf8` is gone
    // when this function returns.
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

// Returns the number of clips added, or -1 on failure. A failure undoes only the open batch;
// batches committed before it stay. The tables must exist, and the connection remains the
// caller's.
int ClipGenerator::fillThroughSql(sqlite3* db, int clips, std::uint64_t seed) {
    // A commit per row would be far slower. 12,000 clips are committed after 5,000, 10,000 and
    // 12,000 rows.
    constexpr int rowsPerTransaction = 5000;
    ClipGenerator generator(seed);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* mark = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO clip (kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, "
                           "pinboardID, fingerprint, meta, title, uuid, origin) "
                           "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, 'local')",
                           -1, &insert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, mutationID) "
                           "VALUES (?, 'clip', 1, 0, ?) ON CONFLICT(recordName) DO NOTHING",
                           -1, &mark, nullptr) != SQLITE_OK) {
        // Finalizing a null statement does nothing, so this fits whichever of the two failed to
        // prepare.
        sqlite3_finalize(insert);
        sqlite3_finalize(mark);
        return -1;
    }
    int added = 0;
    bool ok = true;
    for (int i = 0; i < clips && ok; ++i) {
        if (i % rowsPerTransaction == 0 &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
        const ClipItem clip = generator.next();
        // The numbers follow the column list without pinboardID and origin, which are fixed in the
        // SQL and take no parameter. That is why the fingerprint is 7, straight after the date at
        // 6.
        bindText(insert, 1, ClipKinds::rawValue(clip.kind));
        bindText(insert, 2, clip.text);
        bindText(insert, 3, clip.blobPath);
        bindText(insert, 4, clip.sourceBundleID);
        bindText(insert, 5, clip.sourceAppName);
        bindText(insert, 6, DateFormat::string(clip.createdAt));
        bindText(insert, 7, clip.fingerprint);
        bindText(insert, 8, clip.meta);
        bindText(insert, 9, clip.title);
        bindText(insert, 10, clip.uuid);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // A statement must be reset after a step before new values can be bound for the next row.
        sqlite3_reset(insert);
        // Marks the clip as waiting to be saved, under its uuid, as a local change would be; the
        // pending records benchmark reads these rows. The mutation ID is the same uuid as 32
        // lowercase digits without hyphens.
        bindText(mark, 1, clip.uuid);
        bindText(mark, 2, clip.uuid.toLower().remove(QLatin1Char('-')));
        ok = ok && sqlite3_step(mark) == SQLITE_DONE;
        sqlite3_reset(mark);
        if (ok)
            ++added;
        // Commits a full batch, or the shorter last one. After a failed row the commit is skipped
        // and the loop ends, leaving the batch to the rollback.
        if ((i + 1) % rowsPerTransaction == 0 || i + 1 == clips)
            ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // When BEGIN itself failed there is nothing to roll back, and the error from this call is
    // ignored.
    if (!ok)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_finalize(mark);
    return ok ? added : -1;
}

// Counts the rows that match the word. A statement that cannot be prepared, for example without
// the clipFTS table, gives 0 just like a word without matches.
int ClipGenerator::ftsCount(sqlite3* db, const QString& word) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM clipFTS WHERE clipFTS MATCH ?", -1, &statement, nullptr) !=
        SQLITE_OK)
        return 0;
    const QByteArray phrase = SearchStatement::ftsPhrase(word).toUtf8();
    sqlite3_bind_text(statement, 1, phrase.constData(), int(phrase.size()), SQLITE_TRANSIENT);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    return count;
}

// Runs one count per word. On a tie the word earlier in the list stays, since only a higher count
// replaces it. With no match at all the result is an empty word and 0.
std::pair<QString, int> ClipGenerator::mostCommonWord(sqlite3* db) {
    std::pair<QString, int> best{QString(), 0};
    for (const QString& w : vocabulary()) {
        if (w.size() < 3)
            continue;
        if (const int count = ftsCount(db, w); count > best.second)
            best = {w, count};
    }
    return best;
}

// Returns an open connection that the caller must close, or null on failure. The store object
// lives only in the inner block, so it has made the tables and is closed before the raw connection
// opens.
sqlite3* ClipGenerator::createStoreConnection(const QString& root) {
    {
        Database created(root);
        if (!created.isReady())
            return nullptr;
    }
    sqlite3* raw = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2((root + "/" + Database::databaseFileName).toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, so it has to be closed
        // here as well.
        sqlite3_close_v2(raw);
        return nullptr;
    }
    return raw;
}
