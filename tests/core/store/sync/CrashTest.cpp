// A process killed in the middle of a page commit or a quarantine pass loses no clip and no file.
#include "SyncTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. It hands the helper the
// environment of the test process.
extern char** environ;

namespace {

// Must build the same names as the function in the helper, because the tests look for the files by
// these names. Index 7 gives sync-00007.png.
QString crashClipName(int index) {
    return QStringLiteral("sync-%1.png").arg(index, 5, 10, QLatin1Char('0'));
}

struct HelperRun {
    bool killedMidway = false; // SIGKILL ended it before it finished
    // Stays -1 unless the helper exits by itself, so it also marks a failed start or an end by
    // signal.
    int exitStatus = -1;
};

// Starts the helper and kills it as soon as `moment` says so. `moment` is polled while it runs.
HelperRun runAndKill(const QStringList& arguments, const std::function<bool()>& moment) {
    // The argument pointers lead into these byte arrays, so the list is filled before any pointer
    // is taken and lives until the function returns.
    std::vector<QByteArray> storage{QByteArray(STORE_SYNC_CRASH_HELPER)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    HelperRun run;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << STORE_SYNC_CRASH_HELPER;
        return run;
    }
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (true) {
        // With WNOHANG the call returns 0 while the helper runs. Checking this first means that a
        // helper found finished is reported with its exit status and is not sent a signal.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run; // it finished on its own
        }
        // The limit of 60 seconds keeps a helper that hangs from blocking the test run.
        if (moment() || timer.elapsed() > 60'000)
            break;
        // The pause is short because the moment to hit may last just a fraction of a second.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    // This waits until the process is really gone, so nothing writes to the store during the
    // checks. The status also reveals a helper that exited just before the signal, in which case
    // killedMidway stays false.
    waitpid(pid, &status, 0);
    run.killedMidway = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return run;
}

// Counts plain files without opening the store. A folder that does not exist yet counts as 0, so
// polling can start at once.
int fileCount(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files).size());
}

} // namespace

class CrashTest : public SyncStoreTest {
protected:
    // The database is whole, and every clip it names has its file.
    void expectConsistentStore(const QString& storeRoot) {
        // A raw connection checks the file as the killed process left it, without going through
        // the Database class.
        RawDatabase check(storeRoot + "/sorvanta.sqlite");
        EXPECT_EQ(check.value("PRAGMA integrity_check"), "ok");
        const QStringList blobs = check.rows("SELECT blobPath FROM clip WHERE blobPath IS NOT NULL");
        int missing = 0;
        for (const QString& name : blobs)
            missing += exists(storeRoot + "/blobs/" + name) ? 0 : 1;
        EXPECT_EQ(missing, 0) << "committed clips without their file";
    }
};

TEST_F(CrashTest, KilledPageCommitLeavesEveryStagedFileMovedOrStaged) {
    // The count is large so that the commit lasts long enough for polling to catch it midway.
    constexpr int count = 3000;
    // Progress is read from the number of files in the blob folder: 1 to 2999 means that files are
    // still moving, and 3000 means that all have moved and the rows are being handled.
    const std::vector<std::pair<const char*, std::function<bool(int)>>> moments = {
        {"while the files move", [](int moved) { return moved > 0 && moved < count; }},
        {"while the rows are written", [](int moved) { return moved == count; }},
    };
    int caseNumber = 0;
    for (const auto& [label, moment] : moments) {
        SCOPED_TRACE(label);
        // Each case gets a store of its own, commit-1 and commit-2, so a kill in the first cannot
        // affect the second.
        const QString base = folder.path() + QStringLiteral("/commit-%1").arg(++caseNumber);
        const QString storeRoot = base + "/store";
        const QString stagingFolder = base + "/staging";
        ASSERT_TRUE(QDir().mkpath(stagingFolder));
        {
            // Sets up an empty store and closes it again before the helper opens the same folder.
            Database prepared(storeRoot);
            ASSERT_TRUE(prepared.isReady());
        }
        for (int i = 0; i < count; ++i)
            writeFile(stagingFolder + "/" + crashClipName(i), QByteArray::number(i));

        // The binding is captured by name with an initializer, because C++17 does not let a lambda
        // capture a structured binding directly.
        const HelperRun run = runAndKill({"commit", storeRoot, stagingFolder, QString::number(count)},
                                         [&, &moment = moment] { return moment(fileCount(storeRoot + "/blobs")); });
        ASSERT_TRUE(run.killedMidway) << "the helper finished first (exit " << run.exitStatus << ")";

        expectConsistentStore(storeRoot);
        Database reopened(storeRoot);
        ASSERT_TRUE(reopened.isReady());
        RawDatabase check(storeRoot + "/sorvanta.sqlite");
        const qint64 clips = check.count("SELECT COUNT(*) FROM clip");
        const auto token = reopened.syncCheckpoint("scope");
        // The kill can fall on either side of the transaction's commit, so both results are valid:
        // no rows and no token, or 3000 rows with the token.
        if (clips == 0) {
            EXPECT_FALSE(token) << "no rows, no token";
        } else {
            EXPECT_EQ(clips, count) << "a page is applied whole or not at all";
            EXPECT_EQ(token.value_or(""), "crash-token");
        }
        int lost = 0;
        int twice = 0;
        for (int i = 0; i < count; ++i) {
            const bool staged = exists(stagingFolder + "/" + crashClipName(i));
            const bool moved = exists(storeRoot + "/blobs/" + crashClipName(i));
            // A file must be in exactly one place. In neither folder it is lost, and in both it
            // was copied rather than moved.
            lost += !staged && !moved ? 1 : 0;
            twice += staged && moved ? 1 : 0;
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(twice, 0);
    }
}

TEST_F(CrashTest, KilledQuarantinePassLosesNoFile) {
    constexpr int referencedCount = 200;
    constexpr int orphanCount = 4000;
    const QString storeRoot = root();
    QStringList referenced;
    {
        Database& db = store();
        for (int i = 0; i < referencedCount; ++i) {
            const QString name = QStringLiteral("kept-%1.png").arg(i);
            ClipItem clip = remoteClip(QStringLiteral("kept %1").arg(i), ClipKind::image, name);
            ASSERT_TRUE(db.insertClip(clip, false, false).inserted);
            writeFile(blob(name));
            writeFile(thumb(name));
            referenced.append(name);
        }
        for (int i = 0; i < orphanCount; ++i)
            writeFile(blob(QStringLiteral("orphan-%1.png").arg(i)));
        // Closes this process's store so that the helper works on the folder alone. Later calls of
        // store() open it again.
        database.reset();
    }

    // Adds up the blobs of all batches from the folders alone, so it can be polled while the
    // helper works.
    const auto quarantined = [&] {
        int moved = 0;
        for (const QString& batch : QDir(storeRoot + "/quarantine").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            moved += fileCount(storeRoot + "/quarantine/" + batch + "/blobs");
        return moved;
    };
    // Kills between the first and the last move, that is with 1 to 3999 of the 4000 orphans in
    // quarantine.
    const HelperRun run = runAndKill({"cleanup", storeRoot}, [&] {
        const int moved = quarantined();
        return moved > 0 && moved < orphanCount;
    });
    ASSERT_TRUE(run.killedMidway) << "the helper finished first (exit " << run.exitStatus << ")";

    expectConsistentStore(storeRoot);
    for (const QString& name : referenced) {
        EXPECT_TRUE(exists(blob(name))) << name.toStdString();
        EXPECT_TRUE(exists(thumb(name))) << name.toStdString();
    }
    // The blob folder also holds the 200 referenced files, which are taken off first. If 1500
    // orphans have moved, 2700 files remain there, and 2500 plus 1500 gives 4000.
    const int left = fileCount(storeRoot + "/blobs") - referencedCount;
    const int moved = quarantined();
    EXPECT_GT(moved, 0);
    EXPECT_EQ(left + moved, orphanCount) << "every orphan is in the blob folder or in quarantine";

    // The next pass finishes the work.
    store().cleanupOrphanBlobs(0, Date::now());
    EXPECT_EQ(fileCount(storeRoot + "/blobs"), referencedCount);
    // The sum covers the batch of the killed pass and that of the second one, so the earlier files
    // must still be there.
    EXPECT_EQ(quarantined(), orphanCount);
}
