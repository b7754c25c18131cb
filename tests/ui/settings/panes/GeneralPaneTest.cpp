// The General pane's controls against a settings object of their own: what they show for what is stored,
// what a user's change writes, and what they leave alone.
#include "../../UiTestSupport.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/NotificationCenter.h"
#include "core/DateFormat.h"
#include "core/testing/ManualScheduler.h"
#include "model/settings/DataFolderModel.h"
#include "model/settings/FakeDataFolder.h"
#include "model/settings/SyncControl.h"
#include "platform/fake/FakeWorkspace.h"
#include "support/Wait.h"
#include "platform/fake/FakeAutostart.h"
#include "ui/settings/panes/GeneralPane.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"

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
    // findData gives -1 when nothing matches. A failed assertion here leaves only this helper, and
    // the calling test goes on.
    const int index = picker->findData(value);
    ASSERT_GE(index, 0) << value.toString().toStdString();
    picker->setCurrentIndex(index);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so it is sent by hand.
    // It is sent even when the index did not change, as when a person picks the entry already
    // shown.
    Q_EMIT picker->activated(index);
}

// Values come in the picker's order, so comparing the list checks the position of an entry as well
// as its presence.
QList<qint64> entries(QComboBox* picker) {
    QList<qint64> values;
    for (int i = 0; i < picker->count(); ++i)
        values << picker->itemData(i).toLongLong();
    return values;
}

// Records what the pane asks; the state is set by the test. Like the engine, setEnabled writes the key.
class FakeSync : public SyncControl {
public:
    // Only a reference is kept, so the settings must outlive this object; Pane declares them
    // first.
    explicit FakeSync(UserDefaults& defaults) : defaults(defaults) {}
    void setEnabled(bool on) override {
        // Recorded apart from the stored key. An edit of the settings changes the key but adds no
        // entry here, which is how a test tells a click from an outside change.
        enabledCalls << on;
        defaults.set(Settings::Keys::cloudSync, on);
    }
    void syncNow() override { ++syncNowCalls; }
    // The optional is kept as received, so a confirmation without a scope would show up as an
    // entry of its own and not pass for no call.
    void confirmAccountChange(const std::optional<QString>& scope) override { confirmed << scope; }
    // A set function wins over the plain status, and it runs again at each call, so the text can
    // change without changed() being emitted.
    QString statusText() const override { return worded ? worded() : status; }
    bool isSyncing() const override { return syncing; }
    std::optional<QString> pendingScope() const override { return scope; }
    // The three values are replaced before the signal goes out, so a listener that reads back
    // during changed() sees one consistent state.
    void set(QString newStatus, bool newSyncing, std::optional<QString> newScope) {
        status = std::move(newStatus);
        syncing = newSyncing;
        scope = std::move(newScope);
        Q_EMIT changed();
    }

    UserDefaults& defaults;
    QList<bool> enabledCalls;
    int syncNowCalls = 0;
    QList<std::optional<QString>> confirmed;
    QString status;
    // Worded at each read, as the engine words a relative time against the clock; empty: `status`.
    std::function<QString()> worded;
    bool syncing = false;
    std::optional<QString> scope;
};

// Holds the pane with its fakes. The parts are pointers and lambdas into this object, so it must
// stay at one address. The pane is the last member and is destroyed first, while what it points to
// still exists.
struct Pane {
    // An empty optional counts as no shortcut, the same as false; with no argument there is one.
    explicit Pane(std::optional<bool> shortcut = true) {
        uiTestApplication();
        // Registered defaults answer for keys nobody stored, for example "bottom" for the panel
        // position. A test's own set() then takes precedence.
        SettingsDefaults::registerDefaults(defaults);
        parts.defaults = &defaults;
        parts.autostart = &autostart;
        parts.layoutChanged = [this] { ++layoutChanges; };
        // Asked at each call, so a test can change hasShortcut while the pane is open.
        parts.hasActivationShortcut = [this] { return hasShortcut; };
        hasShortcut = shortcut.value_or(false);
        parts.sync = &sync;
        parts.data = &data;
        parts.notifications = &notifications;
        parts.workspace = &workspace;
        parts.scheduler = &scheduler;
    }
    // The pane is built on request, not in the constructor, so a test can store values and prepare
    // fakes for its first read. It is shown because isVisible() is false for the children of a
    // window that is not.
    GeneralPane& make() {
        pane = std::make_unique<GeneralPane>(parts);
        pane->show();
        return *pane;
    }
    FakeClock clock;
    // Works on the clock above, which has to be declared first. Advancing the scheduler moves that
    // clock too, while advancing the clock alone runs no scheduled work.
    ManualScheduler scheduler{clock};
    UserDefaults defaults;
    FakeAutostart autostart;
    GeneralPane::Parts parts;
    bool hasShortcut = true;
    int layoutChanges = 0;
    FakeSync sync{defaults};
    FakeDataFolder data;
    NotificationCenter notifications;
    FakeWorkspace workspace;
    DialogAnswers answers;
    std::unique_ptr<GeneralPane> pane;
};

TEST(GeneralPane, TrayIconCanBeHiddenOnlyWhileAKeyOpensThePanel) {
    // The cases cross having a shortcut with a stored value of on, off or none. Take "no key,
    // off": false is stored, yet the switch shows on, can be clicked, and after the click still
    // shows on with false stored.
    struct Case {
        const char* name;
        bool shortcut;
        std::optional<bool> stored;
        bool shownOn, enabled;
        std::optional<bool> storedAfterClick; // nothing: the click could not happen
    };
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
        // For the absent cases nothing is written, so the pane meets a key without a stored value.
        if (c.stored)
            fixture.defaults.set(Settings::Keys::showInMenuBar, *c.stored);
        SettingsToggle* tray = fixture.make().trayToggle();
        EXPECT_EQ(tray->isOn(), c.shownOn);
        EXPECT_EQ(tray->toggle()->isEnabled(), c.enabled);
        // The note is tied to the missing shortcut alone, not to whether the switch can be
        // clicked: in "no key, off" it is visible beside an enabled switch.
        EXPECT_EQ(tray->subtitleLabel()->isVisible(), !c.shortcut) << "the note says why it cannot hide";

        QTest::mouseClick(tray->toggle(), Qt::LeftButton);
        // The condition tests whether an expectation is present, not its value, so an expected
        // false is not taken for none. Where the click cannot act, the stored value must be as
        // before: for "no key, absent" that is still no value, not false.
        EXPECT_EQ(fixture.defaults.boolValue(Settings::Keys::showInMenuBar),
                  c.storedAfterClick ? c.storedAfterClick : c.stored);
        // Without a key the switch never shows off, whatever was stored or clicked.
        EXPECT_TRUE(tray->isOn() || c.shortcut);
    }
}

TEST(GeneralPane, TrayFollowsTheShortcutBeingCleared) {
    Pane fixture(true);
    // Stored off is honoured at first because the fixture starts with a shortcut.
    fixture.defaults.set(Settings::Keys::showInMenuBar, false);
    SettingsToggle* tray = fixture.make().trayToggle();
    EXPECT_FALSE(tray->isOn());
    // The flag changes before the key is written. The write is what the pane hears, and it then
    // asks hasActivationShortcut; the other way round it would still be told that a shortcut
    // exists.
    fixture.hasShortcut = false;
    fixture.defaults.set(Settings::Keys::activationHotKey, QByteArray());
    EXPECT_TRUE(tray->isOn());
    EXPECT_TRUE(tray->subtitleLabel()->isVisible());
}

TEST(GeneralPane, KeepHistoryListsAStoredValueItDoesNotOfferAndNeverRewritesIt) {
    // An unlisted but valid value is appended after the fixed entries, so 14 comes behind 0. A
    // negative value gets no entry: -1 selects 0, which stands for keeping forever.
    struct Case {
        qint64 stored;
        qint64 selected; // what the program obeys
        QList<qint64> offered;
    };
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
        // Read as the raw stored object, so that a -1 silently turned into the 0 it is shown as
        // would be noticed.
        EXPECT_EQ(fixture.defaults.object(Settings::Keys::retentionDays), QVariant(c.stored)) << "left as stored";
    }

    Pane fixture;
    fixture.defaults.set(Settings::Keys::retentionDays, 14);
    QComboBox* picker = fixture.make().retentionPicker();
    // Only a real choice may write. It stores 7 and drops the 14, leaving the five fixed entries.
    choose(picker, qint64(7));
    EXPECT_EQ(fixture.defaults.integerValue(Settings::Keys::retentionDays), 7);
    EXPECT_EQ(entries(picker), (QList<qint64>{1, 7, 30, 365, 0})) << "the odd entry goes once replaced";
}

TEST(GeneralPane, LookPickersWriteAndRelayOutOncePerRealChange) {
    Pane fixture;
    // Stored before the pane is made, to see how a value matching no entry is shown.
    fixture.defaults.set(Settings::Keys::cardDensity, QStringLiteral("enormous"));
    GeneralPane& pane = fixture.make();
    EXPECT_EQ(pane.positionPicker()->currentData().toString(), QStringLiteral("bottom")) << "the registered default";
    EXPECT_EQ(pane.densityPicker()->currentIndex(), -1) << "an unknown value selects nothing";

    choose(pane.positionPicker(), QStringLiteral("top"));
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::panelPosition), QStringLiteral("top"));
    EXPECT_EQ(fixture.layoutChanges, 1);
    // choose() still emits activated for the entry already selected, so the pane has to compare
    // values itself and not take each signal for a change.
    choose(pane.positionPicker(), QStringLiteral("top"));
    EXPECT_EQ(fixture.layoutChanges, 1) << "choosing the shown value changes nothing";

    // Going from no selection to "large" is a real change, so the count moves from 1 to 2.
    choose(pane.densityPicker(), QStringLiteral("large"));
    EXPECT_EQ(fixture.layoutChanges, 2);
    choose(pane.headerStylePicker(), QStringLiteral("subtle"));
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::cardHeaderStyle), QStringLiteral("subtle"));
    EXPECT_EQ(fixture.layoutChanges, 2) << "cards read the header style themselves";

    // An edit of the settings file while the pane is open: shown, and the panel placed again.
    fixture.defaults.set(Settings::Keys::panelPosition, QStringLiteral("left"));
    // No picker was touched here: the pane heard the write to the settings. The layout counter
    // goes from 2 to 3, so an outside edit counts as one change like a user's.
    EXPECT_EQ(pane.positionPicker()->currentData().toString(), QStringLiteral("left"));
    EXPECT_EQ(fixture.layoutChanges, 3);
}

TEST(GeneralPane, PasteChoiceWritesAndItsSubtitleFollows) {
    Pane fixture;
    GeneralPane& pane = fixture.make();
    // The text for the initial choice is kept as a reference, so the test compares the two states
    // without repeating the wording.
    const QString toApp = pane.pasteRow()->subtitleLabel()->text();
    // The control has two segments and a click in its middle could hit either, so the centre of
    // the one meaning false is used.
    QTest::mouseClick(pane.pasteChoice(), Qt::LeftButton, {}, pane.pasteChoice()->segmentRect(false).center());
    EXPECT_EQ(fixture.defaults.boolValue(Settings::Keys::pasteToActiveApp), false);
    EXPECT_NE(pane.pasteRow()->subtitleLabel()->text(), toApp);
    // Written from outside, so both the selected segment and the subtitle have to follow the
    // settings and not just the mouse.
    fixture.defaults.set(Settings::Keys::pasteToActiveApp, true);
    EXPECT_TRUE(pane.pasteChoice()->leftSelected());
    EXPECT_EQ(pane.pasteRow()->subtitleLabel()->text(), toApp);
}

TEST(GeneralPane, LoginSwitchShowsWhatTheDesktopKept) {
    Pane fixture;
    // Set on the fake desktop and not in the settings, since that is where the pane has to read
    // the state from.
    fixture.autostart.enabled = true; // switched on outside the program
    GeneralPane& pane = fixture.make();
    EXPECT_TRUE(pane.loginToggle()->isOn());

    fixture.autostart.failWith = QStringLiteral("autostart folder is read-only");
    QTest::mouseClick(pane.loginToggle()->toggle(), Qt::LeftButton);
    // The refused attempt is recorded as well: one click on a switch that was on asks for false.
    EXPECT_EQ(fixture.autostart.calls, QList<bool>{false});
    EXPECT_TRUE(pane.loginToggle()->isOn()) << "a refused change is not shown as done";
    EXPECT_TRUE(pane.loginMessage()->isVisible());
    EXPECT_TRUE(pane.loginMessage()->text().contains(QStringLiteral("read-only")));

    // With the refusal lifted the same click succeeds, and the old message has to go with it.
    fixture.autostart.failWith.reset();
    QTest::mouseClick(pane.loginToggle()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(pane.loginToggle()->isOn());
    EXPECT_FALSE(pane.loginMessage()->isVisible());
}

// Sparse files: the size is the files' length, not the blocks they take.
void sparseFile(const QString& path, qint64 length) {
    // The file closes when it goes out of scope, so the full length is in place before a pane
    // measures it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Extending the length writes no data, so on a file system with sparse files a case of five
    // billion bytes costs almost no disk space.
    ASSERT_TRUE(file.resize(length));
}

TEST(GeneralPane, StorageWarningShowsOnlyStrictlyAboveTheThreshold) {
    // A gigabyte is 1,000,000,000 bytes here. With a threshold of 5, exactly 5,000,000,000 bytes
    // stay quiet and one more byte warns; a threshold of 10 silences that same size.
    struct Case {
        qint64 bytes;
        qint64 thresholdGB;
        bool warns;
    };
    const Case cases[] = {
        {5'000'000'000, 5, false},
        {5'000'000'001, 5, true},
        {5'000'000'001, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Pane fixture;
        fixture.defaults.set(Settings::Keys::storageWarningGB, c.thresholdGB);
        // Written before make(), because the first measurement starts with the pane and no button
        // is pressed here.
        sparseFile(fixture.data.folder.filePath(QStringLiteral("history.sqlite")), c.bytes);
        GeneralPane& pane = fixture.make();
        // The measurement finishes later than make() returns, so an immediate read could find no
        // value.
        ASSERT_TRUE(waitUntil([&] { return pane.dataFolder()->measuredBytes().has_value(); }));
        EXPECT_EQ(*pane.dataFolder()->measuredBytes(), c.bytes);
        EXPECT_TRUE(pane.sizeLabel()->isVisible());
        EXPECT_EQ(pane.sizeWarning()->isVisible(), c.warns);
        // The threshold follows its picker at once.
        choose(pane.warningPicker(), qint64(1));
        // A threshold of 1 is below the size in each case, so the warning must appear without
        // measuring again.
        EXPECT_TRUE(pane.sizeWarning()->isVisible());
    }
}

TEST(GeneralPane, AFailedMeasurementClearsTheSizeAndSaysWhyInRed) {
    Pane fixture;
    sparseFile(fixture.data.folder.filePath(QStringLiteral("history.sqlite")), 10);
    GeneralPane& pane = fixture.make();
    // The first measurement has to finish before the folder is removed. Otherwise it could be the
    // one that fails, and there would be no earlier size to clear.
    ASSERT_TRUE(waitUntil([&] { return pane.dataFolder()->measuredBytes().has_value(); }));
    // The folder goes away under the pane: the next measurement fails.
    fixture.data.folder.remove();
    QTest::mouseClick(pane.measureButton(), Qt::LeftButton);
    // Checked straight after the click, before the test waits and lets an answer in.
    EXPECT_FALSE(pane.measureButton()->isEnabled()) << "one measurement at a time";
    // Waits for the end of the run and not for a size, since a failed run leaves no size.
    ASSERT_TRUE(waitUntil([&] { return !pane.dataFolder()->isMeasuring(); }));
    EXPECT_FALSE(pane.dataFolder()->measuredBytes().has_value());
    EXPECT_FALSE(pane.sizeLabel()->isVisible());
    EXPECT_FALSE(pane.sizeWarning()->isVisible());
    EXPECT_TRUE(pane.dataMessage()->isVisible());
    EXPECT_TRUE(pane.dataMessage()->text().contains(fixture.data.folder.path()));
    EXPECT_EQ(pane.dataMessage()->tone(), ToneLabel::Tone::red);
}

// The banner shows the data folder model's failure; its button checks the store again. The check's own
// cases are the model's (DataFolderModelTest).
TEST(GeneralPane, FailureBannerFollowsTheStoreAndItsButtonChecksAgain) {
    Pane fixture;
    // Set before the pane exists, so the banner has to come from its first read and not from a
    // notification.
    fixture.data.failure = QStringLiteral("disk I/O error");
    GeneralPane& pane = fixture.make();
    EXPECT_TRUE(pane.failureBanner()->isVisible());
    auto* check = pane.failureBanner()->findChild<SettingsButton*>();
    ASSERT_NE(check, nullptr);
    QTest::mouseClick(check, Qt::LeftButton);
    // The check answers later, so the banner is awaited. The retry count then shows that one click
    // made one check.
    ASSERT_TRUE(waitUntil([&] { return !pane.failureBanner()->isVisible(); }));
    EXPECT_EQ(fixture.data.retries, 1);

    fixture.data.failure = QStringLiteral("disk full");
    // Setting the fake's field tells nobody. The notification is what makes the pane look at the
    // failure again.
    fixture.notifications.post(Notifications::captureStateChanged);
    EXPECT_TRUE(pane.failureBanner()->isVisible());
}

// The data buttons ask where through the dialogs and hand the answers to the model; what the model does
// with them is its own test (DataFolderModelTest).
TEST(GeneralPane, DataButtonsAskWhereAndShowWhatBecameOfIt) {
    Pane fixture;
    GeneralPane& pane = fixture.make();
    DialogAnswers& answers = fixture.answers;

    answers.next(QString()); // cancelled
    pane.exportHistory();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export History…"));
    EXPECT_EQ(answers.asked()[0].text, QStringLiteral("history.json")) << "the proposed name";
    // Gives an export started by mistake time to show itself; without the pause the two checks
    // below could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(fixture.data.exported.isEmpty());
    EXPECT_FALSE(pane.dataMessage()->isVisible());
    answers.next(QStringLiteral("/tmp/out.json"));
    pane.exportHistory();
    ASSERT_TRUE(waitUntil([&] { return pane.dataMessage()->isVisible(); }));
    // One entry after two calls: the cancelled one handed nothing to the model.
    EXPECT_EQ(fixture.data.exported, QStringList{QStringLiteral("/tmp/out.json")});
    EXPECT_EQ(pane.dataMessage()->text(), QStringLiteral("Exported"));
    EXPECT_EQ(pane.dataMessage()->tone(), ToneLabel::Tone::secondary);

    // A restore asks for the backup, then for the parent; cancelling the second asks no more and does nothing.
    answers.next(QStringLiteral("/data/B"));
    // True asks for a restore, false for a backup. Only one answer is queued, so the second
    // question counts as cancelled. The two exports asked once each, so these two questions bring
    // the total to 4, at positions 2 and 3.
    pane.archiveHistory(true);
    ASSERT_EQ(answers.asked().size(), 4);
    EXPECT_EQ(answers.asked()[2].title, QStringLiteral("Select the Sorvanta backup folder to restore."));
    EXPECT_EQ(answers.asked()[3].title, QStringLiteral("Choose a parent folder for the restored data."));
    EXPECT_FALSE(pane.dataFolder()->isArchiving());
    EXPECT_TRUE(fixture.data.archived.isEmpty());

    // A backup holds the buttons while it runs; a second start meanwhile asks nothing.
    QSemaphore gate;
    // The semaphore starts at zero, so the fake's backup stops at it and the busy state can be
    // examined for as long as needed. It is local to the test, so the run must be released and
    // finished before the test ends.
    fixture.data.gate = &gate;
    answers.next(fixture.data.folder.path());
    pane.archiveHistory(false);
    EXPECT_EQ(answers.asked().last().title, QStringLiteral("Choose where to save the new backup folder."));
    for (SettingsButton* button : pane.dataButtons())
        EXPECT_FALSE(button->isEnabled());
    // The count is taken while the backup is held, so a further question from the second start
    // would raise it.
    const qsizetype asked = answers.asked().size();
    pane.archiveHistory(false);
    EXPECT_EQ(answers.asked().size(), asked);
    // One release is enough, because the second start did not begin a run of its own.
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !pane.dataFolder()->isArchiving(); }));
    for (SettingsButton* button : pane.dataButtons())
        EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(pane.dataMessage()->text(), QStringLiteral("Backup complete"));
    // The cancelled restore recorded nothing, so entry 0 is the backup. The path recorded with it
    // is the one shown in the file manager, and it appears once.
    EXPECT_EQ(fixture.workspace.revealed, QStringList{fixture.data.archived[0].second});
}

// The divider of the sync card, which sits above its button row.
QWidget* syncDivider(GeneralPane& pane) {
    // Only direct children of the card count, so a divider nested deeper is not mistaken for this
    // one.
    const QList<SettingsDivider*> dividers =
        pane.syncButtonRow()->parentWidget()->findChildren<SettingsDivider*>(Qt::FindDirectChildrenOnly);
    // None or several give null, so a changed layout fails the caller's assertion instead of
    // testing the wrong divider.
    return dividers.size() == 1 ? dividers.first() : nullptr;
}

TEST(GeneralPane, SyncSectionDrivesTheEngineAndFollowsIt) {
    Pane fixture;
    GeneralPane& pane = fixture.make();
    // Off: the switch alone.
    EXPECT_FALSE(pane.syncToggle()->isOn());
    EXPECT_FALSE(pane.syncButtonRow()->isVisible());
    // Asserted once before the divider is used. Existence and visibility are separate here: with
    // sync off it exists but is hidden.
    ASSERT_NE(syncDivider(pane), nullptr);
    EXPECT_FALSE(syncDivider(pane)->isVisible());

    // The click reaches the fake, which writes the key as it records the call. The button row and
    // divider appear together as a result.
    QTest::mouseClick(pane.syncToggle()->toggle(), Qt::LeftButton);
    EXPECT_EQ(fixture.sync.enabledCalls, QList<bool>{true});
    EXPECT_TRUE(pane.syncButtonRow()->isVisible());
    EXPECT_TRUE(syncDivider(pane)->isVisible());
    EXPECT_EQ(pane.syncButton()->text(), QStringLiteral("Sync Now"));
    QTest::mouseClick(pane.syncButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.sync.syncNowCalls, 1);

    // The fake announces the change itself, so the pane takes over the wording and the disabled
    // button without a click.
    fixture.sync.set(QStringLiteral("Syncing…"), true, std::nullopt);
    EXPECT_EQ(pane.syncToggle()->subtitleLabel()->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(pane.syncButton()->isEnabled()) << "no second run while one runs";

    // An edited settings file turns it off: the row goes, and the pane does not call the engine itself.
    fixture.defaults.set(Settings::Keys::cloudSync, false);
    EXPECT_FALSE(pane.syncToggle()->isOn());
    EXPECT_FALSE(pane.syncButtonRow()->isVisible());
    EXPECT_FALSE(syncDivider(pane)->isVisible());
    // Still the single call from the click above. Had the pane answered the edited key by calling
    // setEnabled, a false would follow it.
    EXPECT_EQ(fixture.sync.enabledCalls, QList<bool>{true});

    // Opened with sync on, the row is divided from the switch from the first paint.
    Pane on;
    // Uses a fixture of its own, with the key stored before the pane is built, to cover the state
    // at opening and not a change to it.
    on.defaults.set(Settings::Keys::cloudSync, true);
    GeneralPane& opened = on.make();
    ASSERT_TRUE(opened.syncButtonRow()->isVisible());
    EXPECT_TRUE(syncDivider(opened)->isVisible());
}

// The engine words "Synced 5 seconds ago" against the clock of the read and tells only of changes of its
// state, so the pane reads the status again while it is shown, and stops when it is hidden.
TEST(GeneralPane, TheSyncStatusKeepsItsRelativeTimeCurrentWhileShown) {
    Pane fixture;
    fixture.defaults.set(Settings::Keys::cloudSync, true);
    const Date synced = fixture.clock.now().addingSeconds(-5);
    // Captures locals by reference, so the pane must not read the status once the test's variables
    // are gone. Resetting the pane at the end makes sure of that.
    fixture.sync.worded = [&] {
        return QStringLiteral("Synced ") + RelativeTime::numericText(synced, fixture.clock.now());
    };
    GeneralPane& pane = fixture.make();
    const QLabel* status = pane.syncToggle()->subtitleLabel();
    EXPECT_EQ(status->text(), QStringLiteral("Synced 5 seconds ago"));
    // One interval moves the clock and runs the pending read, taking the age from 5 to 6 seconds.
    // No changed() signal is involved.
    fixture.scheduler.advance(GeneralPane::syncStatusSeconds);
    EXPECT_EQ(status->text(), QStringLiteral("Synced 6 seconds ago"));
    // The age is now 66 seconds, worded as 1 minute. The reads have to keep repeating to get
    // there, not happen just once.
    fixture.scheduler.advance(60);
    EXPECT_EQ(status->text(), QStringLiteral("Synced 1 minute ago"));

    pane.hide();
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0) << "nothing is read while the pane is hidden";
    // Moves the clock without running scheduled work. The age becomes 3666 seconds, and only a
    // read made by show() can turn the text into 1 hour.
    fixture.clock.advance(3600);
    pane.show();
    EXPECT_EQ(status->text(), QStringLiteral("Synced 1 hour ago")) << "shown again, the status is read at once";
    // Exactly one read is pending, so showing the pane again has not stacked a second timer on an
    // earlier one.
    EXPECT_EQ(fixture.scheduler.pendingCount(), 1);
    // The pane is visible with a read pending at this point, so its destruction has to cancel that
    // itself.
    fixture.pane.reset();
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0) << "a pane that goes leaves nothing to run";
}

TEST(GeneralPane, ReconnectApprovesOnlyTheScopeItWasPressedFor) {
    // The last case is the telling one: the question is opened for scope-a, the engine moves to
    // scope-b while it is open, and continuing must still confirm scope-a.
    struct Case {
        const char* name;
        bool answer;
        std::optional<QString> scopeMovesTo; // while the question is open
        QList<std::optional<QString>> confirmed;
    };
    const Case cases[] = {
        {"continue", true, std::nullopt, {QStringLiteral("scope-a")}},
        {"cancel", false, std::nullopt, {}},
        {"continue after the scope moved", true, QStringLiteral("scope-b"), {QStringLiteral("scope-a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane fixture;
        fixture.defaults.set(Settings::Keys::cloudSync, true);
        // A pending scope turns the button into Reconnect, and it is set before the pane is made
        // so that it opens that way.
        fixture.sync.set(QStringLiteral("Waiting for confirmation"), false, QStringLiteral("scope-a"));
        GeneralPane& pane = fixture.make();
        EXPECT_EQ(pane.syncButton()->text(), QStringLiteral("Reconnect"));
        fixture.answers.next(c.answer);
        // The callback runs while the dialog is open, which is the only moment when the scope can
        // differ between the press and the answer.
        if (c.scopeMovesTo)
            fixture.answers.duringNext([&] { fixture.sync.set(QString(), false, c.scopeMovesTo); });
        QTest::mouseClick(pane.syncButton(), Qt::LeftButton);
        ASSERT_EQ(fixture.answers.asked().size(), 1);
        EXPECT_EQ(fixture.answers.asked()[0].title, QStringLiteral("Upload local history to this sync account?"));
        // The list shows both how often and for what: an empty one after cancel, a single scope-a
        // in the other cases.
        EXPECT_EQ(fixture.sync.confirmed, c.confirmed);
        // In this state the button asks for confirmation in place of syncing, so even an approval
        // must not start a run through it.
        EXPECT_EQ(fixture.sync.syncNowCalls, 0);
    }
}

} // namespace
