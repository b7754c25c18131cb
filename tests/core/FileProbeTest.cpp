/*
 * Checks that FileProbe names the kind of thing at a path within a deadline, even when calls hang.
 * The first two tests compare the answers of look with a folder of known contents and with a list
 * of 100,000 paths. The last one fills the probe threads with jobs that block on a Gate: their
 * callers give up, later calls fail at once, and service returns after the gate opens. Gate and
 * counter are shared by pointer because the jobs outlive the callers that started them.
 */
#include "core/FileProbe.h"

#include <QDir>
#include <QList>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Holds probe threads until released, as calls on a hung mount would.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The predicate lets a thread that arrives after release pass at once, and keeps a spurious
    // wakeup from letting one through early.
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    // Setting the flag under the mutex means a thread about to sleep cannot miss it. The gate
    // never closes again.
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

} // namespace

TEST(FileProbeTest, KindsComeFromLstatAndNothingIsOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file.txt"));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, dir.filePath(QStringLiteral("link-to-fifo"))));
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link-to-file"))));
    // The target is never created. A link takes the kind of what it points to, so this one counts
    // as missing although the link itself exists.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));

    struct Case {
        const char* name;
        QString path;
        FileProbe::Kind kind;
    };
    const QList<Case> cases = {
        {"regular file", file, FileProbe::Kind::regular},
        {"folder", dir.path(), FileProbe::Kind::directory},
        {"FIFO (opening it would block)", fifo, FileProbe::Kind::other},
        {"link to a FIFO", dir.filePath(QStringLiteral("link-to-fifo")), FileProbe::Kind::other},
        {"link to a file", dir.filePath(QStringLiteral("link-to-file")), FileProbe::Kind::regular},
        {"dangling link", dir.filePath(QStringLiteral("dangling")), FileProbe::Kind::missing},
        {"missing", dir.filePath(QStringLiteral("nothing")), FileProbe::Kind::missing},
        {"empty path", QString(), FileProbe::Kind::missing},
    };
    QStringList paths;
    for (const Case& c : cases)
        paths << c.path;
    // One call for all paths: the answer at index i belongs to the path at index i, as the loop
    // below relies on.
    const QList<FileProbe::Kind> kinds = FileProbe::look(paths, QDeadlineTimer(10'000));
    ASSERT_EQ(kinds.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(kinds[i], cases[i].kind);
    }
}

TEST(FileProbeTest, LongListsAreLookedAtInSlicesAndCanStopAtTheFirstFound) {
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 100'000; ++i)
        paths << dir.filePath(QStringLiteral("missing-%1").arg(i));
    // The only two paths that exist lie far into the list, so an answer placed at the wrong index
    // would show.
    paths[70'001] = dir.path();
    paths[90'000] = dir.path();

    const QList<FileProbe::Kind> all = FileProbe::look(paths, QDeadlineTimer(60'000));
    ASSERT_EQ(all.size(), paths.size());
    EXPECT_EQ(all.count(FileProbe::Kind::directory), 2);
    EXPECT_EQ(all[70'001], FileProbe::Kind::directory);

    // With the last argument true the search ends after the first hit, yet the later index can
    // still be read. In this mode missing can also mean not looked at.
    const QList<FileProbe::Kind> first = FileProbe::look(paths, QDeadlineTimer(60'000), true);
    EXPECT_EQ(first[70'001], FileProbe::Kind::directory);
    EXPECT_EQ(first[90'000], FileProbe::Kind::missing); // never looked at
}

TEST(FileProbeTest, StuckCallsNeverHoldUpLaterOnes) {
    // The held jobs outlive their callers (that is the point), so what they touch is shared with them.
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> callers;
    // Every probe thread held: their callers give up at their deadline.
    for (int i = 0; i < FileProbe::maxThreads; ++i) {
        // The pointers are captured by value, so each held job keeps the gate and the counter
        // alive after its caller has returned.
        callers.emplace_back([gate, started] {
            const auto r = FileProbe::run<int>(
                [gate, started] {
                    // Counted before blocking, so the total shows how many threads are really
                    // occupied.
                    ++*started;
                    gate->wait();
                    return 1;
                },
                QDeadlineTimer(200));
            // After 200 ms the caller gets no value, while its job still sits at the gate.
            EXPECT_FALSE(r.has_value());
        });
    }
    // Joining ends only the callers; the probe threads stay blocked until release.
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(started->load(), FileProbe::maxThreads);

    // With no thread left, a new call fails at once instead of queueing behind them.
    EXPECT_FALSE(FileProbe::run<int>([] { return 2; }, QDeadlineTimer(QDeadlineTimer::Forever)).has_value());
    // A look that cannot run reports missing even for a folder that exists. With a deadline of
    // forever, queueing would hang the test here.
    EXPECT_EQ(FileProbe::look({QDir::tempPath()}, QDeadlineTimer(QDeadlineTimer::Forever)),
              QList<FileProbe::Kind>{FileProbe::Kind::missing});

    gate->release();
    QDeadlineTimer wait(10'000);
    std::optional<int> answer;
    // The held threads come free at some moment after release, so early tries may still find none.
    // The loop retries for up to ten seconds.
    while (!answer && !wait.hasExpired())
        answer = FileProbe::run<int>([] { return 3; }, QDeadlineTimer(1000));
    EXPECT_EQ(answer, 3);
}
