// The General pane's controls against a settings object of their own: what they show for what is stored,
// what a user's change writes, and what they leave alone.
#include "../UiTestSupport.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/NotificationCenter.h"
#include "model/settings/DataFolder.h"
#include "model/settings/SyncControl.h"
#include "platform/fake/FakeWorkspace.h"
#include "support/Wait.h"
#include "platform/fake/FakeAutostart.h"
#include "ui/settings/GeneralPage.h"
#include "ui/shared/Controls.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSemaphore>
#include <QTemporaryDir>
#include <stdexcept>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// What the person does: pick the entry holding `value`.
void choose(QComboBox* picker, const QVariant& value) {
    // The ASSERT returns from this helper alone, so a missing entry fails the test but the caller
    // carries on.
    const int index = picker->findData(value);
    ASSERT_GE(index, 0) << value.toString().toStdString();
    picker->setCurrentIndex(index);
    // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so the signal is
    // raised by hand. It goes out even when the index was already current, which is what lets a
    // test pick the shown value a second time.
    Q_EMIT picker->activated(index);
}

// The entries' data in display order, so comparing with a list checks the order as well as the
// content. Data that does not convert to a number would read as 0.
QList<qint64> entries(QComboBox* picker) {
    QList<qint64> values;
    for (int i = 0; i < picker->count(); ++i)
        values << picker->itemData(i).toLongLong();
    return values;
}

// Records what the pane asks; the state is set by the test. Like the engine, setEnabled writes the key.
class FakeSync : public SyncControl {
public:
    // Holds a reference, so the defaults must outlive this object.
    explicit FakeSync(UserDefaults& defaults) : defaults(defaults) {}
    void setEnabled(bool on) override {
        enabledCalls << on;
        // This write is the only sign a listener gets of the switch: changed() is not emitted
        // here, so whatever reacts to setEnabled does so through the defaults.
        defaults.set(Settings::Keys::cloudSync, on);
    }
    // Only counts. The syncing flag stays as it was, so a test that wants a running sync has to
    // call set().
    void syncNow() override { ++syncNowCalls; }
    void confirmAccountChange(const std::optional<QString>& scope) override { confirmed << scope; }
    QString statusText() const override { return status; }
    bool isSyncing() const override { return syncing; }
    std::optional<QString> pendingScope() const override { return scope; }
    // All three values are stored before the signal goes out, so a slot that reads them back sees
    // one consistent state and never a new status beside an old scope.
    void set(QString newStatus, bool newSyncing, std::optional<QString> newScope) {
        status = std::move(newStatus);
        syncing = newSyncing;
        scope = std::move(newScope);
        Q_EMIT changed();
    }

    UserDefaults& defaults;
    QList<bool> enabledCalls;
    int syncNowCalls = 0;
    // An optional per call, so a confirmation given without a scope would still be recorded and
    // could be told from one that was never given.
    QList<std::optional<QString>> confirmed;
    QString status;
    bool syncing = false;
    std::optional<QString> scope;
};

// A data folder in a temporary folder; each operation records its call and fails when told to. `gate`,
// when set, holds a backup or restore until the test releases it.
class FakeDataFolder : public DataFolder {
public:
    QString rootPath() const override { return folder.path(); }
    QString proposedExportName() const override { return QStringLiteral("history.json"); }
    std::optional<QString> lastWriteFailure() override {
        // Takes the same lock as retryStorage, because a retry can change the failure from another
        // thread while the pane is reading it.
        QMutexLocker lock(&mutex);
        return failure;
    }
    void retryStorage() override {
        QMutexLocker lock(&mutex);
        // Counted whether or not the retry heals, so a test can wait for an attempt that leaves
        // the failure in place.
        ++retries;
        if (retryHeals)
            failure.reset();
    }
    void exportHistory(const QString& path) override {
        // Recorded before the throw, so a refused export still shows which path was asked for.
        exported << path;
        if (refuse)
            throw std::runtime_error("read-only file system");
    }
    // The empty source is what marks a backup in `archived`; a restore puts the backup's folder
    // there.
    void backup(const QString& destination) override { archive(QString(), destination); }
    void restore(const QString& backupFolder, const QString& destination) override {
        archive(backupFolder, destination);
    }

    QTemporaryDir folder;
    // Guards the failure and the retry count inside lastWriteFailure and retryStorage.
    QMutex mutex;
    std::optional<QString> failure;
    bool retryHeals = true;
    int retries = 0;
    bool refuse = false;
    // Not owned. The semaphore belongs to the test and has to live until the held operation has
    // passed it.
    QSemaphore* gate = nullptr;
    QStringList exported;
    QList<std::pair<QString, QString>> archived; // (backup or empty, destination)

private:
    void archive(const QString& source, const QString& destination) {
        // Waiting comes before recording, so `archived` stays empty while an operation is held.
        // Each acquire uses up one permit: one release lets exactly one backup or restore through.
        if (gate)
            gate->acquire();
        // Appended before the possible throw, so a failed run leaves an entry too and its
        // destination can be checked.
        archived << std::make_pair(source, destination);
        if (refuse)
            throw std::runtime_error("manifest digest mismatch");
    }
};

// One pane with its own settings, fakes and scripted dialog answers. The parts hold pointers to
// members and lambdas that capture `this`, so a Pane must stay where it was built and not be
// copied or moved. A test sets the stored values and fake states first, then calls make(), then
// acts on the returned pane.
struct Pane {
    explicit Pane(std::optional<bool> shortcut = true) {
        uiTestApplication();
        // Registered before a pane exists, so a key that a test leaves unset reads as its
        // registered default, where it has one.
        SettingsDefaults::registerDefaults(defaults);
        parts.defaults = &defaults;
        parts.autostart = &autostart;
        parts.layoutChanged = [this] { ++layoutChanges; };
        parts.hasActivationShortcut = [this] { return hasShortcut; };
        // An empty optional counts as having no shortcut. The lambda above reads the member at
        // each call, so a test can change the answer while the pane is open.
        hasShortcut = shortcut.value_or(false);
        parts.sync = &sync;
        parts.data = &data;
        parts.notifications = &notifications;
        parts.workspace = &workspace;
        parts.chooseExportFile = [this](QWidget*, const QString& proposed) {
            // Noted before the answer is returned, so a cancelled export also leaves the name that
            // was proposed.
            proposedNames << proposed;
            return exportAnswer;
        };
        parts.chooseFolder = [this](QWidget*, const QString&, const QString&) {
            // Answers are used up in order, one for each panel opened. Once the list is empty the
            // null string stands for a cancelled panel, so a list of one answer cancels the second
            // question.
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        };
        parts.confirmAccountChange = [this](QWidget*) {
            ++confirmations;
            // Runs while the pane is still waiting for the answer, as a change arriving behind an
            // open dialog would.
            if (duringConfirmation)
                duringConfirmation();
            return confirmAnswer;
        };
    }
    GeneralPane& make() {
        pane = std::make_unique<GeneralPane>(parts);
        // Qt reports a child as visible only when its ancestors are shown too, so without this
        // every isVisible() check would be false.
        pane->show();
        return *pane;
    }
    UserDefaults defaults;
    FakeAutostart autostart;
    GeneralPageParts parts;
    bool hasShortcut = true;
    // Starts at zero and is never reset, so the tests compare running totals.
    int layoutChanges = 0;
    FakeSync sync{defaults};
    int confirmations = 0;
    bool confirmAnswer = true;
    std::function<void()> duringConfirmation;
    FakeDataFolder data;
    NotificationCenter notifications;
    FakeWorkspace workspace;
    QStringList proposedNames;
    QString exportAnswer;
    QStringList folderAnswers;
    // Declared last and so destroyed first: the pane goes away before the defaults, fakes and
    // notification centre that its parts point to.
    std::unique_ptr<GeneralPane> pane;
};

TEST(GeneralPane, TrayIconCanBeHiddenOnlyWhileAKeyOpensThePanel) {
    struct Case {
        const char* name;
        bool shortcut;
        // Empty leaves the key unset, which is a case of its own: the switch is expected to show
        // on, with or without a shortcut.
        std::optional<bool> stored;
        bool shownOn, enabled;
        std::optional<bool> storedAfterClick; // nothing: the click could not happen
    };
    // Stored off without a key is the row to watch: the switch shows on although false is stored,
    // and it stays enabled. Stored on without a key is shown on but disabled, so the click changes
    // nothing.
    const Case cases[] = {
        {"key, on", true, true, true, true, false},
        {"key, off", true, false, false, true, true},
        {"key, absent", true, std::nullopt, true, true, false},
        {"no key, on", false, true, true, false, std::nullopt},
        {"no key, off", false, false, true, true, false},
        {"no key, absent", false, std::nullopt, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane fixture(c.shortcut);
        if (c.stored)
            fixture.defaults.set(Settings::Keys::showInMenuBar, *c.stored);
        SettingsToggle* tray = fixture.make().trayToggle();
        EXPECT_EQ(tray->isOn(), c.shownOn);
        EXPECT_EQ(tray->toggle()->isEnabled(), c.enabled);
        EXPECT_EQ(tray->subtitleLabel()->isVisible(), !c.shortcut) << "the note says why it cannot hide";

        // Clicked in every case. A disabled widget drops mouse events, so the same line also
        // proves that a locked switch writes nothing.
        QTest::mouseClick(tray->toggle(), Qt::LeftButton);
        // Where no click could land, the earlier value must still be there. For the absent key
        // that means still nothing, not a default written in passing.
        EXPECT_EQ(fixture.defaults.boolValue(Settings::Keys::showInMenuBar),
                  c.storedAfterClick ? c.storedAfterClick : c.stored);
        // Without a key the switch never shows off, whatever was stored or clicked.
        EXPECT_TRUE(tray->isOn() || c.shortcut);
    }
}

TEST(GeneralPane, TrayFollowsTheShortcutBeingCleared) {
    Pane fixture(true);
    fixture.defaults.set(Settings::Keys::showInMenuBar, false);
    SettingsToggle* tray = fixture.make().trayToggle();
    EXPECT_FALSE(tray->isOn());
    // Changed before the key is written, because the write is what makes the pane ask again. The
    // other way round it would still be told that a shortcut exists.
    fixture.hasShortcut = false;
    fixture.defaults.set(Settings::Keys::activationHotKey, QByteArray());
    // The stored value is still false here; only what the switch shows has changed.
    EXPECT_TRUE(tray->isOn());
    EXPECT_TRUE(tray->subtitleLabel()->isVisible());
}

TEST(GeneralPane, KeepHistoryListsAStoredValueItDoesNotOfferAndNeverRewritesIt) {
    struct Case {
        qint64 stored;
        qint64 selected; // what the program obeys
        QList<qint64> offered;
    };
    // An unlisted value such as 14 is added after the standard entries, behind the 0 that means
    // forever. A stored -1 selects that 0 and gets no entry of its own.
    const Case cases[] = {
        {14, 14, {1, 7, 30, 365, 0, 14}},
        {-1, 0, {1, 7, 30, 365, 0}}, // below the range reads as forever
        {0, 0, {1, 7, 30, 365, 0}},
        {365, 365, {1, 7, 30, 365, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Pane fixture;
        fixture.defaults.set(Settings::Keys::retentionDays, c.stored);
        QComboBox* picker = fixture.make().retentionPicker();
        EXPECT_EQ(entries(picker), c.offered);
        EXPECT_EQ(picker->currentData().toLongLong(), c.selected);
        // Reads the raw stored value, so -1 must still be -1 although the picker shows 0. Opening
        // the pane must not turn its own reading into a write.
        EXPECT_EQ(fixture.defaults.object(Settings::Keys::retentionDays), QVariant(c.stored)) << "left as stored";
    }

    Pane fixture;
    fixture.defaults.set(Settings::Keys::retentionDays, 14);
    QComboBox* picker = fixture.make().retentionPicker();
    // A real choice is the one thing that may replace the odd value; the list is then rebuilt
    // without 14.
    choose(picker, qint64(7));
    EXPECT_EQ(fixture.defaults.integerValue(Settings::Keys::retentionDays), 7);
    EXPECT_EQ(entries(picker), (QList<qint64>{1, 7, 30, 365, 0})) << "the odd entry goes once replaced";
}

TEST(GeneralPane, LookPickersWriteAndRelayOutOncePerRealChange) {
    Pane fixture;
    // Stored before the pane opens, to see how it reads a value that no density entry carries.
    fixture.defaults.set(Settings::Keys::cardDensity, QStringLiteral("enormous"));
    GeneralPane& pane = fixture.make();
    EXPECT_EQ(pane.positionPicker()->currentData().toString(), QStringLiteral("bottom")) << "the registered default";
    EXPECT_EQ(pane.densityPicker()->currentIndex(), -1) << "an unknown value selects nothing";

    choose(pane.positionPicker(), QStringLiteral("top"));
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::panelPosition), QStringLiteral("top"));
    // Exactly one, which also shows that building the pane asked for no layout.
    EXPECT_EQ(fixture.layoutChanges, 1);
    // The picker signals this choice again, so it is the pane that has to notice that the value is
    // the same.
    choose(pane.positionPicker(), QStringLiteral("top"));
    EXPECT_EQ(fixture.layoutChanges, 1) << "choosing the shown value changes nothing";

    // Starts from no selection, so leaving an unknown value counts as a real change and the total
    // goes from 1 to 2.
    choose(pane.densityPicker(), QStringLiteral("large"));
    EXPECT_EQ(fixture.layoutChanges, 2);
    choose(pane.headerStylePicker(), QStringLiteral("subtle"));
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::cardHeaderStyle), QStringLiteral("subtle"));
    EXPECT_EQ(fixture.layoutChanges, 2) << "cards read the header style themselves";

    // An edit of the settings file while the pane is open: shown, and the panel placed again.
    fixture.defaults.set(Settings::Keys::panelPosition, QStringLiteral("left"));
    // The new value came from outside, yet the total rises by one just as it does for a pick: the
    // layout follows the stored value, not the picker's signal.
    EXPECT_EQ(pane.positionPicker()->currentData().toString(), QStringLiteral("left"));
    EXPECT_EQ(fixture.layoutChanges, 3);
}

TEST(GeneralPane, PasteChoiceWritesAndItsSubtitleFollows) {
    Pane fixture;
    GeneralPane& pane = fixture.make();
    // Taken with nothing stored. The last check finds the same text once true is stored, so the
    // default must read as pasting into the app.
    const QString toApp = pane.pasteRow()->subtitleLabel()->text();
    // The two halves are separate targets, so the click aims at the centre of the one that stores
    // false; a click on the widget's own centre would land near the border between them.
    QTest::mouseClick(pane.pasteChoice(), Qt::LeftButton, {}, pane.pasteChoice()->segmentRect(false).center());
    EXPECT_EQ(fixture.defaults.boolValue(Settings::Keys::pasteToActiveApp), false);
    EXPECT_NE(pane.pasteRow()->subtitleLabel()->text(), toApp);
    fixture.defaults.set(Settings::Keys::pasteToActiveApp, true);
    EXPECT_TRUE(pane.pasteChoice()->leftSelected());
    EXPECT_EQ(pane.pasteRow()->subtitleLabel()->text(), toApp);
}

TEST(GeneralPane, LoginSwitchShowsWhatTheDesktopKept) {
    Pane fixture;
    // Set on the fake and not in the defaults: the switch has to show the desktop's own state when
    // the pane opens.
    fixture.autostart.enabled = true; // switched on outside the program
    GeneralPane& pane = fixture.make();
    EXPECT_TRUE(pane.loginToggle()->isOn());

    fixture.autostart.failWith = QStringLiteral("autostart folder is read-only");
    QTest::mouseClick(pane.loginToggle()->toggle(), Qt::LeftButton);
    // The request to turn off did reach the desktop and was refused, so the switch must be read
    // back from there rather than keep the clicked position.
    EXPECT_EQ(fixture.autostart.calls, QList<bool>{false});
    EXPECT_TRUE(pane.loginToggle()->isOn()) << "a refused change is not shown as done";
    EXPECT_TRUE(pane.loginMessage()->isVisible());
    EXPECT_TRUE(pane.loginMessage()->text().contains(QStringLiteral("read-only")));

    fixture.autostart.failWith.reset();
    // The same click again, now accepted. The success must also take away the message left by the
    // refusal.
    QTest::mouseClick(pane.loginToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(pane.loginToggle()->isOn());
    EXPECT_FALSE(pane.loginMessage()->isVisible());
}

// Sparse files: the size is the files' length, not the blocks they take.
void sparseFile(const QString& path, qint64 length) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing the file writes no data, which keeps the cases of about five billion bytes cheap on
    // file systems that support holes.
    ASSERT_TRUE(file.resize(length));
}

TEST(GeneralPane, StorageWarningShowsOnlyStrictlyAboveTheThreshold) {
    struct Case {
        qint64 bytes;
        qint64 thresholdGB;
        bool warns;
    };
    // A gigabyte is 1'000'000'000 bytes here. With a threshold of 5, exactly 5'000'000'000 bytes
    // is not yet above it and one byte more is; the same size stays quiet under a threshold of 10.
    const Case cases[] = {
        {5'000'000'000, 5, false},
        {5'000'000'001, 5, true},
        {5'000'000'001, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Pane fixture;
        fixture.defaults.set(Settings::Keys::storageWarningGB, c.thresholdGB);
        sparseFile(fixture.data.folder.filePath(QStringLiteral("history.sqlite")), c.bytes);
        GeneralPane& pane = fixture.make();
        // The pane starts this measurement by itself on opening and the result arrives later, so
        // nothing about the size can be checked before it is there.
        ASSERT_TRUE(waitUntil([&] { return pane.measuredBytes().has_value(); }));
        EXPECT_EQ(*pane.measuredBytes(), c.bytes);
        EXPECT_TRUE(pane.sizeLabel()->isVisible());
        EXPECT_EQ(pane.sizeWarning()->isVisible(), c.warns);
        // The threshold follows its picker at once.
        choose(pane.warningPicker(), qint64(1));
        // Each case holds at least 5'000'000'000 bytes, above the 1'000'000'000 now chosen, so the
        // warning shows without another measurement.
        EXPECT_TRUE(pane.sizeWarning()->isVisible());
    }
}

TEST(GeneralPane, AFailedMeasurementClearsTheSizeAndSaysWhyInRed) {
    Pane fixture;
    sparseFile(fixture.data.folder.filePath(QStringLiteral("history.sqlite")), 10);
    GeneralPane& pane = fixture.make();
    // A first success is needed, otherwise there would be no size for the failure to clear.
    ASSERT_TRUE(waitUntil([&] { return pane.measuredBytes().has_value(); }));
    // The folder goes away under the pane: the next measurement fails.
    fixture.data.folder.remove();
    pane.measureStorage();
    // Checked straight after the call, before any waiting, while the measurement is still under
    // way.
    EXPECT_FALSE(pane.measureButton()->isEnabled()) << "one measurement at a time";
    ASSERT_TRUE(waitUntil([&] { return !pane.isMeasuring(); }));
    EXPECT_FALSE(pane.measuredBytes().has_value());
    EXPECT_FALSE(pane.sizeLabel()->isVisible());
    EXPECT_FALSE(pane.sizeWarning()->isVisible());
    EXPECT_TRUE(pane.dataMessage()->isVisible());
    EXPECT_TRUE(pane.dataMessage()->text().contains(fixture.data.folder.path()));
    EXPECT_EQ(pane.dataMessage()->tone(), ToneLabel::Tone::red);
}

TEST(GeneralPane, FailureBannerFollowsTheStoreAndCheckStorageRetriesOffTheMainThread) {
    Pane fixture;
    // Set before the pane is made, so the banner has to come from asking the store and not from a
    // notification.
    fixture.data.failure = QStringLiteral("disk I/O error");
    GeneralPane& pane = fixture.make();
    EXPECT_TRUE(pane.failureBanner()->isVisible());

    // A retry that still fails keeps the banner.
    fixture.data.retryHeals = false;
    pane.checkStorage();
    ASSERT_TRUE(waitUntil([&] { return fixture.data.retries == 1; }));
    // The count goes up inside the retry, before the pane can have heard the result. The short
    // wait lets that result arrive, so the banner is checked after it and not before.
    QTest::qWait(50);
    EXPECT_TRUE(pane.failureBanner()->isVisible());

    fixture.data.retryHeals = true;
    pane.checkStorage();
    // No notification is posted here: the pane has to read the store again once its own retry is
    // done.
    ASSERT_TRUE(waitUntil([&] { return !pane.failureBanner()->isVisible(); }));

    // The store tells of a new failure through the centre.
    fixture.data.failure = QStringLiteral("disk full");
    // Changing the fake's failure tells nobody, so the banner can return only through this post.
    fixture.notifications.post(Notifications::captureStateChanged);
    EXPECT_TRUE(pane.failureBanner()->isVisible());
}

TEST(GeneralPane, ExportReportsItsOutcomeAndCancelShowsNothing) {
    struct Case {
        const char* name;
        // Only handed to the fake, which records it and writes no file, so the paths need not be
        // writable.
        QString answer;
        bool refuse;
        QString message; // empty: no line
        bool isError;
    };
    const Case cases[] = {
        {"cancelled", QString(), false, QString(), false},
        {"written", QStringLiteral("/tmp/out.json"), false, QStringLiteral("Exported"), false},
        {"refused", QStringLiteral("/proc/out.json"), true, QStringLiteral("Export failed"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane fixture;
        fixture.exportAnswer = c.answer;
        fixture.data.refuse = c.refuse;
        GeneralPane& pane = fixture.make();
        pane.exportHistory();
        // Holds for the cancelled case too: the name is proposed before the answer is known.
        EXPECT_EQ(fixture.proposedNames, QStringList{QStringLiteral("history.json")});
        if (c.message.isEmpty()) {
            // That nothing happens cannot be waited for, so an export started by mistake gets a
            // moment to show itself.
            QTest::qWait(50);
            EXPECT_TRUE(fixture.data.exported.isEmpty());
            EXPECT_FALSE(pane.dataMessage()->isVisible());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return pane.dataMessage()->isVisible(); }));
        EXPECT_EQ(fixture.data.exported, QStringList{c.answer});
        // The full text is compared, so a refusal shows this fixed line and not the text of the
        // exception.
        EXPECT_EQ(pane.dataMessage()->text(), c.message);
        EXPECT_EQ(pane.dataMessage()->tone() == ToneLabel::Tone::red, c.isError);
    }
}

TEST(GeneralPane, RestoreRefusesATargetInsideTheBackupByPath) {
    struct Case {
        const char* name;
        QStringList answers; // backup, then parent
        bool refused;
        bool restored;
    };
    // The second target resolves to /data/B/sub, so the path has to be cleaned before it is
    // judged. /data/B2 begins with the same characters as /data/B but is a different folder, so a
    // bare prefix test would refuse it wrongly.
    const Case cases[] = {
        {"the backup itself", {QStringLiteral("/data/B"), QStringLiteral("/data/B")}, true, false},
        {"inside it", {QStringLiteral("/data/B"), QStringLiteral("/data/B/inner/../sub")}, true, false},
        {"a sibling whose name starts alike", {QStringLiteral("/data/B"), QStringLiteral("/data/B2")}, false, true},
        {"second panel cancelled", {QStringLiteral("/data/B")}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane fixture;
        fixture.folderAnswers = c.answers;
        GeneralPane& pane = fixture.make();
        pane.archiveHistory(true);
        if (c.restored) {
            // Only a restore that really starts needs waiting for. A refusal or a cancelled panel
            // is settled before archiveHistory returns.
            ASSERT_TRUE(waitUntil([&] { return !pane.isArchiving() && pane.dataMessage()->isVisible(); }));
        }
        EXPECT_FALSE(pane.isArchiving());
        // A cancelled second panel is neither refused nor restored, so it leaves no message at
        // all.
        EXPECT_EQ(pane.dataMessage()->isVisible(), c.refused || c.restored);
        if (c.refused) {
            EXPECT_EQ(pane.dataMessage()->text(), QStringLiteral("Choose a folder outside the backup directory."));
            EXPECT_TRUE(fixture.data.archived.isEmpty());
        }
        if (c.restored) {
            ASSERT_EQ(fixture.data.archived.size(), 1);
            EXPECT_EQ(fixture.data.archived[0].first, QStringLiteral("/data/B"));
            // The chosen folder is only the parent: the restore goes into a new folder below it,
            // and that folder is the one revealed.
            EXPECT_TRUE(fixture.data.archived[0].second.startsWith(QStringLiteral("/data/B2/Sorvanta-restored-")));
            EXPECT_EQ(fixture.workspace.revealed, QStringList{fixture.data.archived[0].second});
        }
    }
}

TEST(GeneralPane, BackupHoldsTheButtonsWhileItRunsAndRevealsOnlyASuccess) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        Pane fixture;
        QSemaphore gate;
        // Set before the start, so the backup is held at the gate and the checks below find it
        // still running however fast the worker is.
        fixture.data.gate = &gate;
        fixture.data.refuse = refuse;
        fixture.folderAnswers = {fixture.data.folder.path()};
        GeneralPane& pane = fixture.make();
        pane.archiveHistory(false);
        EXPECT_TRUE(pane.isArchiving());
        for (SettingsButton* button : pane.dataButtons())
            EXPECT_FALSE(button->isEnabled());
        pane.archiveHistory(false); // a second start while one runs asks nothing
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return !pane.isArchiving(); }));
        for (SettingsButton* button : pane.dataButtons())
            EXPECT_TRUE(button->isEnabled());
        // One entry for success and failure alike, since the fake records a call before it throws.
        ASSERT_EQ(fixture.data.archived.size(), 1);
        const QString destination = fixture.data.archived[0].second;
        EXPECT_TRUE(QFileInfo(destination).fileName().startsWith(QStringLiteral("Sorvanta-backup-")));
        EXPECT_EQ(pane.dataMessage()->tone() == ToneLabel::Tone::red, refuse);
        // The failure text is the pane's own; the message of the thrown exception is not shown.
        EXPECT_EQ(pane.dataMessage()->text(),
                  refuse ? QStringLiteral("Could not verify the history backup. Check the files and available space.")
                         : QStringLiteral("Backup complete"));
        EXPECT_EQ(fixture.workspace.revealed, refuse ? QStringList() : QStringList{destination});
    }
}

// The divider of the sync card, which sits above its button row.
QWidget* syncDivider(GeneralPane& pane) {
    // Only direct children of the card are searched, so dividers nested deeper are not counted.
    const QList<SettingsDivider*> dividers =
        pane.syncButtonRow()->parentWidget()->findChildren<SettingsDivider*>(Qt::FindDirectChildrenOnly);
    // Null for none and for several, so the caller's check fails if the card's layout changes
    // instead of testing some other divider.
    return dividers.size() == 1 ? dividers.first() : nullptr;
}

TEST(GeneralPane, SyncSectionDrivesTheEngineAndFollowsIt) {
    Pane fixture;
    GeneralPane& pane = fixture.make();
    // Off: the switch alone.
    EXPECT_FALSE(pane.syncToggle()->isOn());
    // Nothing is stored for this key, so sync starts off from the default.
    EXPECT_FALSE(pane.syncButtonRow()->isVisible());
    ASSERT_NE(syncDivider(pane), nullptr);
    EXPECT_FALSE(syncDivider(pane)->isVisible());

    QTest::mouseClick(pane.syncToggle()->toggle(), Qt::LeftButton);
    EXPECT_EQ(fixture.sync.enabledCalls, QList<bool>{true});
    // The fake emits no changed() for the switch, so the row appears because of the key it wrote.
    EXPECT_TRUE(pane.syncButtonRow()->isVisible());
    EXPECT_TRUE(syncDivider(pane)->isVisible());
    EXPECT_EQ(pane.syncButton()->text(), QStringLiteral("Sync Now"));
    QTest::mouseClick(pane.syncButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.sync.syncNowCalls, 1);

    // A status arriving from the engine has to reach both the subtitle and the button through one
    // signal.
    fixture.sync.set(QStringLiteral("Syncing…"), true, std::nullopt);
    EXPECT_EQ(pane.syncToggle()->subtitleLabel()->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(pane.syncButton()->isEnabled()) << "no second run while one runs";

    // An edited settings file turns it off: the row goes, and the pane does not call the engine itself.
    fixture.defaults.set(Settings::Keys::cloudSync, false);
    EXPECT_FALSE(pane.syncToggle()->isOn());
    EXPECT_FALSE(pane.syncButtonRow()->isVisible());
    EXPECT_FALSE(syncDivider(pane)->isVisible());
    // Still the single call from the click. Passing the edit on to the engine would have added
    // false to this list.
    EXPECT_EQ(fixture.sync.enabledCalls, QList<bool>{true});

    // Opened with sync on, the row is divided from the switch from the first paint.
    Pane on;
    // Stored before make(), so the row's first state comes from building the pane and not from a
    // later change.
    on.defaults.set(Settings::Keys::cloudSync, true);
    GeneralPane& opened = on.make();
    ASSERT_TRUE(opened.syncButtonRow()->isVisible());
    EXPECT_TRUE(syncDivider(opened)->isVisible());
}

TEST(GeneralPane, ReconnectApprovesOnlyTheScopeItWasPressedFor) {
    struct Case {
        const char* name;
        bool answer;
        // Empty means the scope stays as it was. A value replaces scope-a before the answer is
        // returned, and the pane hears of it at once.
        std::optional<QString> scopeMovesTo; // while the question is open
        QList<std::optional<QString>> confirmed;
    };
    // In the last row the pending scope is already scope-b when the user says yes, but the
    // question was about scope-a. The pane therefore has to take the scope before it asks; reading
    // it afterwards would confirm scope-b.
    const Case cases[] = {
        {"continue", true, std::nullopt, {QStringLiteral("scope-a")}},
        {"cancel", false, std::nullopt, {}},
        {"continue after the scope moved", true, QStringLiteral("scope-b"), {QStringLiteral("scope-a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane fixture;
        fixture.defaults.set(Settings::Keys::cloudSync, true);
        fixture.sync.set(QStringLiteral("Waiting for confirmation"), false, QStringLiteral("scope-a"));
        GeneralPane& pane = fixture.make();
        // A pending scope gives the button its other role, so the same click that would start a
        // sync now asks for confirmation.
        EXPECT_EQ(pane.syncButton()->text(), QStringLiteral("Reconnect"));
        fixture.confirmAnswer = c.answer;
        if (c.scopeMovesTo)
            fixture.duringConfirmation = [&] { fixture.sync.set(QString(), false, c.scopeMovesTo); };
        QTest::mouseClick(pane.syncButton(), Qt::LeftButton);
        EXPECT_EQ(fixture.confirmations, 1);
        EXPECT_EQ(fixture.sync.confirmed, c.confirmed);
        // Confirming is not a request to sync: the pane must not start a run itself, whatever the
        // answer.
        EXPECT_EQ(fixture.sync.syncNowCalls, 0);
    }
}

} // namespace
