// The clip store at scale: inserting a new text clip into a large history (against the same SQL
// run directly on SQLite), opening a large store, fetching one clip, and peak memory.
//
//   store_bench [--clips N] [--samples S] [--fetches F] [--dir PATH]
#include "support/ClipGenerator.h"

#include "core/DateFormat.h"
#include "core/store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed, so differences stay valid.
double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Nearest rank on a sorted copy. For the 7 opens, p 0.5 gives int(0.5 * 6 + 0.5) = 3, the fourth
// smallest; for 2000 samples, p 0.99 gives index 1979. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / values.size();
}

// Linux reports ru_maxrss in kilobytes. It is the high-water mark of the whole process, so the
// fill and the baseline connection count towards it too.
long peakRSSKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ends the whole program when the file cannot be opened, so callers use the result unchecked; they
// must close it themselves.
sqlite3* openLikeTheStore(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 3000);
    // Synchronous, foreign_keys and temp_store belong to the connection, not to the file, so they
    // have to be set on every open. The comparison in main is fair only while these match what the
    // store itself uses.
    sqlite3_exec(
        db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY;",
        nullptr, nullptr, nullptr);
    return db;
}

// The statements insertClip runs for a new, plain text clip with a sync mark, each prepared
// and finalized per call as the store does, with every value already encoded.
struct RawInsert {
    QByteArray kind, text, source, appName, createdAt, fingerprint, uuid, mutation;

    // All conversion to UTF-8 and the making of the mutation ID happen here, outside the timed
    // part, so run() measures SQL alone. A missing source or app name becomes an empty string, not
    // NULL.
    explicit RawInsert(const ClipItem& clip)
        : kind(ClipKinds::rawValue(clip.kind).toUtf8()), text(clip.text.toUtf8()),
          source(clip.sourceBundleID.value_or("").toUtf8()), appName(clip.sourceAppName.value_or("").toUtf8()),
          createdAt(DateFormat::string(clip.createdAt).toUtf8()), fingerprint(clip.fingerprint.toUtf8()),
          uuid(clip.uuid.toUtf8()), mutation(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8()) {}

    // SQLITE_TRANSIENT makes SQLite take its own copy, so the bytes need not outlive the call.
    static void bind(sqlite3_stmt* s, int i, const QByteArray& v) {
        sqlite3_bind_text(s, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }

    // Looks up the fingerprint, inserts the clip and marks it for sync in one transaction. Returns
    // true only if both rows were written and committed; a fingerprint already present or a failed
    // step rolls everything back.
    bool run(sqlite3* db) const {
        // IMMEDIATE takes the write lock now, so waiting for another writer happens here, up to
        // the busy timeout of 3 s, and not halfway through.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT c.id, c.kind, c.blobPath, c.meta, c.uuid, "
                           "EXISTS(SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id) "
                           "FROM clip c WHERE c.fingerprint = ? LIMIT 1",
                           -1, &s, nullptr);
        bind(s, 1, fingerprint);
        // Only remembered here: the inserts still run, and the result decides at the end between
        // commit and rollback.
        const bool exists = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_finalize(s);
        sqlite3_prepare_v2(
            db,
            "INSERT INTO clip (kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, pinboardID, "
            "fingerprint, meta, title, uuid, origin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'local')",
            -1, &s, nullptr);
        bind(s, 1, kind);
        bind(s, 2, text);
        sqlite3_bind_null(s, 3);
        bind(s, 4, source);
        bind(s, 5, appName);
        bind(s, 6, createdAt);
        sqlite3_bind_null(s, 7);
        bind(s, 8, fingerprint);
        sqlite3_bind_null(s, 9);
        sqlite3_bind_null(s, 10);
        bind(s, 11, uuid);
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        // A new uuid takes the plain insert. If the record already has a row, the conflict branch
        // turns it back into a pending save and drops systemFields only when a deletion was
        // pending.
        sqlite3_prepare_v2(
            db,
            "INSERT INTO syncMeta (recordName, entity, pendingSave, pendingDelete, skipReason, mutationID) "
            "VALUES (?1, ?2, 1, 0, NULL, ?3) "
            "ON CONFLICT(recordName) DO UPDATE SET "
            "systemFields = CASE WHEN syncMeta.pendingDelete = 1 THEN NULL ELSE syncMeta.systemFields END, "
            "pendingSave = 1, pendingDelete = 0, skipReason = NULL, mutationID = excluded.mutationID",
            -1, &s, nullptr);
        bind(s, 1, uuid);
        // The literal lives as long as the program, so SQLite may keep the pointer without
        // copying; 4 is its length in bytes.
        sqlite3_bind_text(s, 2, "clip", 4, SQLITE_STATIC);
        bind(s, 3, mutation);
        // Short-circuits: after a failed clip insert the sync mark is not run, though its
        // statement is still finalized.
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        ok = ok && !exists && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return ok;
    }
};

// QFile::copy refuses to overwrite, so an existing target has to go first.
bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int clips = 100000;
    int samples = 2000;
    int fetches = 20000;
    QString dir;
    for (int i = 1; i < argc; ++i) {
        // Returns the argument after a matching name and moves i past it, so the loop does not
        // read the value as an option. A name in last place has no value, gives nullptr and ends
        // in the usage text with exit code 2.
        auto value = [&](const char* name) -> const char* {
            if (std::strcmp(argv[i], name) == 0 && i + 1 < argc)
                return argv[++i];
            return nullptr;
        };
        if (const char* v = value("--clips"))
            clips = std::atoi(v);
        else if (const char* v = value("--samples"))
            samples = std::atoi(v);
        else if (const char* v = value("--fetches"))
            fetches = std::atoi(v);
        else if (const char* v = value("--dir"))
            dir = QString::fromLocal8Bit(v);
        else {
            std::fprintf(stderr, "usage: %s [--clips N] [--samples S] [--fetches F] [--dir PATH]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + "/store_bench-XXXXXX" : dir + "/store_bench-XXXXXX");
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    const QString storeRoot = temporary.path() + "/store";
    const QString baselineRoot = temporary.path() + "/baseline";
    const QString storeFile = storeRoot + "/" + Database::databaseFileName;
    const QString baselineFile = baselineRoot + "/" + Database::databaseFileName;
    std::printf("store_bench: %d clips, %d insert samples, %d fetches\n", clips, samples, fetches);

    // A store of the wanted size: schema by the store, rows through plain SQL.
    {
        // Constructing the store creates the schema that the raw connection below fills; the scope
        // ends its life before that connection opens.
        Database created(storeRoot);
        if (!created.isReady()) {
            std::fprintf(stderr, "store unavailable: %s\n", qPrintable(created.lastWriteFailure().value_or("")));
            return 1;
        }
    }
    {
        const auto start = Clock::now();
        sqlite3* fill = openLikeTheStore(storeFile);
        const int added = ClipGenerator::fillThroughSql(fill, clips);
        // Closed before the size is read and the file copied: when the last connection to a WAL
        // database closes, SQLite moves the log into the main file, so that one file holds all
        // rows.
        sqlite3_close_v2(fill);
        std::printf("fill through SQL: %d rows in %.1f s, database %.1f MB\n", added, microsecondsSince(start) / 1e6,
                    QFile(storeFile).size() / 1048576.0);
        if (added != clips)
            return 1;
    }
    QDir().mkpath(baselineRoot);
    // Both sides start from the same rows, so neither has the smaller tables or indexes.
    if (!copyFile(storeFile, baselineFile)) {
        std::fprintf(stderr, "cannot copy the store\n");
        return 1;
    }

    // Opening an existing store of that size.
    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        Database opened(storeRoot);
        // Read right after construction, so closing the store at the end of each pass is not
        // counted.
        opens.push_back(microsecondsSince(start));
        if (!opened.isReady())
            return 1;
    }
    std::printf("open existing store: median %.1f ms, max %.1f ms (7 opens)\n", percentile(opens, 0.5) / 1000,
                percentile(opens, 1.0) / 1000);

    Database store(storeRoot);
    sqlite3* baseline = openLikeTheStore(baselineFile);

    // New text clips, alternating between the store and the same SQL run directly.
    ClipGenerator fresh(ClipGenerator::defaultSeed ^ 0x5eed, ClipGenerator::defaultStartSeconds + 1e8);
    std::vector<double> storeTimes, rawTimes;
    int refreshed = 0;
    for (int i = 0; i < samples; ++i) {
        ClipItem clip = fresh.nextText();
        // The raw insert refuses a known fingerprint, so such texts are skipped. Both databases
        // receive the same clips, so asking the store answers for the baseline too. Stepping i
        // back keeps the number of samples and the alternation intact.
        if (store.clipExists(clip.fingerprint)) {
            --i;
            ++refreshed;
            continue;
        }
        // Built before either clock starts, to keep the encoding out of the raw time.
        const RawInsert raw(clip);
        const bool storeFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            // Even samples time the store first, odd ones the baseline: at i = 1 storeFirst is
            // false, so side 0 runs the raw SQL and side 1 the store. Whatever advantage going
            // second brings is shared evenly.
            if ((side == 0) == storeFirst) {
                if (!store.insertClip(clip, true, false).inserted)
                    return 1;
                storeTimes.push_back(microsecondsSince(start));
            } else {
                if (!raw.run(baseline))
                    return 1;
                rawTimes.push_back(microsecondsSince(start));
            }
        }
    }
    const double storeP50 = percentile(storeTimes, 0.5);
    const double rawP50 = percentile(rawTimes, 0.5);
    std::printf("insertClip (new text): p50 %.1f us, p90 %.1f us, p99 %.1f us, mean %.1f us\n", storeP50,
                percentile(storeTimes, 0.9), percentile(storeTimes, 0.99), mean(storeTimes));
    std::printf("same SQL on SQLite:    p50 %.1f us, p90 %.1f us, p99 %.1f us, mean %.1f us\n", rawP50,
                percentile(rawTimes, 0.9), percentile(rawTimes, 0.99), mean(rawTimes));
    std::printf("insertClip / direct SQL at p50: %.2fx (texts already stored and skipped: %d)\n", storeP50 / rawP50,
                refreshed);

    // Fetching one clip by id, spread over the whole table.
    std::vector<double> fetchTimes;
    fetchTimes.reserve(fetches);
    std::uint64_t state = 12345;
    int found = 0;
    for (int i = 0; i < fetches; ++i) {
        // A linear congruential step that relies on unsigned wraparound at 64 bits. The fixed
        // start value makes every run fetch the same sequence of ids.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper 31 bits, as the low bits of such a generator repeat in short cycles. With
        // 100000 clips the remainder 0 to 99999 becomes id 1 to 100000, so the samples inserted
        // above are not aimed at.
        const qint64 id = 1 + static_cast<qint64>((state >> 33) % static_cast<std::uint64_t>(clips));
        const auto start = Clock::now();
        const auto clip = store.fetchClip(id);
        fetchTimes.push_back(microsecondsSince(start));
        // Adds 1 for a hit and 0 for a miss; the printed count shows whether the times are for
        // real rows.
        found += clip.has_value();
    }
    std::printf("fetchClip(id): p50 %.1f us, p99 %.1f us, mean %.1f us (%d of %d found)\n", percentile(fetchTimes, 0.5),
                percentile(fetchTimes, 0.99), mean(fetchTimes), found, fetches);

    sqlite3_close_v2(baseline);
    std::printf("peak RSS: %.1f MB\n", peakRSSKilobytes() / 1024.0);
    return 0;
}
