// The store under long texts.
// 1. A 4 MB random printable text is stored (on a worker, as capture stores it), a 1 KB copy follows 1 s later on
//    another worker, and the main thread reads the store every 10 ms meanwhile, as the panel, the menus and the
//    actions do (a clip, the pinboards, the concealed clips, the count, the write failure, in turn), while a worker
//    reads panel snapshots: the time from the second copy to its stored row, and the longest read.
// 2. A 60 MB text among 100,000 clips: what the panel snapshot (with suggestions), the newest 200 clips in full
//    (the recent lists of actions and AI tools), and searches cost; a word found only inside that text.
// 3. Opening that store, and opening it once its full-text index lost a row (the index is filled again: what an
//    upgrade to a new layout of the index costs once).
//
//   store_stall_bench [--big-bytes N] [--clips N] [--huge-bytes N] [--skip-history 1]
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include "core/store/Database.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

// What `tr -dc '[:print:]' < /dev/urandom | head -c N` gives: every character one of the 95 printable ASCII ones.
QString randomPrintable(int bytes, unsigned seed) {
    std::mt19937 rng(seed);
    QString text(bytes, Qt::Uninitialized);
    for (QChar& c : text)
        c = QChar(char16_t(0x20 + rng() % 95));
    return text;
}

// A text of words and lines, as a long log or document is.
QString wordText(int bytes) {
    const QStringList& words = ClipGenerator::vocabulary();
    QString text;
    text.reserve(bytes + 64);
    std::mt19937 rng(7);
    while (text.size() < bytes) {
        text += words.at(int(rng() % words.size()));
        text += rng() % 12 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    text.truncate(bytes);
    return text;
}

ClipItem textItem(const QString& text, double seconds) {
    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.fingerprint = Fingerprint::text(text);
    clip.uuid = Database::newUUIDString();
    clip.createdAt = Date::fromSeconds(seconds);
    clip.sourceBundleID = QStringLiteral("org.example.Bench");
    clip.sourceAppName = QStringLiteral("Bench");
    return clip;
}

double timed(const std::function<void()>& work) {
    const auto start = SteadyClock::now();
    work();
    return millisecondsBetween(start, SteadyClock::now());
}

// The median of `runs` runs of `work`, in milliseconds.
double median(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(timed(work));
    return percentile(times, 0.5);
}

bool stallSection(const QString& root, int bigBytes, int historyClips) {
    sqlite3* raw = ClipGenerator::createStoreConnection(root);
    if (!raw || ClipGenerator::fillThroughSql(raw, historyClips) < 0) {
        std::puts("store_stall_bench: could not fill the store");
        return false;
    }
    sqlite3_close_v2(raw);
    Database store(root);
    if (!store.isReady())
        return false;
    const qint64 someID = store.fetchClips(std::nullopt, SearchQuery{}, 1).value(0).id;

    const double now = 1'800'000'000;
    const ClipItem big = textItem(randomPrintable(bigBytes, 1), now);
    const ClipItem small = textItem(QStringLiteral("the copy after it ") + wordText(1000), now + 1);

    std::atomic<bool> bigDone{false}, smallDone{false}, stop{false};
    SteadyClock::time_point bigStart, bigStored, smallIssued, smallStored;
    const auto start = SteadyClock::now();
    std::thread bigWorker([&] {
        bigStart = SteadyClock::now();
        store.insertClip(big, true, false);
        bigStored = SteadyClock::now();
        bigDone = true;
    });
    std::thread smallWorker([&] {
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        smallIssued = SteadyClock::now();
        store.insertClip(small, true, false);
        smallStored = SteadyClock::now();
        smallDone = true;
    });
    std::vector<double> snapshotTimes;
    std::thread panelWorker([&] {
        while (!stop) {
            snapshotTimes.push_back(timed([&] {
                store.fetchPanelSnapshot(std::nullopt, SearchQuery{}, std::nullopt, QStringLiteral("org.example.Editor"),
                                         8192);
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // The main thread: one read every 10 ms, the kinds in turn.
    const char* names[] = {"clip", "pinboards", "concealed clips", "clip count", "write failure"};
    std::vector<double> readTimes;
    double longest = 0;
    const char* longestKind = "";
    auto next = SteadyClock::now();
    SteadyClock::time_point settled{};
    for (int n = 0;; ++n) {
        const int kind = n % 5;
        const double ms = timed([&] {
            switch (kind) {
            case 0:
                store.fetchClip(someID);
                break;
            case 1:
                store.fetchPinboards();
                break;
            case 2:
                store.concealedClipIDs();
                break;
            case 3:
                store.totalClipCount();
                break;
            default:
                store.lastWriteFailure();
                break;
            }
        });
        readTimes.push_back(ms);
        if (ms > longest) {
            longest = ms;
            longestKind = names[kind];
        }
        if (bigDone && smallDone && settled == SteadyClock::time_point{})
            settled = SteadyClock::now();
        if (settled != SteadyClock::time_point{} && SteadyClock::now() - settled > std::chrono::milliseconds(200))
            break;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    bigWorker.join();
    smallWorker.join();
    panelWorker.join();

    std::printf("%.1f MB random printable text, then a 1 KB copy 1 s later, over %d clips:\n", bigBytes / 1e6,
                historyClips);
    std::printf("  the big text's insert %.0f ms; the second copy to its stored row %.0f ms (target 1000 ms: %s)\n",
                millisecondsBetween(bigStart, bigStored), millisecondsBetween(smallIssued, smallStored),
                millisecondsBetween(smallIssued, smallStored) <= 1000 ? "met" : "NOT met");
    std::printf("  main-thread reads every 10 ms: %zu reads, p50 %.2f ms, p99 %.2f ms, longest %.2f ms (%s) "
                "(target 50 ms: %s)\n",
                readTimes.size(), percentile(readTimes, 0.5), percentile(readTimes, 0.99), longest, longestKind,
                longest <= 50 ? "met" : "NOT met");
    std::printf("  panel snapshots on a worker meanwhile: %zu, p50 %.1f ms, longest %.1f ms\n", snapshotTimes.size(),
                percentile(snapshotTimes, 0.5), percentile(snapshotTimes, 1.0));
    return true;
}

bool historySection(const QString& root, int clips, int hugeBytes) {
    sqlite3* raw = ClipGenerator::createStoreConnection(root);
    int filled = -1;
    const double fill = raw ? timed([&] { filled = ClipGenerator::fillThroughSql(raw, clips); }) : 0;
    sqlite3_close_v2(raw);
    if (filled < 0) {
        std::puts("store_stall_bench: could not fill the store");
        return false;
    }
    const QString marker = QStringLiteral("qzxvmarkerqzxv");
    double hugeInsert = 0;
    {
        Database store(root);
        // Newer than every generated clip, so every list holds it.
        ClipItem huge = textItem(wordText(hugeBytes) + QLatin1Char(' ') + marker, 1'900'000'000);
        hugeInsert = timed([&] { store.insertClip(huge, true, false); });
    }
    double opening = 0;
    std::unique_ptr<Database> opened;
    opening = timed([&] { opened = std::make_unique<Database>(root); });
    Database& store = *opened;

    ClipAccessFilter filter;
    filter.excludesConcealed = true;
    SearchQuery none;
    SearchQuery markerQuery;
    markerQuery.terms = marker;
    SearchQuery commonQuery;
    for (const QString& word : ClipGenerator::vocabulary()) {
        if (word.size() >= 5) {
            commonQuery.terms = word;
            break;
        }
    }
    SearchQuery shortQuery;
    shortQuery.terms = QStringLiteral("ab");

    const double snapshot = median(5, [&] {
        store.fetchPanelSnapshot(std::nullopt, none, std::nullopt, QStringLiteral("org.example.Editor"), 8192);
    });
    const double searchSnapshot = median(5, [&] {
        store.fetchPanelSnapshot(std::nullopt, commonQuery, std::nullopt, std::nullopt, 8192);
    });
    const double recent = median(5, [&] { store.fetchClips(std::nullopt, none, 200, filter); });
    int markerFound = 0;
    const double markerSearch =
        median(5, [&] { markerFound = int(store.fetchClips(std::nullopt, markerQuery, 80, filter).size()); });
    const double commonSearch = median(5, [&] { store.fetchClips(std::nullopt, commonQuery, 80, filter); });
    const double shortSearch = median(5, [&] { store.fetchClips(std::nullopt, shortQuery, 80, filter); });
    const auto firstPreview =
        store.fetchPanelSnapshot(std::nullopt, none, std::nullopt, std::nullopt, 8192).clips.value(0);

    std::printf("a %.0f MB text of words among %d clips (filled in %.1f s; its insert %.0f ms):\n", hugeBytes / 1e6,
                clips, fill / 1000, hugeInsert);
    std::printf("  panel snapshot with suggestions %.1f ms; searching a common word %.1f ms (first card %d characters "
                "of %d)\n",
                snapshot, searchSnapshot, int(firstPreview.text.size()), firstPreview.fullCharacterCount.value_or(0));
    std::printf("  newest 200 clips in full (recent lists) %.1f ms\n", recent);
    std::printf("  search: a word inside the long text %.1f ms (found %d), a common word %.1f ms, a two-letter word "
                "%.1f ms\n",
                markerSearch, markerFound, commonSearch, shortSearch);
    std::printf("  opening the store %.0f ms\n", opening);
    opened.reset();

    // One row out of the index: the next opening fills the index again.
    {
        sqlite3* again = nullptr;
        sqlite3_open_v2((root + "/" + Database::databaseFileName).toUtf8().constData(), &again, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_exec(again,
                     "INSERT INTO clipFTS(clipFTS, rowid, text, title) SELECT 'delete', id, text, title FROM clip "
                     "WHERE id = (SELECT MIN(id) FROM clip)",
                     nullptr, nullptr, nullptr);
        sqlite3_close_v2(again);
    }
    const double refill = timed([&] { Database reopened(root); });
    std::printf("  opening it with its full-text index to fill again %.0f ms\n", refill);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int bigBytes = intOption(argc, argv, "--big-bytes", 4'000'000);
    const int clips = intOption(argc, argv, "--clips", 100'000);
    const int hugeBytes = intOption(argc, argv, "--huge-bytes", 60'000'000);
    const bool skipHistory = intOption(argc, argv, "--skip-history", 0) != 0;

    QTemporaryDir folder;
    if (!stallSection(folder.filePath(QStringLiteral("stall")), bigBytes, 10'000))
        return 1;
    if (!skipHistory && !historySection(folder.filePath(QStringLiteral("history")), clips, hugeBytes))
        return 1;
    return 0;
}
