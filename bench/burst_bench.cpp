// Bursts of copies against the real program on its own Xvfb, and the same against CopyQ when it is
// installed: one window copies 20 distinct 1 KB texts 50, 100 and 200 ms apart (as an editor does when
// several things are copied quickly) and the bench counts how many were kept; single copies 300 ms apart
// time copy to first read of the text (both) and copy to stored row (Sorvanta, whose store it can read);
// then, with 1,000 clips stored, the process is left idle and its wake-ups (context switches of all its
// threads) and CPU ticks are counted, after a settling time longer than the 30 s a thread pool's idle thread
// lives (its exit costs a tick that belongs to the work before, not to idling).
//
// Before all that, Sorvanta alone meets 500 copies in 10 s from one window three times: with nothing of its own
// open, with its panel open (its hot key, sent with XTest) and with a paste stack running (started through its
// action on a private session bus), which puts its next clip back on the clipboard between the copies. Each
// says how many were stored, whether the last one was, and whether a copy made after the burst still is.
//
//   burst_bench [--runs N] [--idle-seconds S] [--settle-seconds S] [--no-copyq] [--bursts-only]
// Each program runs with a private HOME. Skips (exit 0) without Xvfb.
#include "core/ClipTypes.h"
#include "core/store/Database.h"
#include "support/ClipboardOwner.h"
#include "support/PrivateXServer.h"
#include "support/XcbHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

double ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest-rank percentile, taking the samples by value so that sorting leaves the caller's order
// alone. No samples give 0, which is why the callers print the number of samples beside the
// result.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest index. For 30 samples, p = 0.5 gives 0.5 *
    // 29 + 0.5 = 15, the sixteenth smallest; p = 1.0 gives 29.5, cut to 29, the largest.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// The label goes first and is followed by a space, and both matter: texts differ in their label
// alone, and the CopyQ count looks at just the first 80 characters. A label must therefore stay
// well below that length.
std::string kilobyteText(const std::string& label) {
    std::string s = label + " ";
    const char* words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot ", "golf "};
    for (int i = 0; s.size() < 1024; ++i)
        s += words[i % 7];
    // The loop stops at or just past 1024 bytes, so this cuts the last word to make every text the
    // same size.
    s.resize(1024);
    return s;
}

using Owner = BenchClipboard::Owner;

// Ticks of CPU and context switches of each thread of a process, from /proc.
struct ProcessUse {
    long long ticks = 0;
    // The key is the thread id in a sample of one process, and "pid/thread" in the combined sample
    // that measure() builds.
    QHash<QString, long long> switches; // by thread
};

// Switches made between two samples, counting threads that came or went in between.
long long switchesBetween(const ProcessUse& before, const ProcessUse& after) {
    long long n = 0;
    // A thread missing from the earlier sample counts from 0, so all its switches are included:
    // before {a: 10} and after {a: 14, b: 3} give 4 + 3 = 7.
    for (auto it = after.switches.begin(); it != after.switches.end(); ++it)
        n += it.value() - before.switches.value(it.key(), 0);
    return n;
}

// CPU ticks come from the process's own stat file, which already sums its threads, while context
// switches are kept per thread and have to be gathered from each task directory. A process that
// cannot be read yields zero ticks and no threads.
ProcessUse processUse(qint64 pid) {
    ProcessUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // split starts after the last ')' and its space. Index 0 is then the state, the third
        // field of the line, which puts the parent pid at index 1 and utime and stime (fields 14
        // and 15) at 11 and 12.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        use.ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
    }
    for (const QString& task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        // A thread can end between the listing of the directory and this open; it is then left out
        // of the sample.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& l : status.readAll().split('\n')) {
            // Adds both kinds into one number per thread. The match is on the start of the line
            // because the first name is also contained in the second.
            if (l.startsWith("voluntary_ctxt_switches:") || l.startsWith("nonvoluntary_ctxt_switches:"))
                use.switches[task] += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return use;
}

// Returns the process and all its descendants found in /proc at this moment, the process itself
// first. Processes started later are not in the list.
QList<qint64> withChildren(qint64 pid) {
    QList<qint64> out{pid};
    // The list grows while it is walked: each child found is appended and later has its own turn
    // as a parent, so grandchildren are found too. This needs the index and the size read afresh
    // on each pass; an iterator would not survive the appends.
    for (qsizetype i = 0; i < out.size(); ++i) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 candidate = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
            // Processes come and go during the scan, so one that has vanished since the listing is
            // passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toLongLong() == out[i] && !out.contains(candidate))
                out << candidate;
        }
    }
    return out;
}

// One clipboard manager under test: how it is started, and how many of a list of texts it keeps.
struct Manager {
    QString name;
    std::unique_ptr<QProcess> process;
    // Has to be set, since measure() calls it without a test; the two functions after it may be
    // left empty and are tested first.
    std::function<int(const std::vector<std::string>&)> countKept;
    std::function<bool(const std::string&)> isStored; // empty: cannot be asked cheaply
    std::function<void()> losses;                     // prints what the program said of lost copies
};

// Counts how many of the texts have a row with exactly that text. Each call opens its own
// read-only connection, so it can run beside the program that is writing the store. If the store
// cannot be opened the result is 0, the same as when nothing was kept.
int sqliteCount(const QString& databasePath, const std::vector<std::string>& texts) {
    sqlite3* db = nullptr;
    int kept = 0;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The program under test may hold a lock on the store; this waits up to 2 s for it instead
        // of failing at once and counting a stored text as missing.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT 1 FROM clip WHERE text = ?1", -1, &st, nullptr);
        for (const std::string& t : texts) {
            // A statement that has been stepped must be reset before it takes a new binding; on
            // the first pass this does nothing.
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, t.data(), int(t.size()), SQLITE_TRANSIENT);
            // One step is enough: it finds a first row or none, so a text stored twice still adds
            // 1.
            kept += sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
    }
    // Called after a failed open as well, because SQLite normally hands out a handle even then and
    // it has to be released.
    sqlite3_close_v2(db);
    return kept;
}

// Runs one client command and returns what it printed. The exit code is not looked at: a command
// that could not start gives an empty string, so callers have to judge by the output.
QString runCopyq(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("copyq"), args);
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Polls every 20 ms and tests the condition before the deadline, so it is asked at least once and
// once more after the last sleep. The timeout does not interrupt a running condition: one that
// starts a process can carry the wait past timeoutMs. No event loop runs meanwhile, so the
// condition must find its answer itself, by reading a file or asking a process.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Runs the bursts, then the single copies, then the idle count, in that order because the idle
// count must come after all copying has died down. The manager's process must already be running
// and ready to capture. One owner serves all copies and stays alive through the idle stretch, so
// the clipboard does not lose its owner while wake-ups are counted.
void measure(Manager& manager, int runs, int idleSeconds, int settleSeconds) {
    std::printf("== %s\n", qPrintable(manager.name));
    QThread::sleep(5); // past the work of its start
    Owner owner;
    // Makes the texts of this call unlike those of any other, so a match in the store can come
    // from this call's copies alone.
    const std::string runTag = QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
    for (int interval : {50, 100, 200}) {
        std::string keptPerRun;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::string> texts;
            for (int i = 0; i < 20; ++i) {
                texts.push_back(kilobyteText("burst " + runTag + " " + std::to_string(interval) + " " +
                                             std::to_string(run) + " " + std::to_string(i)));
            }
            const auto start = SteadyClock::now();
            for (int i = 0; i < 20; ++i) {
                owner.copy(texts[i]);
                // Sleeps until a time reckoned from the start rather than for a fixed span, so the
                // time spent in copy() does not add up. At 50 ms, copy 0 is made at 0, copy 1 at
                // 50 and copy 19 at 950 ms; a copy that ran late is followed by the next at once.
                std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * interval));
            }
            // Gives the program 3 s to finish storing before the count, so that slow storing is
            // not taken for a loss.
            QThread::msleep(3000);
            keptPerRun += (keptPerRun.empty() ? "" : ", ") + std::to_string(manager.countKept(texts)) + "/20";
        }
        std::printf("  burst of 20, %3d ms apart: kept %s\n", interval, keptPerRun.c_str());
    }

    std::vector<double> toRead;
    std::vector<double> toStored;
    for (int i = 0; i < 30; ++i) {
        const std::string text = kilobyteText("single " + runTag + " " + std::to_string(i));
        const auto taken = owner.copy(text);
        std::optional<SteadyClock::time_point> storedAt;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            // Asked until the first yes and then no more, which keeps the earliest time seen and
            // spares the store further queries. The time is taken after the query returns, so it
            // includes the query and up to one polling pause.
            if (manager.isStored && !storedAt && manager.isStored(text))
                storedAt = SteadyClock::now();
            // A manager whose store cannot be asked is done at the first read; otherwise both
            // events are awaited, in whichever order they come.
            if (owner.firstRead() && (!manager.isStored || storedAt))
                break;
            QThread::usleep(manager.isStored ? 2000 : 500);
        }
        // A copy that was not read within the 5 s adds no sample, and the same goes for the stored
        // time below. The percentiles thus cover the copies that made it, and the printed "of 30"
        // tells how many those were.
        if (const auto read = owner.firstRead())
            toRead.push_back(ms(*read - taken));
        if (storedAt)
            toStored.push_back(ms(*storedAt - taken));
        QThread::msleep(300);
    }
    std::printf("  copy to first read of the text: p50 %.1f ms, worst %.1f ms (%zu of 30 read)\n",
                percentile(toRead, 0.5), percentile(toRead, 1.0), toRead.size());
    if (manager.isStored) {
        std::printf("  copy to stored row:             p50 %.1f ms, worst %.1f ms (%zu of 30 stored; store polled "
                    "every 2 ms)\n",
                    percentile(toStored, 0.5), percentile(toStored, 1.0), toStored.size());
    }

    QThread::sleep(settleSeconds); // let late work end, and idle pool threads expire
    // The program and the processes it started (CopyQ watches the clipboard from a child process).
    const QList<qint64> pids = withChildren(manager.process->processId());
    // Adds up one sample over a fixed list of processes, so both samples look at the same ones.
    // The pid goes in front of the thread id to show which process a thread belongs to.
    const auto sample = [&pids] {
        ProcessUse all;
        for (qint64 pid : pids) {
            const ProcessUse one = processUse(pid);
            all.ticks += one.ticks;
            for (auto it = one.switches.begin(); it != one.switches.end(); ++it)
                all.switches.insert(QString::number(pid) + QLatin1Char('/') + it.key(), it.value());
        }
        return all;
    };
    const ProcessUse before = sample();
    QThread::sleep(idleSeconds);
    const ProcessUse after = sample();
    const long long switches = switchesBetween(before, after);
    // switchesBetween() walks the later sample, so a thread that ended in between adds nothing to
    // its sum. Such threads are counted here and printed beside the result.
    qsizetype ended = 0;
    for (auto it = before.switches.begin(); it != before.switches.end(); ++it)
        ended += after.switches.contains(it.key()) ? 0 : 1;
    std::printf("  idle %d s after %d s: %.2f wake-ups a second (%lld context switches), %lld CPU ticks, "
                "%lld threads ended\n",
                idleSeconds, settleSeconds, double(switches) / idleSeconds, switches, after.ticks - before.ticks,
                qint64(ended));
    if (manager.losses)
        manager.losses();
}

// True if the program started, ended by itself within 30 s and returned 0. Its output is thrown
// away to keep it out of the report.
bool runQuietly(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// xdotool prints one window id for each match, so any output means the panel is on screen. The
// anchors in the pattern keep out windows that merely have the name within a longer title. Without
// xdotool the output is empty and the answer is false.
bool panelVisible(const QProcessEnvironment& env) {
    QProcess search;
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Sorvanta$")});
    search.waitForFinished(10'000);
    return !search.readAllStandardOutput().trimmed().isEmpty();
}

// 500 copies, 20 ms apart, from one window, in each of the three states of the program.
void measureLongBursts(const QProcessEnvironment& env, const QString& log, const QString& databasePath,
                       const std::string& runTag) {
    // Reads the whole log again on each call and asks for a number of occurrences, since the log
    // grows and may already hold the same line from earlier.
    const auto logHas = [&log](const QString& line, qsizetype times) {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).count(line) >= times;
    };
    const bool xdotool = !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    const QString panelKey = QStringLiteral("shift+super+v");
    const QString heard = QStringLiteral("Hot key pressed: activation");
    // enter() brings the program into the state and says whether it got there. leave() runs after
    // the burst, and not at all when enter() returned false.
    struct State {
        const char* name;
        std::function<bool()> enter;
        std::function<void()> leave;
    };
    const QList<State> states = {
        {"nothing open", [] { return true; }, [] {}},
        {"panel open",
         [&] {
             QFile f(log);
             // The presses already logged are counted before the key is sent, so the wait below is
             // for one more than that: with 2 in the log it waits for the third.
             const qsizetype before = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(heard) : 0;
             // The order of these steps matters: the key is sent once the program has logged that
             // it holds its hot keys, as an earlier press could go unheard. Then come the log line
             // for this press and the window itself, so the burst starts with the panel really
             // open.
             return xdotool && waitFor([&] { return logHas(QStringLiteral("Hot keys held"), 1); }, 30'000) &&
                    runQuietly(env, QStringLiteral("xdotool"), {QStringLiteral("key"), panelKey}) &&
                    waitFor([&] { return logHas(heard, before + 1); }, 10'000) &&
                    waitFor([&] { return panelVisible(env); }, 10'000);
         },
         [&] {
             // The same key is sent again, and the wait lets the next state start without the
             // panel.
             runQuietly(env, QStringLiteral("xdotool"), {QStringLiteral("key"), panelKey});
             waitFor([&] { return !panelVisible(env); }, 10'000);
         }},
        {"paste stack running",
         [&] {
             // main() puts the address into the environment once its bus has printed one. Without
             // it the action is not tried and the state is reported as skipped. One occurrence in
             // the log is enough here, because this state is entered once in a run.
             return env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")) &&
                    runQuietly(env, QStringLiteral(SORVANTA_BIN),
                               {QStringLiteral("--action"), QStringLiteral("start-paste-stack")}) &&
                    waitFor([&] { return logHas(QStringLiteral("Paste stack requested"), 1); }, 10'000);
         },
         [&] {
             runQuietly(env, QStringLiteral(SORVANTA_BIN),
                        {QStringLiteral("--action"), QStringLiteral("end-paste-stack")});
         }},
    };
    Owner editor;
    for (const State& state : states) {
        if (!state.enter()) {
            std::printf("  500 copies in 10 s, %s: could not get there; skipped\n", state.name);
            continue;
        }
        std::vector<std::string> texts;
        for (int i = 0; i < 500; ++i)
            texts.push_back(kilobyteText("long burst " + runTag + " " + state.name + " " + std::to_string(i)));
        const auto start = SteadyClock::now();
        for (int i = 0; i < 500; ++i) {
            editor.copy(texts[i]);
            std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * 20));
        }
        // Taken after the last scheduled sleep, so it is 10 s when the copies kept to their times
        // and more when copy() fell behind.
        const double copying = ms(SteadyClock::now() - start);
        // Settled once the count stays put for two seconds.
        int stored = -1;
        // Eight unchanged counts in a row, 250 ms apart, make the two seconds. Since stored begins
        // at -1, the first count never passes for unchanged, so at least nine counts are made. The
        // limit of 240 rounds ends the wait after 60 s of pauses, plus the time of the queries, if
        // the count keeps moving.
        for (int unchanged = 0, round = 0; unchanged < 8 && round < 240; ++round) {
            const int now = sqliteCount(databasePath, texts);
            unchanged = now == stored ? unchanged + 1 : 0;
            stored = now;
            QThread::msleep(250);
        }
        const bool last = sqliteCount(databasePath, {texts.back()}) == 1;
        // Copied after the count has settled and under a label of its own, so it does not enter
        // the number stored; it shows whether capture still works after the burst.
        const std::string after = kilobyteText("after the long burst " + runTag + " " + state.name);
        editor.copy(after);
        const bool stillReading = waitFor([&] { return sqliteCount(databasePath, {after}) == 1; }, 10'000);
        std::printf("  500 copies in %.1f s, %s: stored %d, the last %s, a copy after it %s\n", copying / 1000,
                    state.name, stored, last ? "stored" : "NOT stored",
                    stillReading ? "stored" : "NOT stored (capture stopped reading)");
        state.leave();
    }
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int idleSeconds = 60;
    int settleSeconds = 35;
    bool copyq = true;
    bool burstsOnly = false;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value is accepted only with an argument after it; as the last
        // word it is ignored, like any unknown argument. A value that is not a number becomes 0
        // through atoi.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--idle-seconds") && i + 1 < argc)
            idleSeconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--settle-seconds") && i + 1 < argc)
            settleSeconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-copyq"))
            copyq = false;
        else if (!std::strcmp(argv[i], "--bursts-only"))
            burstsOnly = true;
    }
    QCoreApplication app(argc, argv);
    QProcess xvfb;
    const QString display = startPrivateXServer(xvfb, "burst_bench");
    if (display.isEmpty())
        return 0;
    // This sets the display for the bench's own process; the programs under test get theirs
    // through privateEnvironment().
    qputenv("DISPLAY", display.toUtf8());

    // Sorvanta with 1,000 clips already stored.
    {
        // Declared first in the block so that it is destroyed last: the QProcess objects go before
        // it and kill whatever still runs, also on the early return, and then the directory is
        // removed.
        QTemporaryDir home;
        QProcessEnvironment env = privateEnvironment(home.path(), display);
        // A session bus of its own, for the actions that start and end a paste stack.
        QProcess bus;
        if (!QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            // --nofork keeps the daemon a direct child, so it can be ended through this object,
            // and --print-address=1 writes the address to standard output, where it is read as the
            // first line.
            bus.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
            // If no address comes within 10 s the environment stays without one, and the paste
            // stack burst is skipped. The address has to be in place before the environment is
            // handed to the program further down, because QProcess takes a copy.
            if (bus.waitForReadyRead(10'000))
                env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine().trimmed()));
        }
        const QString dataDir = home.filePath(QStringLiteral("data/Sorvanta"));
        {
            // The inner scope destroys this Database before the program starts, so the bench does
            // not keep the store open for writing beside it.
            Database seed(dataDir);
            for (int i = 0; i < 1000; ++i) {
                ClipItem clip;
                clip.kind = ClipKind::text;
                clip.text = QStringLiteral("seed clip %1 ").arg(i).repeated(8);
                // Computed from the text, so the text has to be set first.
                clip.fingerprint = Fingerprint::text(clip.text);
                clip.uuid = Database::newUUIDString();
                seed.insertClip(clip, false, false);
            }
        }
        QDir().mkpath(home.filePath(QStringLiteral("config/Sorvanta")));
        QFile settings(home.filePath(QStringLiteral("config/Sorvanta/settings.json")));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"hasCompletedOnboarding": true, "soundEffects": false})");
        // Closing writes the buffered text out; it must be on disk before the program starts and
        // reads its settings.
        settings.close();

        Manager sorvanta;
        sorvanta.name = QStringLiteral("Sorvanta");
        sorvanta.process = std::make_unique<QProcess>();
        sorvanta.process->setProcessEnvironment(env);
        sorvanta.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sorvanta.process->start(QStringLiteral(SORVANTA_BIN), {});
        const QString log = dataDir + QStringLiteral("/logs/sorvanta.log");
        // Copies made before capture has started would be counted as lost, so nothing is copied
        // until the log says it has.
        if (!waitFor(
                [&] {
                    QFile f(log);
                    return f.open(QIODevice::ReadOnly) && f.readAll().contains("Capture started");
                },
                30'000)) {
            std::puts("burst_bench: Sorvanta did not start capturing");
            return 1;
        }
        const QString databasePath = dataDir + QStringLiteral("/sorvanta.sqlite");
        sorvanta.countKept = [databasePath](const std::vector<std::string>& texts) {
            return sqliteCount(databasePath, texts);
        };
        sorvanta.isStored = [databasePath](const std::string& text) { return sqliteCount(databasePath, {text}) == 1; };
        // Groups the log's lines about lost copies by the reason given in them. It reads the log
        // from its beginning each time, so the call at the end of measure() includes the losses
        // already printed after the long bursts.
        sorvanta.losses = [log] {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            QHash<QString, int> reasons;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const qsizetype at = line.indexOf("Copy not stored: ");
                // 17 is the length of "Copy not stored: ", so the key is the rest of the line, the
                // reason alone.
                if (at >= 0)
                    ++reasons[QString::fromUtf8(line.mid(at + 17))];
            }
            for (auto it = reasons.begin(); it != reasons.end(); ++it)
                std::printf("  logged %d x: %s\n", it.value(), qPrintable(it.key()));
        };
        std::printf("== Sorvanta, 500 copies in 10 s from one window\n");
        measureLongBursts(env, log, databasePath, QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString());
        sorvanta.losses();
        if (!burstsOnly)
            measure(sorvanta, runs, idleSeconds, settleSeconds);
        sorvanta.process->terminate();
        sorvanta.process->waitForFinished(10'000);
        // The bus is ended after the program that is connected to it, and not at all when
        // dbus-daemon was missing or has already ended.
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }

    if (copyq && !burstsOnly && !QStandardPaths::findExecutable(QStringLiteral("copyq")).isEmpty()) {
        QTemporaryDir home;
        const QProcessEnvironment env = privateEnvironment(home.path(), display);
        Manager other;
        other.name = QStringLiteral("CopyQ");
        other.process = std::make_unique<QProcess>();
        other.process->setProcessEnvironment(env);
        other.process->setStandardOutputFile(QProcess::nullDevice());
        other.process->setStandardErrorFile(QProcess::nullDevice());
        other.process->start(QStringLiteral("copyq"), {});
        // The answer "0" shows two things at once: the server takes commands and its history is
        // empty. While it is still starting the output is something else, and the question is
        // asked again.
        if (!waitFor([&] { return runCopyq(env, {QStringLiteral("count")}).trimmed() == QStringLiteral("0"); },
                     30'000)) {
            std::puts("burst_bench: CopyQ did not start");
            return 1;
        }
        // Set before seeding, so that the history has room for the 1,000 seeds and the copies to
        // come: with the default three runs that is 3 * 3 * 20 + 30 = 210 more, and none is
        // dropped for want of space.
        runCopyq(env, {QStringLiteral("config"), QStringLiteral("maxitems"), QStringLiteral("5000")});
        // All the seeds go into a single add command, which costs one client process instead of a
        // thousand.
        QStringList seed{QStringLiteral("add")};
        for (int i = 0; i < 1000; ++i)
            seed << QStringLiteral("seed clip %1 ").arg(i).repeated(8);
        runCopyq(env, seed);
        // Works because measure() counts right after each burst, when its 20 texts are among the
        // newest items. The environment is captured by value, as the function is kept in the
        // Manager.
        other.countKept = [env](const std::vector<std::string>& texts) {
            // The newest 200 items' texts, read at once.
            QStringList args{QStringLiteral("separator"), QStringLiteral("\n"), QStringLiteral("read")};
            for (int i = 0; i < 200; ++i)
                args << QString::number(i);
            const QString all = runCopyq(env, args);
            int kept = 0;
            // Looks for the first 80 characters, which hold the whole label. The space after the
            // label matters: without it the text numbered 1 would also be found in those numbered
            // 10 to 19.
            for (const std::string& t : texts)
                kept += all.contains(QString::fromStdString(t.substr(0, 80)));
            return kept;
        };
        // isStored and losses are left empty for CopyQ, so measure() times the first read alone
        // and prints no line about stored rows or logged losses.
        measure(other, runs, idleSeconds, settleSeconds);
        // The server is asked to quit through its own client, then given 10 s to do so before the
        // QProcess is destroyed.
        runCopyq(env, {QStringLiteral("exit")});
        other.process->waitForFinished(10'000);
    } else if (copyq) {
        std::puts("== CopyQ: not installed (apt-get install copyq); skipped");
    }
    // The X server goes last, when the programs that were its clients have been shut down.
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
