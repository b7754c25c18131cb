// The store's side of sync at scale: committing downloaded pages with staged files into a large
// history, reading pending records, one blob upkeep pass over a full blob folder, and a history
// snapshot with its import into a new store. First, the store's part of a first download: text clips
// committed in pages of 200 into an empty store, as sync_bench does without the server.
//
//   store_sync_bench [--clips N] [--pages P] [--page-size S] [--orphans O] [--texts T] [--dir PATH]
#include "support/ClipGenerator.h"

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
#include <sqlite3.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, so a very short step does not print as zero. The clock is
// monotonic, so a change of the system time cannot distort a result.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's values keep their order. With an even count it returns the
// upper of the two middle values: ten pages give index 5, the sixth smallest.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Creates no folders, so the parent of `path` must exist. A file that cannot be opened ends the
// process, since the later phases count on it being there.
void writeSmallFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    file.write(bytes);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int clips = 20'000;
    int pages = 10;
    int pageSize = 400;
    int orphans = 2'000;
    int texts = 10'000;
    QString dir;
    for (int i = 1; i < argc; ++i) {
        // Matches only when a value follows the option, and then moves `i` onto that value, so the
        // loop's own step goes on to the next option: "--clips 500" at 1 leaves `i` at 2, and the
        // loop continues at 3. An option without its value matches nothing and ends in the usage
        // message.
        const auto value = [&](const char* name) -> const char* {
            if (std::strcmp(argv[i], name) == 0 && i + 1 < argc)
                return argv[++i];
            return nullptr;
        };
        if (const char* v = value("--clips"))
            clips = std::atoi(v);
        else if (const char* v = value("--pages"))
            pages = std::atoi(v);
        else if (const char* v = value("--page-size"))
            pageSize = std::atoi(v);
        else if (const char* v = value("--orphans"))
            orphans = std::atoi(v);
        else if (const char* v = value("--texts"))
            texts = std::atoi(v);
        else if (const char* v = value("--dir"))
            dir = QString::fromLocal8Bit(v);
        else {
            std::fprintf(stderr,
                         "usage: %s [--clips N] [--pages P] [--page-size S] [--orphans O] [--texts T] [--dir PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    // The folder is removed when this object is destroyed. It is declared before the stores, so
    // they are destroyed, and their files closed, first. --dir puts the work on another disk.
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + "/store_sync_bench-XXXXXX" : dir + "/XXXXXX");
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    // A first download of text clips: pages of 200 new clips, each with its archived system fields.
    if (texts > 0) {
        // This store has a folder of its own, so the main store further down still starts empty.
        Database fresh(temporary.path() + "/texts");
        if (!fresh.isReady())
            return 1;
        ClipGenerator generator(0x7E575ull);
        double total = 0;
        // Only the inner loop advances `done`. With 450 texts the pages hold 200, 200 and 50
        // clips, and `moreComing` is false on the last one alone.
        for (int done = 0; done < texts;) {
            SyncDownloadPage page;
            for (; done < texts && page.changes.size() < 200; ++done)
                page.changes.push_back(RemoteSync::Clip{generator.nextText(), std::nullopt, QByteArray(160, 's')});
            page.token = QByteArray::number(done);
            page.moreComing = done < texts;
            // The clock starts once the page is built, so generating the clips is not counted.
            const auto start = Clock::now();
            fresh.commitSyncPage(page, QStringLiteral("bench"));
            total += millisecondsSince(start);
        }
        std::printf("commitSyncPage, %d text clips into an empty store in pages of 200: %.2f s = %.0f records/s\n",
                    texts, total / 1000, texts / (total / 1000));
    }

    const QString root = temporary.path() + "/store";
    std::printf("store_sync_bench: %d clips, %d pages of %d changes, %d orphan files\n", clips, pages, pageSize,
                orphans);

    {
        // Opened and closed once so that the database has its tables before the raw connection
        // inserts into them.
        Database created(root);
        if (!created.isReady())
            return 1;
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(root + "/sorvanta.sqlite").constData(), &db);
        const auto start = Clock::now();
        // The fill skips the store's own insert path. It returns -1 when a statement fails.
        const int added = ClipGenerator::fillThroughSql(db, clips);
        sqlite3_close(db);
        std::printf("fill: %d rows in %.1f s\n", added, millisecondsSince(start) / 1000);
    }
    Database store(root);
    if (!store.isReady())
        return 1;
    // Every referenced blob exists, as in a real store.
    {
        // A second connection beside the open store, used only for reading. DISTINCT writes a blob
        // once even when several clips name it, and the thumbnail takes the same name in its own
        // folder.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(root + "/sorvanta.sqlite").constData(), &db);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT DISTINCT blobPath FROM clip WHERE blobPath IS NOT NULL", -1, &select, nullptr);
        int files = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
            writeSmallFile(root + "/blobs/" + name, "blob");
            writeSmallFile(root + "/thumbs/" + name, "thumb");
            ++files;
        }
        // The statement goes before the connection, because sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(select);
        sqlite3_close(db);
        std::printf("referenced blob files: %d (and as many thumbnails)\n", files);
    }

    // Pending records: every clip marked by the fill.
    {
        const auto start = Clock::now();
        // Only the size is kept, so the measured time covers building the whole list and freeing
        // it again.
        const qsizetype pending = store.pendingRecords().size();
        std::printf("pendingRecords: %lld records in %.1f ms\n", static_cast<long long>(pending),
                    millisecondsSince(start));
    }

    // Downloaded pages: half new image clips with a staged file, half updates of stored clips.
    {
        const QString staging = temporary.path() + "/staging";
        QDir().mkpath(staging);
        // The fixed seed and start second give the same new clips on every run.
        ClipGenerator generator(0xB0B5ull, 1'700'000'000);
        // Read once, outside the timing. The updates below pick from this list by remainder, so
        // the history must hold at least one clip.
        const QList<ClipItem> existing = store.fetchAllClips(false);
        std::vector<double> times;
        int serial = 0;
        for (int p = 0; p < pages; ++p) {
            SyncDownloadPage page;
            for (int i = 0; i < pageSize; ++i) {
                if (i % 2 == 0) {
                    // The generator may return a clip of another kind. Kind and blob name are
                    // overwritten, while its uuid and fingerprint stay, so it still counts as a
                    // new clip.
                    ClipItem clip = generator.next();
                    // `serial` runs on across pages, so no two staged files share a name. The same
                    // name goes into the clip and its attachment, which ties the two together.
                    const QString name = QStringLiteral("sync-%1.png").arg(++serial);
                    clip.kind = ClipKind::image;
                    clip.blobPath = name;
                    writeSmallFile(staging + "/" + name, "downloaded image bytes");
                    page.attachments.push_back(StagedSyncAttachment{staging + "/" + name, name});
                    page.changes.push_back(RemoteSync::Clip{clip, std::nullopt, QByteArray(300, 's')});
                } else {
                    // Walks on through the history from page to page, so pages update different
                    // clips until the index wraps. With 400 changes a page, page 1 and i = 3 take
                    // clip 403; ten such pages stay below index 4,000.
                    ClipItem clip = existing.at((p * pageSize + i) % existing.size());
                    clip.title = QStringLiteral("retitled %1").arg(i);
                    page.changes.push_back(RemoteSync::Clip{clip, std::nullopt, QByteArray(300, 's')});
                }
            }
            page.token = QByteArray::number(p + 1);
            page.moreComing = p + 1 < pages;
            // Staged files are written before the clock starts, so only the commit itself is
            // timed.
            const auto start = Clock::now();
            store.commitSyncPage(page, QStringLiteral("bench"));
            times.push_back(millisecondsSince(start));
        }
        // The median keeps one slow commit from shifting the figure, and the maximum shows it.
        // Milliseconds times 1000 over the page size gives microseconds per change: 20 ms for 400
        // changes is 50 us.
        const double middle = median(times);
        std::printf("commitSyncPage (%d changes, %d files): median %.1f ms, max %.1f ms, %.1f us per change\n",
                    pageSize, pageSize / 2, middle, *std::max_element(times.begin(), times.end()),
                    middle * 1000 / pageSize);
    }

    // One upkeep pass over the full blob folder with some orphans.
    {
        // No clip names these files, which is what makes them orphans.
        for (int i = 0; i < orphans; ++i)
            writeSmallFile(root + QStringLiteral("/blobs/orphan-%1.png").arg(i), "orphan");
        const auto start = Clock::now();
        store.cleanupOrphanBlobs(0, Date::now());
        const double pass = millisecondsSince(start);
        // The second pass depends on the first having moved the orphans already, so it shows the
        // cost of upkeep alone.
        const auto idle = Clock::now();
        store.cleanupOrphanBlobs(60, Date::now());
        std::printf("cleanupOrphanBlobs: %.1f ms moving %d orphans; %.1f ms for a pass with nothing to move\n", pass,
                    orphans, millisecondsSince(idle));
    }

    // Snapshot and import of the whole history.
    {
        const QString backup = temporary.path() + "/backup";
        QDir().mkpath(backup);
        auto start = Clock::now();
        const QStringList written = store.snapshotHistory(backup);
        std::printf("snapshotHistory: %.1f ms, %lld names\n", millisecondsSince(start),
                    static_cast<long long>(written.size()));
        // Opening the new store and collecting the names happen before the clock is restarted, so
        // neither counts towards the import.
        Database restored(temporary.path() + "/restored");
        QSet<QString> files;
        // The snapshot's list also has names outside blobs/; the import gets only the blob names,
        // with their prefix kept.
        for (const QString& name : written) {
            if (name.startsWith(QLatin1String("blobs/")))
                files.insert(name);
        }
        start = Clock::now();
        restored.importHistory(backup + "/history.sqlite", files);
        std::printf("importHistory: %.1f ms for %d clips\n", millisecondsSince(start), restored.totalClipCount());
    }
    return 0;
}
