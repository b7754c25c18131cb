// The Sync Server dialog against a source that records what it is asked and answers when the test says.
#include "../../UiTestSupport.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/SyncControl.h"
#include "platform/fake/FakeAutostart.h"
#include "support/Wait.h"
#include "ui/settings/panes/GeneralPane.h"
#include "ui/settings/panes/SyncServerDialog.h"
#include "ui/shared/Controls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Field = SyncServerForm::Field;
using Result = SyncServerSource::TestOutcome::Result;

// Answers are held until the test releases them, as a worker's would arrive later.
class FakeServerSource : public SyncServerSource {
public:
    // Only keeps the callback: the dialog goes on waiting for its settings until the test calls
    // answerLoad. There is one slot for each kind of answer, so a second request before the answer
    // would replace the first.
    void load(std::function<void(Loaded)> done) override { pendingLoad = std::move(done); }
    void test(const SyncServerForm& form, const std::optional<QString>& password,
              std::function<void(TestOutcome)> done) override {
        // The password is recorded as the optional it came in, so a test can tell "none handed
        // over" (nullopt) from an empty string.
        tests.append({form, password});
        pendingTest = std::move(done);
    }
    void setUp(const SyncServerForm& form, const std::optional<QString>& password,
               std::function<void(TestOutcome)> done) override {
        setUps.append({form, password});
        // Set-up shares pendingTest with a connection test, since both report a TestOutcome;
        // answerTest therefore releases whichever of the two was asked for last.
        pendingTest = std::move(done);
    }
    void save(const SyncServerForm& form, const std::optional<QString>& password,
              std::function<void(SaveOutcome)> done) override {
        saves.append({form, password});
        pendingSave = std::move(done);
    }
    // Cancelling is counted and nothing more. The callback stays in pendingTest, which lets a test
    // deliver an answer after the cancel, as a worker that had already finished would.
    void cancel() override { ++cancels; }

    // The slot is emptied before the callback runs, so a request made from inside the callback is
    // kept and not wiped afterwards. Answering when nothing was asked calls an empty
    // std::function, which throws and fails the test.
    void answerLoad(Loaded loaded) { std::exchange(pendingLoad, nullptr)(std::move(loaded)); }
    void answerTest(Result result, const QString& message) {
        TestOutcome outcome;
        outcome.result = result;
        outcome.message = message;
        std::exchange(pendingTest, nullptr)(outcome);
    }
    void answerSave(bool saved, const QString& failure = QString()) {
        std::exchange(pendingSave, nullptr)({saved, failure});
    }

    using Call = std::pair<SyncServerForm, std::optional<QString>>;
    // Requests in the order they came; the size tells how many got through the dialog's own
    // checks.
    QList<Call> tests, setUps, saves;
    int cancels = 0;
    std::function<void(Loaded)> pendingLoad;
    std::function<void(TestOutcome)> pendingTest;
    std::function<void(SaveOutcome)> pendingSave;
};

// The form the fixture loads, and the one expected back when the edits end where they began. The
// port is left at its default, so the case that types 5432 holds only while that default equals
// it.
SyncServerForm stored() {
    SyncServerForm f;
    f.host = QStringLiteral("sync.example.org");
    f.database = QStringLiteral("sorvanta_sync");
    f.user = QStringLiteral("alice");
    f.roots = SyncServerForm::Roots::system;
    return f;
}

// Opens a dialog and brings it past loading, so each test starts with editable fields. Passing
// false stands for a keychain that could not be read: the flag is off and the password is empty.
struct Dialog {
    explicit Dialog(bool passwordReadable = true) {
        // Widgets need the application object, so this comes before the dialog is made.
        uiTestApplication();
        dialog = std::make_unique<SyncServerDialog>(SyncServerDialog::Parts{&source});
        dialog->show();
        SyncServerSource::Loaded loaded;
        loaded.form = stored();
        loaded.passwordReadable = passwordReadable;
        loaded.password = passwordReadable ? QStringLiteral("old secret") : QString();
        // Checked between show() and the answer, the one moment at which the fixture's dialog is
        // still waiting for its settings.
        EXPECT_FALSE(dialog->saveButton()->isEnabled()) << "nothing is saved over settings not yet shown";
        source.answerLoad(loaded);
    }
    // Sends real key presses rather than calling setText, because QLineEdit emits textEdited for a
    // person's edits alone. The old text is selected first, so the first key replaces it.
    void type(Field field, const QString& text) {
        QLineEdit* edit = dialog->field(field);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // An empty text sends no keys and would leave the selected text standing; Delete removes
        // it.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
    }
    // Declared before the dialog and so destroyed after it: the dialog is given a plain pointer to
    // this source.
    FakeServerSource source;
    std::unique_ptr<SyncServerDialog> dialog;
};

TEST(SyncServerDialog, AWrongFieldSaysSoAndNothingIsSaved) {
    struct Case {
        const char* name;
        Field field;
        QString wrong, right;
    };
    // Each case breaks one field and then puts back a value that makes the form equal to stored()
    // again. Port 70000 is past 65535, the highest TCP port.
    const Case cases[] = {
        {"two hosts", Field::host, QStringLiteral("a.example.org,b.example.org"), stored().host},
        {"a relative socket folder", Field::host, QStringLiteral("run/postgresql"), stored().host},
        {"a port out of range", Field::port, QStringLiteral("70000"), QStringLiteral("5432")},
        {"no login", Field::user, QString(), stored().user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog and source for each case, so the request lists start empty and no problem
        // is carried over from the case before.
        Dialog d;
        d.type(c.field, c.wrong);
        QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(d.source.saves.isEmpty());
        EXPECT_FALSE(d.dialog->problem(c.field).isEmpty());
        EXPECT_TRUE(d.dialog->messageIsError());
        EXPECT_TRUE(d.dialog->isVisible());
        QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
        EXPECT_TRUE(d.source.tests.isEmpty()) << "a wrong form is not tried either";
        // Put right, the line goes as it is typed, and the form saves.
        d.type(c.field, c.right);
        EXPECT_TRUE(d.dialog->problem(c.field).isEmpty());
        QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
        // Stops here if nothing was saved, since the next line reads the first entry.
        ASSERT_EQ(d.source.saves.size(), 1);
        // Comparing the whole form also shows that the detour through a wrong value changed no
        // other field.
        EXPECT_EQ(d.source.saves[0].first, stored());
    }
}

TEST(SyncServerDialog, SavesTheFormAndThePasswordAndClosesOnlyWhenStored) {
    Dialog d;
    d.type(Field::host, QStringLiteral("db.example.org"));
    d.dialog->setPassword(QStringLiteral("new secret"));
    QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.saves.size(), 1);
    EXPECT_EQ(d.source.saves[0].first.host, QStringLiteral("db.example.org"));
    EXPECT_EQ(d.source.saves[0].second, QStringLiteral("new secret"));
    // The fake has not answered yet, so the save is still under way.
    EXPECT_FALSE(d.dialog->saveButton()->isEnabled()) << "one save at a time";

    // The keychain refuses: the dialog stays with the fields as typed and says why.
    d.source.answerSave(false, QStringLiteral("The keychain did not store the password; nothing was saved."));
    EXPECT_TRUE(d.dialog->isVisible());
    EXPECT_TRUE(d.dialog->messageIsError());
    EXPECT_EQ(d.dialog->message(), QStringLiteral("The keychain did not store the password; nothing was saved."));
    // The fields must outlive the refusal, so that a second try needs no retyping.
    EXPECT_EQ(d.dialog->field(Field::host)->text(), QStringLiteral("db.example.org"));
    EXPECT_EQ(d.dialog->passwordField()->text(), QStringLiteral("new secret"));

    bool savedSignal = false;
    QObject::connect(d.dialog.get(), &SyncServerDialog::saved, [&] { savedSignal = true; });
    QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
    // A second request proves that the refusal gave the Save button back; a disabled button would
    // have swallowed the click.
    ASSERT_EQ(d.source.saves.size(), 2);
    d.source.answerSave(true);
    EXPECT_TRUE(savedSignal);
    EXPECT_FALSE(d.dialog->isVisible());
    // Accepted tells a stored form from a dialog that was dismissed, which would give Rejected.
    EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
}

TEST(SyncServerDialog, AnUnreadKeychainIsLeftAloneUnlessAPasswordIsTyped) {
    Dialog d(false);
    // The error is there straight after loading, before any button is pressed: the person learns
    // at once that the password could not be read.
    EXPECT_TRUE(d.dialog->messageIsError());
    QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.tests.size(), 1);
    // The empty field must not be passed on as an empty password. nullopt says that none was
    // typed, and the same has to hold for the save below, or saving would replace a password
    // nobody has seen.
    EXPECT_EQ(d.source.tests[0].second, std::nullopt) << "tested with what the keychain holds";
    // The test has to be answered first: the Save button is disabled while one is running, and the
    // click below would do nothing.
    d.source.answerTest(Result::failed, QStringLiteral("no"));
    QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.saves.size(), 1);
    EXPECT_EQ(d.source.saves[0].second, std::nullopt);
    // A refusal keeps the dialog open, so the second half can go on in it with a typed password.
    d.source.answerSave(false, QStringLiteral("refused"));

    QTest::keyClicks(d.dialog->passwordField(), QStringLiteral("typed"));
    QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.saves.size(), 2);
    EXPECT_EQ(d.source.saves[1].second, QStringLiteral("typed"));
}

TEST(SyncServerDialog, EncryptionCanBeLeftOffOnlyForThisComputer) {
    Dialog d;
    // Single entries are switched on and off through the item flags of the combo box's standard
    // model. Entry 0 is encryption, entry 1 goes without.
    auto* items = qobject_cast<QStandardItemModel*>(d.dialog->encryptionPicker()->model());
    ASSERT_TRUE(items);
    EXPECT_FALSE(items->item(1)->isEnabled()) << "another computer's server";

    // The entry has to follow the host as it is typed; no save or test comes between.
    d.type(Field::host, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(items->item(1)->isEnabled());
    d.dialog->encryptionPicker()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which QComboBox keeps for a choice made by the
    // person, so the signal is sent by hand to stand for that choice.
    Q_EMIT d.dialog->encryptionPicker()->activated(1);
    auto* note = d.dialog->findChild<QLabel*>(QStringLiteral("encryptionNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible()) << "loopback TCP without encryption is cautioned against";
    EXPECT_FALSE(d.dialog->rootsPicker()->isVisible()) << "no certificates without encryption";
    EXPECT_FALSE(d.dialog->field(Field::peerUser)->isVisible()) << "no socket, no owner";

    d.type(Field::host, QStringLiteral("/run/postgresql"));
    // A host that begins with a slash is the folder of a Unix socket, and then the field for the
    // socket's owner has a use. The loopback address above is TCP and keeps it hidden.
    EXPECT_TRUE(d.dialog->field(Field::peerUser)->isVisible());

    // Typed over with another computer's name, the choice goes back to encryption before anything is saved.
    d.type(Field::host, QStringLiteral("db.example.org"));
    // Disabling the entry alone would leave it selected; the picker has to move back to 0 as well,
    // and the saved form below has to agree with it.
    EXPECT_EQ(d.dialog->encryptionPicker()->currentIndex(), 0);
    EXPECT_FALSE(items->item(1)->isEnabled());
    EXPECT_TRUE(d.dialog->rootsPicker()->isVisible());
    QTest::mouseClick(d.dialog->saveButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.saves.size(), 1);
    EXPECT_FALSE(d.source.saves[0].first.unencrypted);
}

TEST(SyncServerDialog, TestConnectionShowsTheAnswerAndOffersSetUpOnlyWhenItCanHelp) {
    Dialog d;
    QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.tests.size(), 1);
    // The password was read and not edited, so the loaded one is handed over, unlike the nullopt
    // of an unread keychain.
    EXPECT_EQ(d.source.tests[0].second, QStringLiteral("old secret"));
    EXPECT_FALSE(d.dialog->testButton()->isEnabled());
    EXPECT_FALSE(d.dialog->saveButton()->isEnabled());

    const QString libpq = QStringLiteral("password authentication failed for user \"alice\"");
    d.source.answerTest(Result::failed, libpq);
    // The source's words are shown as they are, so the person sees the server's own reason.
    EXPECT_EQ(d.dialog->message(), libpq);
    EXPECT_TRUE(d.dialog->messageIsError());
    // A refused login is not cured by creating tables, so nothing is offered.
    EXPECT_FALSE(d.dialog->setUpButton()->isVisible());

    QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
    d.source.answerTest(Result::needsSetUp, QStringLiteral("The database has no sync tables yet."));
    ASSERT_TRUE(d.dialog->setUpButton()->isVisible());
    QTest::mouseClick(d.dialog->setUpButton(), Qt::LeftButton);
    ASSERT_EQ(d.source.setUps.size(), 1);
    // Set-up goes to the server that was just tested, with the same form.
    EXPECT_EQ(d.source.setUps[0].first, stored());
    // This answers the set-up, not a test. Success must take back the offer and any error colour
    // and release the buttons.
    d.source.answerTest(Result::connected, QStringLiteral("Connected"));
    EXPECT_FALSE(d.dialog->messageIsError());
    EXPECT_FALSE(d.dialog->setUpButton()->isVisible());
    EXPECT_TRUE(d.dialog->saveButton()->isEnabled());

    // An edit makes the offer stale: it was for the form as tested.
    QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
    d.source.answerTest(Result::needsSetUp, QStringLiteral("no tables"));
    d.type(Field::user, QStringLiteral("bob"));
    EXPECT_FALSE(d.dialog->setUpButton()->isVisible());
}

TEST(SyncServerDialog, ClosingDuringATestCancelsItAndItsLateAnswerIsDropped) {
    Dialog d;
    QTest::mouseClick(d.dialog->testButton(), Qt::LeftButton);
    // Escape closes the dialog by the same way out as dismissing it, and that has to cancel the
    // running test.
    QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(d.source.cancels, 1);
    EXPECT_FALSE(d.dialog->isVisible());
    // Taken out of the source to be called by hand once the dialog is gone. A callback that used
    // the dialog without checking that it still lives would touch freed memory here.
    auto late = std::exchange(d.source.pendingTest, nullptr);
    d.dialog.reset();
    SyncServerSource::TestOutcome cancelled;
    cancelled.result = Result::cancelled;
    late(cancelled); // must not reach the deleted dialog
}

// Records the engine's side; the General pane only needs it to show the section.
class IdleSync : public SyncControl {
public:
    void setEnabled(bool) override {}
    void syncNow() override {}
    void confirmAccountChange(const std::optional<QString>&) override {}
    QString statusText() const override { return QString(); }
    bool isSyncing() const override { return false; }
    std::optional<QString> pendingScope() const override { return std::nullopt; }
};

TEST(SyncServerDialog, TheGeneralPaneOpensItWhetherSyncIsOnOrOff) {
    uiTestApplication();
    UserDefaults defaults;
    // The registered defaults leave sync off, which the checks before the switch at the end rely
    // on.
    SettingsDefaults::registerDefaults(defaults);
    FakeAutostart autostart;
    IdleSync sync;
    FakeServerSource source;
    GeneralPane::Parts parts;
    parts.defaults = &defaults;
    parts.autostart = &autostart;
    parts.sync = &sync;

    {
        // In a scope of its own, so this pane is gone before the second one is built on the same
        // defaults.
        GeneralPane without(parts);
        without.show();
        // Without a source the button is not built at all, so callers have to expect null and not
        // a hidden widget.
        EXPECT_EQ(without.syncServerButton(), nullptr);
        EXPECT_FALSE(without.syncButtonRow()->isVisible()) << "off, and no server to set up: the switch alone";
    }
    parts.syncServer = &source;
    GeneralPane pane(parts);
    pane.show();
    ASSERT_TRUE(pane.syncServerButton());
    // A server can be set up before sync is switched on; Sync Now waits for the switch.
    EXPECT_TRUE(pane.syncServerButton()->isVisible());
    EXPECT_FALSE(pane.syncButton()->isVisible());
    QTest::mouseClick(pane.syncServerButton(), Qt::LeftButton);
    // Found among the pane's children, so the pane owns it. The source does not answer the load in
    // this test: the dialog shows itself without waiting for its settings.
    auto* dialog = pane.findChild<SyncServerDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(pane.syncServerButton(), Qt::LeftButton);
    EXPECT_EQ(pane.findChildren<SyncServerDialog*>().size(), 1) << "one dialog, brought forward";
    // The open pane follows the stored value; it is not built again.
    defaults.set(Settings::Keys::cloudSync, true);
    EXPECT_TRUE(pane.syncButton()->isVisible());
}

// Plain arithmetic, with no window shown. Half of the space left over is added to the owner's
// corner: 100 + (820 - 560) / 2 = 230 and 60 + (632 - 500) / 2 = 126.
TEST(SyncServerDialog, CentredOverItsOwnerAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1024, 768);
    // Past the right edge, 600 + 130 = 730 is brought back to 1024 - 560 = 464. A dialog of 1200
    // on a screen of 1024 would have its right limit at -176, so the left edge must win and give
    // 0. With an empty available area nothing is limited: -700 + 130 stays -570.
    const struct {
        const char* name;
        QRect owner;
        QSize size;
        QRect available;
        QPoint at;
    } cases[] = {
        {"centred", QRect(100, 60, 820, 632), QSize(560, 500), screen, QPoint(230, 126)},
        {"past the right and bottom edges", QRect(600, 500, 820, 632), QSize(560, 500), screen, QPoint(464, 268)},
        {"past the left and top edges", QRect(-700, -300, 820, 632), QSize(560, 500), screen, QPoint(0, 0)},
        {"larger than the screen: its corner on it", QRect(0, 0, 400, 300), QSize(1200, 900), screen, QPoint(0, 0)},
        {"a second screen to the right", QRect(1100, 40, 820, 632), QSize(560, 500), QRect(1024, 0, 1280, 1024),
         QPoint(1230, 106)},
        {"no screen known", QRect(-700, -300, 820, 632), QSize(560, 500), QRect(), QPoint(-570, -234)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(centredOver(c.owner, c.size, c.available), c.at) << c.name;
}

// Each opening is a new dialog: each is placed over the settings window by us, not left to the window manager.
TEST(SyncServerDialog, EveryOpeningIsCentredOverTheWindow) {
    uiTestApplication();
    UserDefaults defaults;
    SettingsDefaults::registerDefaults(defaults);
    IdleSync sync;
    FakeServerSource source;
    GeneralPane::Parts parts;
    parts.defaults = &defaults;
    parts.sync = &sync;
    parts.syncServer = &source;
    QWidget window;
    // The layout belongs to the window, and the pane is handed to the window when added, so both
    // go with it.
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new GeneralPane(parts);
    layout->addWidget(pane);
    window.resize(820, 632);
    window.move(60, 40);
    window.show();
    // The first place is where the window already is. The second shows that the position is worked
    // out at each opening and not remembered from the first.
    for (const QPoint moved : {QPoint(60, 40), QPoint(150, 90)}) {
        window.move(moved);
        QTest::mouseClick(pane->syncServerButton(), Qt::LeftButton);
        // Turns null when the dialog is deleted, which is what the wait at the end of the pass
        // looks for.
        QPointer<SyncServerDialog> dialog = pane->findChild<SyncServerDialog*>();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->isVisible());
        // The outer frame of the window is the owner, and the dialog's real size is used, so the
        // check does not depend on fonts or style.
        EXPECT_EQ(dialog->pos(), centredOver(window.frameGeometry(), dialog->size(),
                                             window.screen()->availableGeometry()));
        dialog->close();
        ASSERT_TRUE(waitUntil([&] { return !dialog; })) << "closed, the dialog goes";
    }
}

} // namespace
