// Search at scale: the store's one search statement and the panel snapshot read over a large history, each
// beside the same work done directly on SQLite, with the query plans of the statements measured.
//
//   search_bench [--clips N[,N...]] [--dir PATH] [--keep]      (default: 100000,1000000)
#include "support/ClipGenerator.h"

#include "core/search/SearchParser.h"
#include "core/search/SearchStatement.h"
#include "core/store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time, and the CPU time of this thread, which a machine shared with other work disturbs less.
struct Stats {
    double p50 = 0, p90 = 0, p95 = 0, cpu50 = 0;
    int samples = 0;
};

// Runs `work` until both `minSamples` runs and about `budgetMs` have passed (at most maxSamples runs).
Stats measure(const std::function<void()>& work, int minSamples = 5, int maxSamples = 300, double budgetMs = 1500) {
    work(); // warm the page cache and statement paths once
    std::vector<double> times, cpu;
    const auto begin = Clock::now();
    while (int(times.size()) < maxSamples && (int(times.size()) < minSamples || millisecondsSince(begin) < budgetMs)) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMilliseconds();
        work();
        cpu.push_back(threadCpuMilliseconds() - cpuStart);
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    auto at = [](const std::vector<double>& v, double p) {
        return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
    };
    return {at(times, 0.5), at(times, 0.9), at(times, 0.95), at(cpu, 0.5), int(times.size())};
}

sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 3000);
    SearchStatement::registerFunctions(db);
    // The store's own settings, so that the direct statements read the file the same way.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
                 "PRAGMA mmap_size=1073741824;", nullptr, nullptr, nullptr);
    return db;
}

// Steps a statement with one text parameter to the end; returns the number of rows.
int runRaw(sqlite3* db, const char* sql, const QByteArray& parameter) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    if (!parameter.isNull())
        sqlite3_bind_text(s, 1, parameter.constData(), int(parameter.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(s);
    return rows;
}

// The store's statement for `query`, prepared and stepped directly (no row decoding).
int runStatement(sqlite3* db, const SearchStatement& st) {
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = st.sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    st.bind(s);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(s);
    return rows;
}

void printPlan(sqlite3* db, const SearchStatement& st) {
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = "EXPLAIN QUERY PLAN " + st.sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s, nullptr) != SQLITE_OK)
        return;
    st.bind(s);
    while (sqlite3_step(s) == SQLITE_ROW)
        std::printf("      plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    sqlite3_finalize(s);
}

void report(const char* what, const Stats& ours, const Stats* raw = nullptr, double limitMs = 0) {
    std::printf("  %-44s p50 %8.3f ms  p90 %8.3f ms  p95 %8.3f ms  cpu p50 %8.3f ms (%d runs)", what, ours.p50, ours.p90,
                ours.p95, ours.cpu50, ours.samples);
    if (raw)
        std::printf("  | raw p50 %8.3f ms cpu %8.3f ms  ratio %.2f", raw->p50, raw->cpu50,
                    raw->p50 > 0 ? ours.p50 / raw->p50 : 0.0);
    if (limitMs > 0)
        std::printf("  [limit %g ms: %s]", limitMs, ours.p50 <= limitMs ? "met" : "MISSED");
    std::printf("\n");
}

bool keepFolder = false;

int runSize(int clips, const QString& dir) {
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + "/search_bench-XXXXXX" : dir + "/search_bench-XXXXXX");
    if (!temporary.isValid())
        return 1;
    temporary.setAutoRemove(!keepFolder);
    if (keepFolder)
        std::printf("  working folder kept: %s\n", qPrintable(temporary.path()));
    const QString root = temporary.path() + "/store";
    const QString file = root + "/" + Database::databaseFileName;
    std::printf("\n== %d clips\n", clips);
    {
        Database created(root);
        if (!created.isReady())
            return 1;
    }
    {
        const auto start = Clock::now();
        sqlite3* fill = openRaw(file);
        if (ClipGenerator::fillThroughSql(fill, clips) != clips)
            return 1;
        // Recognised text for every image (a few words, now and then a number), so the second full-text table
        // takes part as it would.
        const QStringList& words = ClipGenerator::vocabulary();
        quint64 state = 0x9E3779B97F4A7C15ull;
        auto next = [&](int below) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            return int(state % quint64(below));
        };
        sqlite3_exec(fill, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* images = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(fill, "SELECT id FROM clip WHERE kind = 'image'", -1, &images, nullptr);
        sqlite3_prepare_v2(fill,
                           "INSERT INTO clipOCR (clipID, text, recognizedAt) VALUES (?, ?, '2024-01-01 00:00:00.000')",
                           -1, &insert, nullptr);
        while (sqlite3_step(images) == SQLITE_ROW) {
            QStringList line;
            for (int n = 3 + next(10); n > 0; --n)
                line.append(next(10) == 0 ? QString::number(next(100000)) : words[next(int(words.size()))]);
            const QByteArray text = line.join(u' ').toUtf8();
            sqlite3_bind_int64(insert, 1, sqlite3_column_int64(images, 0));
            sqlite3_bind_text(insert, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(images);
        sqlite3_finalize(insert);
        sqlite3_exec(fill, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(fill);
        std::printf("  filled in %.1f s, database %.1f MB\n", millisecondsSince(start) / 1000,
                    QFile(file).size() / 1048576.0);
    }

    Database store(root);
    if (!store.isReady() || !store.ftsAvailable()) {
        std::fprintf(stderr, "store not ready or without full-text search\n");
        return 1;
    }
    sqlite3* raw = openRaw(file);

    // Words: rare ones (numbers that the generator writes into a few sentences) and the most common one.
    QStringList rare;
    for (int n = 10000; rare.size() < 8 && n < 99999; n += 7919) {
        const int count = ClipGenerator::ftsCount(raw, QString::number(n));
        if (count >= 1 && count <= 20)
            rare.append(QString::number(n));
    }
    const auto mostCommon = ClipGenerator::mostCommonWord(raw);
    const QString common = mostCommon.first;
    const int commonCount = mostCommon.second;
    std::printf("  rare words: %s; most common word \"%s\" in %d clips (%.0f%%)\n", qPrintable(rare.join(", ")),
                qPrintable(common), commonCount, 100.0 * commonCount / clips);

    SearchStatement::Options options;
    options.limit = 400;
    options.ftsAvailable = true;
    auto query = [](const QString& terms) {
        SearchQuery q;
        q.terms = terms;
        return q;
    };

    // 1. A rare word of 3+ characters, against the same FTS5 MATCHes run directly: the statement looks the word
    //    up in clip text and title and in recognised text.
    {
        int i = 0, j = 0, k = 0;
        const Stats ours = measure([&] { store.fetchClips(std::nullopt, query(rare[i++ % rare.size()]), 400); }, 50);
        const Stats bare = measure(
            [&] {
                const QByteArray phrase = SearchStatement::ftsPhrase(rare[j++ % rare.size()]).toUtf8();
                runRaw(raw, "SELECT rowid FROM clipFTS WHERE clipFTS MATCH ?", phrase);
                runRaw(raw, "SELECT rowid FROM ocrFTS WHERE ocrFTS MATCH ?", phrase);
            },
            50);
        const Stats clipOnly = measure(
            [&] {
                runRaw(raw, "SELECT rowid FROM clipFTS WHERE clipFTS MATCH ?",
                       SearchStatement::ftsPhrase(rare[k++ % rare.size()]).toUtf8());
            },
            50);
        report("rare word, fetchClips vs both MATCHes", ours, &bare, 2);
        report("rare word, fetchClips vs clipFTS MATCH only", ours, &clipOnly);
        printPlan(raw, *SearchStatement::build(query(rare[0]), options));
    }
    // 2. A word in most clips: only the newest 400 are wanted.
    {
        // Against the statement that looks up every match (what the store avoids for such words).
        const SearchStatement lookup = *SearchStatement::build(query(common), options);
        SearchStatement::Options walking = options;
        walking.plan = SearchStatement::Plan::newestFirst;
        const Stats ours = measure([&] { store.fetchClips(std::nullopt, query(common), 400); });
        const Stats direct = measure([&] { runStatement(raw, lookup); });
        report("common word, fetchClips 400 vs lookup plan", ours, &direct, clips <= 100000 ? 50 : 0);
        printPlan(raw, *SearchStatement::build(query(common), walking));
    }
    // 3. Short words (folded, no index): a frequent one stops early, a rare one reads every row; accented
    //    capitals fold like the rest, and "kz" begins with a letter that a character outside ASCII folds to (the
    //    Kelvin sign), which the scan must look for too.
    for (const char* word : {"of", "zq", "ÉT", "éZ", "kz"}) {
        const SearchStatement st = *SearchStatement::build(query(QString::fromUtf8(word)), options);
        const Stats ours = measure([&] { store.fetchClips(std::nullopt, query(QString::fromUtf8(word)), 400); });
        const Stats direct = measure([&] { runStatement(raw, st); });
        const QByteArray label = QByteArray("2-char word \"") + word + "\", fetchClips vs walk SQL";
        report(label.constData(), ours, &direct, clips <= 100000 ? 80 : 0);
    }
    {
        SearchStatement::Options scanning = options;
        scanning.plan = SearchStatement::Plan::scanAndSort;
        const SearchStatement st = *SearchStatement::build(query("zq"), scanning);
        const Stats direct = measure([&] { runStatement(raw, st); });
        report("2-char word \"zq\", scan-and-sort SQL alone", direct);
        printPlan(raw, st);
        // What reading every text costs at all, for comparison.
        const Stats floor = measure([&] { runRaw(raw, "SELECT count(*) FROM clip WHERE length(text) >= 0", {}); });
        report("every text read once (floor)", floor);
        const Stats like =
            measure([&] { runRaw(raw, "SELECT count(*) FROM clip WHERE text LIKE '%zq%' ESCAPE '\\'", {}); });
        report("one LIKE over every text", like);
    }
    // 5. Hostile searches: each must end within the search's time budget, whatever its text.
    {
        QString longWord;
        while (longWord.size() < 100000)
            longWord += common;
        QStringList numbers, apps;
        for (int i = 0; i < 16000; ++i)
            numbers.append(QString::number(10000 + i * 5));
        for (int i = 0; i < 12000; ++i)
            apps.append(QStringLiteral("app") + QString::number(i));
        SearchQuery manyApps;
        manyApps.apps = apps;
        SearchQuery manyAppsAndWord = manyApps;
        manyAppsAndWord.terms = QStringLiteral("zq");
        const std::vector<std::pair<const char*, SearchQuery>> hostile = {
            {"one 100 KB word of a common word", query(longWord)},
            {"one 100 KB word of one letter", query(QString(100000, u'e'))},
            {"16,000 five-digit words", query(numbers.join(u' '))},
            {"12,000 @app: tokens", manyApps},
            {"12,000 @app: tokens and a rare 2-char word", manyAppsAndWord},
        };
        for (const auto& [label, q] : hostile) {
            std::vector<double> times;
            for (int i = 0; i < 5; ++i) {
                const auto start = Clock::now();
                store.fetchClips(std::nullopt, q, 400);
                times.push_back(millisecondsSince(start));
            }
            std::sort(times.begin(), times.end());
            std::printf("  hostile: %-44s p50 %8.1f ms  max %8.1f ms\n", label, times[2], times[4]);
        }
    }
    // 4. The panel's read with an empty query: steady state (metadata current) and forced metadata.
    {
        const quint64 version = store.dataVersion();
        const Stats steady =
            measure([&] { store.fetchPanelSnapshot(std::nullopt, {}, version, std::nullopt, 8192); }, 50);
        report("panel snapshot, empty query", steady, nullptr, 5);
        const Stats target =
            measure([&] { store.fetchPanelSnapshot(std::nullopt, {}, version, QStringLiteral("code"), 8192); }, 50);
        report("panel snapshot, empty query, paste target", target);
        const Stats forced =
            measure([&] { store.fetchPanelSnapshot(std::nullopt, {}, std::nullopt, std::nullopt, 8192); }, 20);
        report("panel snapshot, metadata forced", forced);
        const Stats typed =
            measure([&] { store.fetchPanelSnapshot(std::nullopt, query(common), version, std::nullopt, 8192); }, 20);
        report("panel snapshot, common word", typed);
    }
    sqlite3_close_v2(raw);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes = {100000, 1000000};
    QString dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
            sizes.clear();
            for (const QString& n : QString::fromLocal8Bit(argv[++i]).split(u','))
                sizes.append(n.toInt());
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keepFolder = true;
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--clips N[,N...]] [--dir PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows when the output goes to a file
    std::printf("search_bench (SQLite %s)\n", sqlite3_libversion());
    for (int clips : sizes)
        if (int rc = runSize(clips, dir))
            return rc;
    return 0;
}
