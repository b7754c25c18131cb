// The General pane's data section as work, on a fake folder: the store's failure and its check, the export,
// the backup and the restore, each off the main thread and told back as a message line.
#include "core/NotificationCenter.h"
#include "model/settings/DataFolderModel.h"
#include "model/settings/FakeDataFolder.h"
#include "platform/fake/FakeWorkspace.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order, so the model goes before the folder, workspace and
// notification centre it was given. Building it in make() and not in the constructor lets a test
// set the fake's failure or gate first, so the model starts from that state.
struct Fixture {
    Fixture() { makeTestApplication<QCoreApplication>("model_tests"); }
    DataFolderModel& make() {
        model = std::make_unique<DataFolderModel>(data, &workspace, &notifications);
        return *model;
    }
    FakeDataFolder data;
    FakeWorkspace workspace;
    NotificationCenter notifications;
    std::unique_ptr<DataFolderModel> model;
};

// No message reads as a null string, so a comparison with an expected line fails as a check
// instead of dereferencing an empty optional.
QString text(const DataFolderModel& model) {
    return model.message() ? model.message()->text : QString();
}

TEST(DataFolderModel, FailureFollowsTheStoreAndCheckStorageRetriesOffTheMainThread) {
    Fixture f;
    f.data.failure = QStringLiteral("disk I/O error");
    DataFolderModel& model = f.make();
    EXPECT_TRUE(model.isFailing());

    // A retry that still fails keeps the failure.
    f.data.retryHeals = false;
    // With retryHeals false the fake counts the retry but leaves the failure set.
    model.checkStorage();
    ASSERT_TRUE(waitUntil([&] { return f.data.retries == 1; }));
    // The count rises inside retryStorage(), before the model can have dealt with the outcome.
    // This pause lets a late result arrive, so a model that wrongly cleared its failure would be
    // caught.
    QTest::qWait(50);
    EXPECT_TRUE(model.isFailing());

    f.data.retryHeals = true;
    model.checkStorage();
    ASSERT_TRUE(waitUntil([&] { return !model.isFailing(); }));

    // The store tells of a new failure through the centre.
    f.data.failure = QStringLiteral("disk full");
    // The check follows with no wait, so the model must take up the new failure while post() runs.
    f.notifications.post(Notifications::captureStateChanged);
    EXPECT_TRUE(model.isFailing());
}

TEST(DataFolderModel, ExportReportsItsOutcomeAndNoPathDoesNothing) {
    struct Case {
        const char* name;
        QString path;
        bool refuse;
        QString message; // empty: no line
        bool isError;
    };
    // An empty path stands for a closed file dialog. The refused case makes the fake throw,
    // whatever the path is.
    const Case cases[] = {
        {"cancelled", QString(), false, QString(), false},
        {"written", QStringLiteral("/tmp/out.json"), false, QStringLiteral("Exported"), false},
        {"refused", QStringLiteral("/proc/out.json"), true, QStringLiteral("Export failed"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.data.refuse = c.refuse;
        DataFolderModel& model = f.make();
        EXPECT_EQ(model.proposedExportName(), QStringLiteral("history.json"));
        model.exportTo(c.path);
        if (c.message.isEmpty()) {
            // There is no event to wait for when nothing should happen, so a short pause gives a
            // stray export time to show.
            QTest::qWait(50);
            EXPECT_TRUE(f.data.exported.isEmpty());
            EXPECT_FALSE(model.message().has_value());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
        // The fake records the path before it throws, so this holds for the refused export as well
        // as the written one.
        EXPECT_EQ(f.data.exported, QStringList{c.path});
        EXPECT_EQ(text(model), c.message);
        EXPECT_EQ(model.message()->isError, c.isError);
    }
}

TEST(DataFolderModel, RestoreRefusesATargetInsideTheBackupByPath) {
    struct Case {
        const char* name;
        QString backup;
        QString parent;
        bool refused;
        bool restored;
    };
    // None of these folders need exist, as the fake only records paths. "/data/B/inner/../sub"
    // cleans to "/data/B/sub", which is inside the backup. "/data/B2" begins with the same
    // characters as "/data/B" but is a sibling, so a plain prefix test would refuse it wrongly.
    const Case cases[] = {
        {"the backup itself", QStringLiteral("/data/B"), QStringLiteral("/data/B"), true, false},
        {"inside it", QStringLiteral("/data/B"), QStringLiteral("/data/B/inner/../sub"), true, false},
        {"a sibling whose name starts alike", QStringLiteral("/data/B"), QStringLiteral("/data/B2"), false, true},
        {"no parent chosen", QStringLiteral("/data/B"), QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        DataFolderModel& model = f.make();
        model.restore(c.backup, c.parent);
        if (c.restored) {
            ASSERT_TRUE(waitUntil([&] { return !model.isArchiving() && model.message().has_value(); }));
        }
        // Only the restored case has waited by now. A refusal, or a missing parent, must be
        // settled before restore() returns, with no archive work started.
        EXPECT_FALSE(model.isArchiving());
        EXPECT_EQ(model.message().has_value(), c.refused || c.restored);
        if (c.refused) {
            EXPECT_EQ(text(model), QStringLiteral("Choose a folder outside the backup directory."));
            EXPECT_TRUE(model.message()->isError);
            EXPECT_TRUE(f.data.archived.isEmpty());
        }
        if (c.restored) {
            ASSERT_EQ(f.data.archived.size(), 1);
            EXPECT_EQ(f.data.archived[0].first, QStringLiteral("/data/B"));
            // The destination is a new folder under the chosen parent, not the parent itself, so
            // the files already there are not mixed with the restored ones.
            EXPECT_TRUE(f.data.archived[0].second.startsWith(QStringLiteral("/data/B2/Sorvanta-restored-")));
            EXPECT_EQ(text(model), QStringLiteral("Restored to a new folder"));
            EXPECT_EQ(f.workspace.revealed, QStringList{f.data.archived[0].second});
        }
    }
}

TEST(DataFolderModel, BackupRunsOneAtATimeAndRevealsOnlyASuccess) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        Fixture f;
        // It starts with no permits, so the backup blocks in the fake before it records anything.
        // That keeps isArchiving() true for the checks and the second start below.
        QSemaphore gate;
        f.data.gate = &gate;
        f.data.refuse = refuse;
        DataFolderModel& model = f.make();
        QSignalSpy changed(&model, &DataFolderModel::changed);
        model.backUp(f.data.folder.path());
        EXPECT_TRUE(model.isArchiving());
        EXPECT_EQ(changed.count(), 1) << "told at once, so the buttons hold";
        model.backUp(f.data.folder.path()); // a second start while one runs does nothing
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return !model.isArchiving(); }));
        // The fake records a call before it refuses, so one entry is expected in both runs; a
        // second would mean the repeated start was not ignored.
        ASSERT_EQ(f.data.archived.size(), 1);
        const QString destination = f.data.archived[0].second;
        EXPECT_TRUE(QFileInfo(destination).fileName().startsWith(QStringLiteral("Sorvanta-backup-")));
        EXPECT_EQ(model.message()->isError, refuse);
        // The fake throws "manifest digest mismatch", yet the line is the model's own wording and
        // not the exception's text.
        EXPECT_EQ(text(model), refuse ? QStringLiteral("Could not verify the history backup. Check the files and "
                                                       "available space.")
                                      : QStringLiteral("Backup complete"));
        EXPECT_EQ(f.workspace.revealed, refuse ? QStringList() : QStringList{destination});
    }
}

TEST(DataFolderModel, AFailedMeasurementClearsTheSizeAndSaysWhy) {
    Fixture f;
    {
        // The inner scope closes the file before the measurement. resize() alone gives it a length
        // of 10 bytes, which is the size expected below.
        QFile file(f.data.folder.filePath(QStringLiteral("history.sqlite")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(10));
    }
    DataFolderModel& model = f.make();
    model.measure();
    EXPECT_TRUE(model.isMeasuring());
    model.measure(); // one at a time
    ASSERT_TRUE(waitUntil([&] { return !model.isMeasuring(); }));
    EXPECT_EQ(model.measuredBytes(), std::optional<qint64>(10));

    // With the folder gone the next measurement must fail, and the earlier 10 bytes must not stay
    // on show as if they were current.
    f.data.folder.remove();
    model.measure();
    ASSERT_TRUE(waitUntil([&] { return !model.isMeasuring(); }));
    EXPECT_FALSE(model.measuredBytes().has_value());
    ASSERT_TRUE(model.message().has_value());
    EXPECT_TRUE(model.message()->isError);
    EXPECT_TRUE(text(model).contains(f.data.folder.path()));
}

} // namespace
