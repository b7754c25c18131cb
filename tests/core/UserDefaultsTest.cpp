/*
 * Checks a settings store that holds its values in memory and writes them to a JSON file when they
 * change. Many tests follow a value into the file and out again through a second UserDefaults on
 * the same path, which shows what was really written. Others change the file from outside, then
 * call reload or let the watch find the edit, and look at the signals and the diagnostics log.
 * With a FakeClock and a ManualScheduler, delays pass by advance; without a scheduler a bad read
 * is judged at once and a failed save has no timed retry.
 */
#include "core/UserDefaults.h"

#include "TestSupport.h"
#include "core/Diagnostics.h"
#include "core/testing/FakeClock.h"
#include "core/testing/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {
// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of stopping the test.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `done` holds or a generous limit passes.
bool processEventsUntil(const std::function<bool()>& done) {
    // At most 500 rounds, each with a 2 ms sleep and up to about 10 ms of events, so it gives up
    // after roughly one to six seconds. The condition is tested before each round, so one that
    // already holds costs nothing.
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// How many lines of the diagnostics log hold `text`.
qsizetype loggedLines(const QString& text) {
    // The log is shared by the whole process, and 500 recent lines of it are searched. Callers put
    // their own temporary path into the text, so lines from other tests do not count.
    return Diagnostics::shared().recentLines(500).filter(text).size();
}
} // namespace

TEST(UserDefaults, TellsAbsentFalseAndOtherTypesApart) {
    UserDefaults defaults;
    defaults.set(QStringLiteral("off"), false);
    defaults.set(QStringLiteral("one"), 1);
    defaults.set(QStringLiteral("word"), QStringLiteral("true"));
    const struct {
        const char* key;
        std::optional<bool> boolValue;
        bool contains;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"off", false, true},
        {"one", std::nullopt, true},
        {"word", std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaults.boolValue(QString::fromLatin1(c.key)), c.boolValue) << c.key;
        EXPECT_EQ(defaults.contains(QString::fromLatin1(c.key)), c.contains) << c.key;
    }
    // "absent or not a Boolean counts as on" reads the same for both.
    EXPECT_TRUE(defaults.boolOr(QStringLiteral("absent"), true));
    EXPECT_TRUE(defaults.boolOr(QStringLiteral("one"), true));
    EXPECT_FALSE(defaults.boolOr(QStringLiteral("off"), true));
    // An int stored as 1 reads as an integer and as a double, but not as a Boolean, and the false
    // stored under off does not read as 0. EXPECT_FALSE here asks whether the optional is empty.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("one")), 1);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("one")), 1.0);
    EXPECT_FALSE(defaults.integerValue(QStringLiteral("off")));
}

TEST(UserDefaults, EveryTypeSurvivesTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conf/settings.json"));
    // The length is given by hand because the data begins with a zero byte, at which a plain C
    // string would end: 3 bytes and 7 characters make 10.
    const QByteArray binary("\x00\x01\xff binary", 10);
    const QVariantMap nested{{QStringLiteral("n"), qint64(3)}, {QStringLiteral("d"), QVariant(binary)}};
    {
        UserDefaults defaults(path);
        defaults.set(QStringLiteral("bool"), true);
        // This is 2^53 + 1, the first positive whole number a double cannot hold, so a detour
        // through double would be seen as a changed last digit.
        defaults.set(QStringLiteral("int"), qint64(9007199254740993));
        defaults.set(QStringLiteral("double"), 2.0);
        defaults.set(QStringLiteral("fraction"), 0.1);
        defaults.set(QStringLiteral("string"), QStringLiteral("Grüße \"quoted\""));
        defaults.set(QStringLiteral("data"), binary);
        defaults.set(QStringLiteral("array"), QVariantList{QStringLiteral("a"), qint64(1), false});
        defaults.set(QStringLiteral("strings"), QStringList{QStringLiteral("x"), QStringLiteral("y")});
        defaults.set(QStringLiteral("dict"), nested);
        defaults.set(QStringLiteral("gone"), 1);
        defaults.remove(QStringLiteral("gone"));
    }
    // Qt's permission digits are hexadecimal: owner, current user, group, others. The mask takes
    // all four, so the file check fails if group or others have any right. The folder is checked
    // for the last two digits only.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0077, 0);

    UserDefaults reread(path);
    EXPECT_EQ(reread.boolValue(QStringLiteral("bool")), true);
    EXPECT_EQ(reread.integerValue(QStringLiteral("int")), qint64(9007199254740993));
    EXPECT_EQ(reread.doubleValue(QStringLiteral("double")), 2.0);
    EXPECT_FALSE(reread.integerValue(QStringLiteral("double"))); // 2.0 stays a double
    EXPECT_EQ(reread.doubleValue(QStringLiteral("fraction")), 0.1);
    EXPECT_EQ(reread.stringValue(QStringLiteral("string")), QStringLiteral("Grüße \"quoted\""));
    EXPECT_EQ(reread.dataValue(QStringLiteral("data")), binary);
    EXPECT_FALSE(reread.stringValue(QStringLiteral("data")));
    // The array holds a string, an integer and a Boolean. It is a list of three but not a list of
    // strings, so the typed read gives nothing instead of dropping items.
    EXPECT_EQ(reread.arrayValue(QStringLiteral("array"))->size(), 3);
    EXPECT_FALSE(reread.stringArrayValue(QStringLiteral("array")));
    EXPECT_EQ(reread.stringArrayValue(QStringLiteral("strings")),
              (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    const auto dict = reread.dictionaryValue(QStringLiteral("dict"));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(dict->value(QStringLiteral("d")).toByteArray(), binary);
    EXPECT_FALSE(reread.contains(QStringLiteral("gone")));

    // The file is plain JSON a person can read: data as {"$data": base64}.
    const auto json = nlohmann::json::parse(readFile(path).toStdString());
    EXPECT_EQ(json["data"]["$data"], binary.toBase64().toStdString());
    EXPECT_TRUE(json["int"].is_number_integer());
    EXPECT_TRUE(json["double"].is_number_float());
}

TEST(UserDefaults, ReadsHandWrittenFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    writeFile(path, R"({"a": 1, "b": 1.0, "c": 1e3, "d": true, "e": null, "f": {"$data": "AAE="},
                       "g": {"$data": "not base64!"}, "h": 18446744073709551615})");
    // The way a number is written decides its type: 1 is an integer, while 1.0 and 1e3 are
    // doubles. 18446744073709551615 is above the largest qint64 and becomes a double. The null
    // under e counts as absent, and AAE= decodes to the two bytes 00 and 01.
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.object(QStringLiteral("a")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults.object(QStringLiteral("b")).typeId(), QMetaType::Double);
    EXPECT_EQ(defaults.object(QStringLiteral("c")).typeId(), QMetaType::Double);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("d")), true);
    EXPECT_FALSE(defaults.contains(QStringLiteral("e")));
    EXPECT_EQ(defaults.dataValue(QStringLiteral("f")), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(defaults.dictionaryValue(QStringLiteral("g"))); // kept as the dictionary it is
    EXPECT_EQ(defaults.object(QStringLiteral("h")).typeId(), QMetaType::Double);
}

TEST(UserDefaults, BrokenFileIsKeptAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    writeFile(path, "{ \"half\": ");
    // The broken file yields no values when it is opened, but it stays in place until the first
    // save, so starting up and changing nothing leaves the user's text where it was.
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains(QStringLiteral("half")));
    EXPECT_EQ(defaults.keptInvalidFile(), QString()) << "nothing is moved before a save";
    QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);
    defaults.set(QStringLiteral("k"), true);
    // The old text has to be out of the way before the new file takes the same path, or it would
    // be lost.
    EXPECT_EQ(readFile(path + QStringLiteral(".invalid")), QByteArray("{ \"half\": "));
    EXPECT_EQ(UserDefaults(path).boolValue(QStringLiteral("k")), true);
    EXPECT_EQ(defaults.keptInvalidFile(), path + QStringLiteral(".invalid")) << "named, so the window can say where";
    EXPECT_EQ(told.count(), 1);
}

// A save that cannot be written is said, not only warned about; the next good save clears it.
TEST(UserDefaults, AFailedSaveIsReportedUntilASaveSucceeds) {
    QTemporaryDir dir;
    // The settings folder's place is taken by a file, so nothing can be written under it.
    const QString folder = dir.filePath(QStringLiteral("config"));
    writeFile(folder, "not a folder");
    const QString path = folder + QStringLiteral("/settings.json");
    UserDefaults defaults(path);
    // The signal marks a turn of the state, not each try: one for the first failure, none for the
    // second, and one when a save succeeds again.
    QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);
    defaults.set(QStringLiteral("k"), true);
    EXPECT_TRUE(defaults.lastWriteFailed());
    EXPECT_EQ(defaults.boolValue(QStringLiteral("k")), true) << "the value holds for this run";
    EXPECT_EQ(told.count(), 1);
    const QString failedLine = QStringLiteral("Settings cannot be written to %1").arg(path);
    EXPECT_EQ(loggedLines(failedLine), 1) << "in the diagnostics log, not only on standard error";
    defaults.set(QStringLiteral("k"), false);
    EXPECT_EQ(told.count(), 1) << "told once per change of state";
    EXPECT_EQ(loggedLines(failedLine), 1);

    ASSERT_TRUE(QFile::remove(folder));
    defaults.set(QStringLiteral("k"), true);
    EXPECT_FALSE(defaults.lastWriteFailed());
    EXPECT_EQ(told.count(), 2);
    EXPECT_EQ(loggedLines(QStringLiteral("Settings written to %1 again").arg(path)), 1);
    EXPECT_EQ(UserDefaults(path).boolValue(QStringLiteral("k")), true);
}

// How often the diagnostics log has said that this file does not read.
qsizetype unreadableLines(const QString& path) {
    return Diagnostics::shared().recentLines(500).filter(QStringLiteral("Settings file %1 cannot be read").arg(path)).size();
}

// A file broken by hand while the program runs is treated as one found broken at start: the values in use stay,
// it is said once, and the next change keeps it aside instead of writing the held values over it.
TEST(UserDefaults, AFileBrokenWhileRunningIsSaidOnceAndKeptAsideByTheNextChange) {
    testApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    writeFile(path, R"({"panelPosition": "top", "retentionDays": 30})");
    FakeClock clock;
    ManualScheduler scheduler(clock);
    UserDefaults defaults(path);
    // Set before the reload, because it decides the timing: with a scheduler a bad read is judged
    // after settleSeconds, without one at once.
    defaults.setScheduler(&scheduler);
    QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);
    QSignalSpy changed(&defaults, &UserDefaults::changed);
    const qsizetype linesBefore = unreadableLines(path);

    const QByteArray broken = R"({"panelPosition": "left", "retentionDays": )";
    writeFile(path, broken);
    // The reload finds broken text but only starts the wait. Until settleSeconds have passed
    // nothing is said, as a file cut off in the middle may simply be half written.
    defaults.reload();
    EXPECT_FALSE(defaults.fileUnreadable()) << "an editor may still be writing it";
    defaults.set(QStringLiteral("panelPosition"), QStringLiteral("top")); // the value held: nothing to write
    EXPECT_EQ(readFile(path), broken);
    scheduler.advance(UserDefaults::settleSeconds);
    EXPECT_TRUE(defaults.fileUnreadable());
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(unreadableLines(path) - linesBefore, 1);
    defaults.reload(); // the watcher sees the file again
    scheduler.advance(UserDefaults::settleSeconds);
    EXPECT_EQ(unreadableLines(path) - linesBefore, 1) << "said once";
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("panelPosition")), QStringLiteral("top"));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("retentionDays")), 30);
    // The broken text names left, so a reload that took whatever it could parse would have sent a
    // change here.
    EXPECT_EQ(changed.count(), 0);

    // The first real change saves, and with that the broken file goes to the .invalid name. The
    // new file holds top and 30 from memory, not the left of the broken text, along with the new
    // soundEffects.
    defaults.set(QStringLiteral("soundEffects"), false);
    EXPECT_EQ(defaults.keptInvalidFile(), path + QStringLiteral(".invalid"));
    EXPECT_EQ(readFile(defaults.keptInvalidFile()), broken) << "kept aside, as it was";
    EXPECT_FALSE(defaults.fileUnreadable());
    UserDefaults reread(path);
    EXPECT_EQ(reread.stringValue(QStringLiteral("panelPosition")), QStringLiteral("top"));
    EXPECT_EQ(reread.integerValue(QStringLiteral("retentionDays")), 30);
    EXPECT_EQ(reread.boolValue(QStringLiteral("soundEffects")), false);
}

// A file that reads again, mended by hand or only half-written a moment ago, is taken as it is and nothing is
// kept aside or said.
TEST(UserDefaults, AFileThatReadsAgainIsTaken) {
    testApplication();
    struct Case {
        const char* name;
        bool settleFirst; // true: mended after it was said to be broken
    };
    // In the first case the wait runs out while the file is broken, so there are two state signals
    // and one log line. In the second the file is whole again before the wait ends, and the
    // pending verdict must be dropped: no signal, no line.
    for (const Case c : {Case{"mended by hand", true}, Case{"finished by its writer", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        writeFile(path, R"({"retentionDays": 30})");
        FakeClock clock;
        ManualScheduler scheduler(clock);
        UserDefaults defaults(path);
        defaults.setScheduler(&scheduler);
        QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);
        const qsizetype linesBefore = unreadableLines(path);

        writeFile(path, R"({"retentionDays": )");
        defaults.reload();
        if (c.settleFirst) {
            scheduler.advance(UserDefaults::settleSeconds);
            ASSERT_TRUE(defaults.fileUnreadable());
        }
        writeFile(path, R"({"retentionDays": 7})");
        defaults.reload();
        // Advanced once more in both cases, so that a wait left over from the broken read would
        // run out here and be noticed.
        scheduler.advance(UserDefaults::settleSeconds);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("retentionDays")), 7);
        EXPECT_FALSE(defaults.fileUnreadable());
        EXPECT_EQ(told.count(), c.settleFirst ? 2 : 0) << "said broken, then said mended";
        EXPECT_EQ(unreadableLines(path) - linesBefore, c.settleFirst ? 1 : 0);
        defaults.set(QStringLiteral("soundEffects"), false);
        EXPECT_EQ(defaults.keptInvalidFile(), QString());
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".invalid")));
        EXPECT_EQ(UserDefaults(path).integerValue(QStringLiteral("retentionDays")), 7);
    }
}

// Each file that did not read is kept under a name of its own, never over one kept before, in the order kept even
// when an earlier one was cleared away; the log names the file kept.
TEST(UserDefaults, EveryUnreadableFileIsKeptUnderANameOfItsOwn) {
    testApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    writeFile(path, "{}");
    UserDefaults defaults(path); // no scheduler: a bad read is taken at once
    // The third case removes the plain .invalid first and still expects .invalid-3. A gap is not
    // filled again, or the names would no longer tell the order in which the files were kept.
    const struct {
        QByteArray broken;
        const char* keptAs;
        bool clearFirstKept;
    } cases[] = {
        {R"({"first": )", ".invalid", false},
        {R"({"second": )", ".invalid-2", false},
        {R"({"third": )", ".invalid-3", true},
    };
    qint64 saves = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keptAs);
        if (c.clearFirstKept) {
            ASSERT_TRUE(QFile::remove(path + QStringLiteral(".invalid")));
        }
        writeFile(path, c.broken);
        defaults.reload();
        ASSERT_TRUE(defaults.fileUnreadable());
        const QString kept = path + QString::fromLatin1(c.keptAs);
        EXPECT_EQ(defaults.invalidFilePath(), kept) << "the name said before the change is the one used";
        defaults.set(QStringLiteral("saves"), ++saves);
        EXPECT_EQ(defaults.keptInvalidFile(), kept);
        EXPECT_EQ(readFile(kept), c.broken);
        EXPECT_EQ(loggedLines(QStringLiteral("Settings file %1 could not be read and is kept as %2").arg(path, kept)), 1);
    }
    EXPECT_EQ(readFile(path + QStringLiteral(".invalid-2")), cases[1].broken) << "an earlier kept file stays";
    EXPECT_EQ(UserDefaults(path).integerValue(QStringLiteral("saves")), 3);
}

// A file moved aside for a moment (an editor saving) changes nothing; one that stays away leaves the values in
// use, is said once, and the next change writes them all.
TEST(UserDefaults, AFileThatGoesAwayLeavesTheValuesInUse) {
    testApplication();
    for (const bool putBack : {true, false}) {
        SCOPED_TRACE(putBack ? "put back" : "stays away");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        writeFile(path, R"({"mcpEnabled": true, "retentionDays": 30})");
        FakeClock clock;
        ManualScheduler scheduler(clock);
        UserDefaults defaults(path);
        // The registered value is the opposite of the one in the file. If a missing file were read
        // as an empty one, mcpEnabled would fall back to false and a change would be sent.
        defaults.registerDefaults({{QStringLiteral("mcpEnabled"), false}});
        defaults.setScheduler(&scheduler);
        QSignalSpy changed(&defaults, &UserDefaults::changed);
        QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);

        const QString aside = dir.filePath(QStringLiteral("settings.json~"));
        ASSERT_TRUE(QFile::rename(path, aside));
        defaults.reload();
        if (putBack) {
            ASSERT_TRUE(QFile::rename(aside, path));
            defaults.reload();
        }
        scheduler.advance(UserDefaults::settleSeconds);
        defaults.reload(); // the folder changes again meanwhile
        scheduler.advance(UserDefaults::settleSeconds);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(told.count(), 0);
        EXPECT_EQ(defaults.boolValue(QStringLiteral("mcpEnabled")), true);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("retentionDays")), 30);
        EXPECT_EQ(loggedLines(QStringLiteral("Settings file %1 is gone").arg(path)), putBack ? 0 : 1);
        EXPECT_EQ(QFileInfo::exists(path), putBack) << "written at the next save, not before";

        // When the file stays away, this one change also has to write mcpEnabled and
        // retentionDays, which were never set here. They came from the file that is gone, so they
        // must come from memory.
        defaults.set(QStringLiteral("soundEffects"), false);
        UserDefaults reread(path);
        EXPECT_EQ(reread.boolValue(QStringLiteral("mcpEnabled")), true);
        EXPECT_EQ(reread.integerValue(QStringLiteral("retentionDays")), 30);
        EXPECT_EQ(reread.boolValue(QStringLiteral("soundEffects")), false);
    }
}

// A save that failed is written again by itself, with the values held then, once the disk takes it: on a timer
// that backs off, and at the end.
TEST(UserDefaults, AFailedSaveIsWrittenAgainWithoutAFurtherChange) {
    testApplication();
    QTemporaryDir dir;
    // The settings folder's place is taken by a file, so nothing can be written under it (even as root).
    const QString folder = dir.filePath(QStringLiteral("config"));
    writeFile(folder, "not a folder");
    const QString path = folder + QStringLiteral("/settings.json");
    FakeClock clock;
    ManualScheduler scheduler(clock);
    UserDefaults defaults(path);
    defaults.setScheduler(&scheduler);
    QSignalSpy told(&defaults, &UserDefaults::writeStateChanged);

    defaults.set(QStringLiteral("retentionDays"), qint64(7));
    ASSERT_TRUE(defaults.lastWriteFailed());
    // A second change during the failure must not queue a second retry. The retry writes what is
    // held when it runs, so it carries this value too.
    defaults.set(QStringLiteral("soundEffects"), false);
    QList<double> delays;
    // Each round reads the time to the next try and then lets it pass, so the try fails and sets
    // the next. The delay starts at 2 and doubles; where it would reach 64 it stops at 60 and
    // stays there.
    for (int i = 0; i < 7; ++i) {
        delays << scheduler.nextDueIn();
        scheduler.advance(scheduler.nextDueIn());
    }
    EXPECT_EQ(delays, (QList<double>{2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(scheduler.pendingCount(), 1) << "one try waits at a time";
    EXPECT_EQ(told.count(), 1);

    ASSERT_TRUE(QFile::remove(folder)); // space is back
    // The folder's place is free now, but nothing sets a value: the waiting retry alone has to
    // write the file.
    scheduler.advance(UserDefaults::lastRetrySeconds);
    EXPECT_FALSE(defaults.lastWriteFailed());
    EXPECT_EQ(told.count(), 2);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    UserDefaults reread(path);
    EXPECT_EQ(reread.integerValue(QStringLiteral("retentionDays")), 7);
    EXPECT_EQ(reread.boolValue(QStringLiteral("soundEffects")), false);

    // Failing again starts from the shortest delay.
    ASSERT_TRUE(QFile::remove(path));
    // rmdir removes only an empty folder, so the settings file goes first. Then a plain file can
    // take the folder's name again and block the save.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("config")));
    writeFile(folder, "not a folder");
    defaults.set(QStringLiteral("retentionDays"), qint64(8));
    // The good save has put the delay back to the shortest one; without that, the next failure
    // would carry on from the long delay reached above.
    EXPECT_EQ(scheduler.nextDueIn(), UserDefaults::firstRetrySeconds);
}

// At quit there is one more try; a settings object that goes away tries too.
TEST(UserDefaults, AFailedSaveIsTriedAgainAtTheEnd) {
    testApplication();
    for (const bool byQuit : {true, false}) {
        SCOPED_TRACE(byQuit ? "retry at quit" : "going away");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        writeFile(folder, "not a folder");
        const QString path = folder + QStringLiteral("/settings.json");
        {
            UserDefaults defaults(path); // no scheduler: only the end tries
            defaults.set(QStringLiteral("retentionDays"), qint64(7));
            ASSERT_TRUE(defaults.lastWriteFailed());
            ASSERT_TRUE(QFile::remove(folder));
            // In the other case the try is left to the destructor at the end of the block, which
            // is why the file is read only after it.
            if (byQuit) {
                defaults.retryFailedWrite();
                EXPECT_FALSE(defaults.lastWriteFailed());
            }
        }
        EXPECT_EQ(UserDefaults(path).integerValue(QStringLiteral("retentionDays")), 7);
    }
}

TEST(UserDefaults, StoringAnUnchangedValueDoesNotRewriteTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    // Every save replaces the file, so a new inode tells a write.
    auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    defaults.set(QStringLiteral("display"), qint64(7));
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    defaults.set(QStringLiteral("display"), qint64(7));
    EXPECT_EQ(inode(), first);
    defaults.set(QStringLiteral("display"), qint64(8));
    EXPECT_NE(inode(), first);
    EXPECT_EQ(UserDefaults(path).integerValue(QStringLiteral("display")), 8);
}

TEST(UserDefaults, RegisteredDefaultsAndChangeSignal) {
    testApplication();
    UserDefaults defaults;
    // Seven calls give five signals. Registering true makes the first, storing false the second,
    // other the third, the integer 1 the fourth and the first remove the fifth. Storing the true
    // that is already registered and removing what is no longer stored send nothing.
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.registerDefaults({{QStringLiteral("sound"), true}});
    EXPECT_EQ(defaults.boolValue(QStringLiteral("sound")), true);
    defaults.set(QStringLiteral("sound"), true); // same effective value: no signal
    defaults.set(QStringLiteral("sound"), false);
    defaults.set(QStringLiteral("other"), 5);
    defaults.set(QStringLiteral("sound"), qint64(1)); // another type is a change
    defaults.remove(QStringLiteral("sound"));         // back to the registered value
    defaults.remove(QStringLiteral("sound"));         // nothing to remove
    QStringList keys;
    for (const auto& args : spy)
        keys << args.at(0).toString();
    EXPECT_EQ(keys, (QStringList{"sound", "sound", "other", "sound", "sound"}));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("sound")), true);
}

TEST(UserDefaults, ReloadPicksUpExternalEdits) {
    testApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    defaults.set(QStringLiteral("keep"), QStringLiteral("v"));
    defaults.set(QStringLiteral("drop"), 1);
    QSignalSpy spy(&defaults, &UserDefaults::changed);

    writeFile(path, R"({"keep": "v", "new": [1, 2]})");
    defaults.reload();
    QStringList keys;
    for (const auto& args : spy)
        keys << args.at(0).toString();
    // Sorted, so the test does not depend on the order in which one reload reports its keys. keep
    // has its old value and must not be among them.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"drop", "new"}));
    EXPECT_FALSE(defaults.contains(QStringLiteral("drop")));

    // A half-written file keeps the values we have.
    writeFile(path, "{\"keep\": ");
    defaults.reload();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("keep")), QStringLiteral("v"));
}

TEST(UserDefaults, ChangedArrivesOnTheObjectsThread) {
    testApplication();
    UserDefaults defaults;
    QThread* seen = nullptr;
    // DirectConnection runs the callback in the thread that emits, so seen records where the
    // signal was really sent. A queued connection would move the call to this thread by itself and
    // hide a signal sent from the worker.
    QObject::connect(
        &defaults, &UserDefaults::changed, &defaults, [&seen](const QString&) { seen = QThread::currentThread(); },
        Qt::DirectConnection);
    std::thread worker([&defaults] { defaults.set(QStringLiteral("k"), 1); });
    worker.join();
    // join has returned, so the set is complete, yet the signal must still be waiting for this
    // thread's event loop.
    EXPECT_EQ(seen, nullptr);
    ASSERT_TRUE(processEventsUntil([&seen] { return seen != nullptr; }));
    EXPECT_EQ(seen, defaults.thread());
}

TEST(UserDefaults, WatchedFileIsReReadWhenReplaced) {
    testApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    defaults.set(QStringLiteral("panelPosition"), QStringLiteral("bottom"));
    defaults.watchForExternalChanges();
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    // Another program replaces the file the way editors do: a new file renamed over the old one.
    const QString other = dir.filePath(QStringLiteral("edited.json"));
    writeFile(other, R"({"panelPosition": "top"})");
    // Two renames leave a moment in which the path names nothing, and the watch has to outlast it.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("old.json"))));
    ASSERT_TRUE(QFile::rename(other, path));
    ASSERT_TRUE(processEventsUntil(
        [&] { return defaults.stringValue(QStringLiteral("panelPosition")) == QStringLiteral("top"); }));
    EXPECT_GE(spy.count(), 1);
    // Edited in place after the replace: still watched.
    writeFile(path, R"({"panelPosition": "left"})");
    // The path now names a different file than when the watch began, so a watch that held on to
    // the old one would miss this edit.
    EXPECT_TRUE(processEventsUntil(
        [&] { return defaults.stringValue(QStringLiteral("panelPosition")) == QStringLiteral("left"); }));
}
