// The Privacy pane: switches write their keys and tell the services that act on them, the pause follows
// the capture service both ways, the ignored applications are added, removed, sorted and selected as
// the list promises, and Delete History is asked through the dialog seam before anything goes.
#include "../../UiTestSupport.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/CaptureSwitch.h"
#include "model/HistoryDeletion.h"
#include "platform/DesktopEntries.h"
#include "ui/shared/ApplicationChooser.h"
#include "ui/shared/Dialogs.h"
#include "ui/settings/panes/PrivacyPane.h"
#include "ui/settings/panes/SymbolButton.h"
#include "ui/shared/Controls.h"
#include "support/Wait.h"

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using IgnoredApps::State;

// The results are computed while the table is built, so the loop only compares. In a State the ids
// come first and the selection second. Loading keeps the stored order, while adding sorts the
// whole list even if nothing new came. Traced: {b} with c and a added becomes b, c, a; the last
// appended, a, becomes the selection, and sorting then gives a, b, c.
TEST(IgnoredApps, LoadAddRemoveKeepTheListSortedAndOneSelected) {
    // The capital O in Org.Z.App has code 79 and the small o has 111, so it sorts before
    // org.a.App. A comparison that ignored case would put it last and fail that case.
    const QString a = QStringLiteral("org.a.App"), b = QStringLiteral("org.b.App"), c = QStringLiteral("org.c.App"),
                  upper = QStringLiteral("Org.Z.App");
    struct Case {
        const char* what;
        State result;
        State expected;
    };
    const Case cases[] = {
        {"first showing selects the first", IgnoredApps::loaded({b, a}, std::nullopt), {{b, a}, b}},
        {"a selection still listed stays", IgnoredApps::loaded({a, b}, b), {{a, b}, b}},
        {"a selection gone falls to the first", IgnoredApps::loaded({a, b}, c), {{a, b}, a}},
        {"an empty list selects nothing", IgnoredApps::loaded({}, a), {{}, std::nullopt}},
        {"added ones are sorted in and the last appended is selected", IgnoredApps::added({{b}, b}, {c, a}),
         {{a, b, c}, a}},
        {"sorted by character code: upper case first", IgnoredApps::added({{a}, a}, {upper}), {{upper, a}, upper}},
        {"one already listed only re-sorts; the selection stays", IgnoredApps::added({{b, a}, b}, {a}), {{a, b}, b}},
        {"nothing appended to an unselected list selects the first", IgnoredApps::added({{b, a}, std::nullopt}, {}),
         {{a, b}, a}},
        {"removing selects the first remaining", IgnoredApps::removed({{a, b, c}, b}), {{a, c}, a}},
        {"removing the last leaves nothing selected", IgnoredApps::removed({{a}, a}), {{}, std::nullopt}},
        {"without a selection nothing goes", IgnoredApps::removed({{a, b}, std::nullopt}), {{a, b}, std::nullopt}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.result.ids, test.expected.ids) << test.what;
        EXPECT_EQ(test.result.selected, test.expected.selected) << test.what;
    }
}

// Plays the capture service and logs what it is asked. It emits changed() only after the new value
// is stored, so a listener that reads isPaused() or statusText() from its slot sees the new state.
class FakeCaptureSwitch : public CaptureSwitch {
public:
    bool isPaused() const override { return paused; }
    void setPaused(bool value) override {
        // Logged before the early return, so a request that changes nothing still leaves a trace.
        // That is how a test can tell one call from a call followed by an echo.
        calls << value;
        // An unchanged value emits nothing, so a listener that writes back what it was just told
        // cannot start an endless exchange.
        if (value == paused)
            return;
        paused = value;
        Q_EMIT changed();
    }
    // While paused the text is fixed and the status field is ignored, so a test that wants its own
    // status shown has to resume first.
    QString statusText() const override { return paused ? QStringLiteral("Capture Paused") : status; }

    bool paused = false;
    QString status = QStringLiteral("Capturing Clipboard");
    QList<bool> calls;
};

// Holds everything a pane points to. The tests build their panes as locals, which die before these
// members do; a pane that outlived the fixture would hold dangling pointers and callbacks.
class PrivacyPaneTest : public ::testing::Test {
protected:
    // The entries member already exists when these files are written, and the tests expect to find
    // both without calling reload(), so nothing may read the folder's applications before this
    // point.
    void SetUp() override {
        uiTestApplication();
        writeEntry(QStringLiteral("org.example.Editor"), QStringLiteral("Example Editor"), false);
        writeEntry(QStringLiteral("org.example.Hidden"), QStringLiteral("Hidden Helper"), true);
    }
    // The id is the file name without its .desktop ending. A failed ASSERT in this helper leaves
    // only the helper: the failure is recorded, but the calling test goes on.
    void writeEntry(const QString& id, const QString& name, bool noDisplay) {
        QFile file(folder.filePath(id + QStringLiteral(".desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The multi-argument arg() fills the three places in one pass, so a percent sign in a name
        // is not taken for a place. The file is closed when it goes out of scope, so the entry is
        // complete on return.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n%3")
                       .arg(name, id, noDisplay ? QStringLiteral("NoDisplay=true\n") : QString())
                       .toUtf8());
    }
    // Each call returns a fresh set of parts, so a test can change one, such as a null capture or
    // an added deletion, without touching another pane's. The callbacks only record, which lets
    // the tests check how often each one ran.
    PrivacyPane::Parts services() {
        PrivacyPane::Parts s;
        s.defaults = &defaults;
        s.capture = &capture;
        s.recognitionChanged = [this](bool on) { recognition << on; };
        s.clearPasteHistory = [this] { ++pasteHistoryCleared; };
        s.screenSharingChanged = [this] { ++sharingRefreshes; };
        s.applications = &entries;
        return s;
    }
    // An ASSERT cannot be used in a function that returns a value, so a missing widget is reported
    // here and null is returned. Callers that dereference the result need a check of their own.
    template <typename T> T* child(QWidget* pane, const QString& name) {
        T* found = pane->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Clicks the control inside the row, so the change takes the user's path through the pane and
    // not the path of an edit to the defaults.
    void flip(SettingsToggle* toggle) { QTest::mouseClick(toggle->toggle(), Qt::LeftButton); }

    // Has to stay above entries, whose initializer takes this folder's path; members are built in
    // the order they are declared.
    QTemporaryDir folder;
    UserDefaults defaults;
    DesktopEntries entries{{folder.path()}, QStringLiteral("en_US")};
    FakeCaptureSwitch capture;
    QList<bool> recognition;
    int pasteHistoryCleared = 0;
    int sharingRefreshes = 0;
    DialogAnswers answers;
};

TEST_F(PrivacyPaneTest, SwitchesWriteTheirKeysAndTellWhoActsOnThem) {
    PrivacyPane pane(services());
    pane.show();
    auto* recognize = child<SettingsToggle>(&pane, Settings::Keys::recognizeImageText.name());
    auto* suggest = child<SettingsToggle>(&pane, Settings::Keys::suggestClips.name());
    auto* sharing = child<SettingsToggle>(&pane, Settings::Keys::showWhileScreenSharing.name());
    ASSERT_TRUE(recognize && suggest && sharing);
    EXPECT_TRUE(sharing->subtitleLabel()->text().contains(QStringLiteral("X11"))) << "says it cannot hide windows";

    flip(recognize);
    flip(recognize);
    // The switch starts on, so two flips report off and then on. Exactly two entries also show
    // that building and showing the pane reported nothing.
    EXPECT_EQ(recognition, (QList<bool>{false, true})) << "off stops recognition, on starts a pass";
    EXPECT_EQ(defaults.boolValue(Settings::Keys::recognizeImageText), std::optional(true));

    flip(suggest);
    EXPECT_EQ(defaults.boolValue(Settings::Keys::suggestClips), std::optional(false));
    EXPECT_EQ(pasteHistoryCleared, 1) << "off erases the recorded pastes";
    flip(suggest);
    EXPECT_EQ(pasteHistoryCleared, 1) << "on again brings nothing back and erases nothing";

    EXPECT_EQ(sharingRefreshes, 0) << "not on the first showing";
    // The flip turns the switch from on to off and gives the first refresh; the write of true
    // after it is a real change and gives the second. A pane that heard only the user, or reported
    // its own write twice, would miss the total of 2.
    flip(sharing);
    defaults.set(Settings::Keys::showWhileScreenSharing, true); // the settings file edited
    EXPECT_EQ(sharingRefreshes, 2);
    EXPECT_TRUE(sharing->isOn());

    // A filter switch follows the file and writes only the user's flip.
    auto* secrets = child<SettingsToggle>(&pane, Settings::Keys::ignoreSecrets.name());
    defaults.set(Settings::Keys::ignoreSecrets, false);
    EXPECT_FALSE(secrets->isOn());
}

TEST_F(PrivacyPaneTest, ThePauseFollowsCaptureBothWays) {
    PrivacyPane pane(services());
    pane.show();
    SettingsToggle* pause = pane.pauseToggle();
    ASSERT_NE(pause, nullptr);
    EXPECT_FALSE(pause->isOn());
    // Only the beginning is compared, because the subtitle goes on after the status text.
    EXPECT_TRUE(pause->subtitleLabel()->text().startsWith(QStringLiteral("Capturing Clipboard. ")));

    flip(pause);
    // The fake also logs calls that change nothing, so a single entry proves the pane does not
    // send the value back when changed() reaches it.
    EXPECT_EQ(capture.calls, QList<bool>{true});
    EXPECT_TRUE(pause->subtitleLabel()->text().startsWith(QStringLiteral("Capture Paused. ")));

    capture.setPaused(false); // resumed from the tray
    EXPECT_FALSE(pause->isOn());
    capture.status = QStringLiteral("Some changes could not be saved. Please try again.");
    // Setting the status field emits nothing by itself, so the signal is sent by hand. Capture is
    // running again here, so statusText() returns the new status.
    Q_EMIT capture.changed();
    EXPECT_TRUE(pause->subtitleLabel()->text().startsWith(capture.status));

    PrivacyPane::Parts without = services();
    without.capture = nullptr;
    PrivacyPane noCapture(without);
    EXPECT_EQ(noCapture.pauseToggle(), nullptr) << "no switch that could not act";
}

TEST_F(PrivacyPaneTest, IgnoredAppsAreAddedRemovedAndStoredWhole) {
    // Stored before the pane is built, so this id arrives through loading and not through an edit
    // while the pane is open.
    defaults.set(Settings::Keys::excludedApps, QStringList{QStringLiteral("org.gone.Tool")});
    PrivacyPane pane(services());
    pane.show();
    // Not installed (any more): it shows its id.
    QWidget* gone = child<QWidget>(&pane, QStringLiteral("ignoredApp.org.gone.Tool"));
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("org.gone.Tool"));

    // A filled optional is a choice and an empty one is a cancelled dialog. The answer has to be
    // queued before the click, because the result is checked as soon as the click returns.
    answers.next(std::optional<QStringList>(QStringList{QStringLiteral("org.example.Editor")}));
    QTest::mouseClick(pane.addButton(), Qt::LeftButton);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].text, QStringLiteral("several")) << "several apps may be ignored at once";
    // The new id is appended to org.gone.Tool and then sorted in front of it, e before g. The
    // selection still goes to the new one.
    EXPECT_EQ(defaults.stringArrayValue(Settings::Keys::excludedApps),
              (QStringList{QStringLiteral("org.example.Editor"), QStringLiteral("org.gone.Tool")}));
    EXPECT_EQ(pane.ignoredApps().selected, QStringLiteral("org.example.Editor"));
    QWidget* editor = child<QWidget>(&pane, QStringLiteral("ignoredApp.org.example.Editor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Example Editor"));

    answers.next(std::optional<QStringList>()); // cancelled
    QTest::mouseClick(pane.addButton(), Qt::LeftButton);
    EXPECT_EQ(pane.ignoredApps().ids.size(), 2);

    // Lets posted events such as layout requests run first, since the click is aimed at the middle
    // of the row's current geometry.
    QApplication::processEvents();
    // The row is looked up again because the earlier pointer dates from before the list changed.
    QTest::mouseClick(child<QWidget>(&pane, QStringLiteral("ignoredApp.org.gone.Tool")), Qt::LeftButton);
    EXPECT_EQ(pane.ignoredApps().selected, QStringLiteral("org.gone.Tool"));
    // No row is clicked between the two removals. The first takes org.gone.Tool, the selection
    // falls to org.example.Editor, and the second takes that one.
    QTest::mouseClick(pane.removeButton(), Qt::LeftButton);
    QTest::mouseClick(pane.removeButton(), Qt::LeftButton);
    EXPECT_EQ(defaults.stringArrayValue(Settings::Keys::excludedApps), QStringList{})
        << "an empty list is stored, so the registered default does not come back";
    EXPECT_FALSE(pane.removeButton()->isEnabled());

    // An edit of the settings file shows while the pane is open.
    defaults.set(Settings::Keys::excludedApps, QStringList{QStringLiteral("org.example.Editor")});
    EXPECT_EQ(pane.ignoredApps().ids, QStringList{QStringLiteral("org.example.Editor")});
    // The button is enabled again because a list arriving with nothing selected selects its first
    // entry.
    EXPECT_TRUE(pane.removeButton()->isEnabled());
}

// The question goes through the dialog seam, so a queued answer decides it: Cancel leaves the history, Delete
// History starts the deletion. A box of the pane's own would wait in its event loop; the guard there shuts it
// and says so.
TEST_F(PrivacyPaneTest, DeleteHistoryIsAskedThroughTheDialogSeam) {
    // Each of these objects is given a pointer to an earlier one, so the order of declaration
    // matters: the pane goes first, then the deletion, the store and the center.
    NotificationCenter center;
    Database store(folder.filePath(QStringLiteral("store")), &center);
    HistoryDeletion deletion(HistoryDeletion::Services{&store, nullptr, {}});
    int started = 0;
    // The signal carries true at the start and false at the end. Adding the bool counts 1 for a
    // start and 0 for an end, so only starts are counted.
    QObject::connect(&deletion, &HistoryDeletion::runningChanged, [&started](bool running) { started += running; });
    QSignalSpy finished(&deletion, &HistoryDeletion::finished);
    PrivacyPane::Parts parts = services();
    parts.deletion = &deletion;
    PrivacyPane pane(parts);
    pane.show();
    ASSERT_NE(pane.deleteButton(), nullptr);

    int ownBoxes = 0;
    // The count is cumulative, so the order matters: the refusal runs first, while 0 still proves
    // that nothing started.
    const struct {
        bool answer;
        int deletions; // started so far
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        // A zero timer fires only when an event loop runs. A modal box would run one inside the
        // click, and the guard would close it there instead of letting the test hang. Without a
        // box it fires later, finds nothing modal and does nothing.
        QTimer::singleShot(0, &pane, [&ownBoxes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++ownBoxes;
                box->reject();
            }
        });
        answers.next(c.answer);
        const qsizetype askedBefore = answers.asked().size();
        QTest::mouseClick(pane.deleteButton(), Qt::LeftButton);
        EXPECT_EQ(ownBoxes, 0) << "a message box of the pane's own opened";
        ASSERT_EQ(answers.asked().size(), askedBefore + 1) << "answer " << c.answer;
        EXPECT_EQ(answers.asked().last().title, QStringLiteral("Delete History"));
        EXPECT_EQ(answers.asked().last().text,
                  QStringLiteral("Are you sure you want to delete your clipboard history?"));
        EXPECT_EQ(answers.unanswered(), 0);
        // Checked right after the click, so the start has to be reported before the click returns.
        // Only the end is waited for.
        EXPECT_EQ(started, c.deletions) << "answer " << c.answer;
    }
    // Waiting also keeps the store alive until the deletion has ended; returning earlier would
    // destroy both in the middle of the work.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
}

TEST_F(PrivacyPaneTest, TheChooserListsShownApplicationsAndFiltersByNameOrID) {
    const QList<DesktopEntries::Application> listed = entries.applications();
    ASSERT_EQ(listed.size(), 1) << "NoDisplay entries are left out";
    EXPECT_EQ(listed[0].id, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(entries.name(QStringLiteral("org.example.Hidden")), std::optional(QStringLiteral("Hidden Helper")))
        << "a hidden entry still names an id already listed";

    writeEntry(QStringLiteral("org.other.Viewer"), QStringLiteral("Viewer"), false);
    // The folder was already read above, so the new file is picked up only after a reload.
    entries.reload();
    ApplicationChooser chooser(entries.applications(), nullptr, true);
    EXPECT_EQ(chooser.shownCount(), 2);
    // The word occurs in org.other.Viewer but not in the name Viewer, nor anywhere in the Editor
    // entry, so one match can come only from the id.
    chooser.filterField()->setText(QStringLiteral("other"));
    EXPECT_EQ(chooser.shownCount(), 1) << "the id matches too";
    QTest::keyClick(chooser.filterField(), Qt::Key_Return);
    EXPECT_EQ(chooser.chosenIDs(), QStringList{QStringLiteral("org.other.Viewer")}) << "Return takes the one left";
}

} // namespace
