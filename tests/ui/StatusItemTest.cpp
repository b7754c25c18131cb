/*
 * Checks the tray item and the main menu without a real shell or tray. The tray tests hand a
 * StatusItem a fake host whose public fields play the application's state; the item reads them
 * through the host interface, and what it asks for comes back as recorded calls and actions.
 * Visibility and the sound switch go through the defaults as well, and a capture change takes
 * effect once its notification is posted. The menu tests leave the host alone: they install a
 * MainMenu, then trigger its actions or send keys to real windows and look at what the focused
 * widget did.
 */
#include "UiTestSupport.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "support/Wait.h"
#include "ui/shared/MainMenu.h"
#include "ui/tray/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Answers from plain fields that a test sets directly, and records requests instead of carrying
// them out. Showing or hiding therefore never changes `shown`; a test flips it by hand before the
// next click.
class FakeHost : public StatusItemHost {
public:
    StatusMenu::State menuState() const override {
        StatusMenu::State s;
        s.activationShortcut = activation;
        // Taken from the same method the tooltip test relies on, so menu and tooltip text cannot
        // drift apart. A failure changes this text but not `capturePaused`, which follows
        // `running` alone.
        s.captureStatus = captureStatus();
        s.capturePaused = !running;
        return s;
    }
    bool hasActivationShortcut() const override { return activation.has_value(); }
    bool hasWriteFailure() const override { return failure; }
    bool isCaptureRunning() const override { return running; }
    QString captureStatus() const override {
        // A write failure outranks both capture states: with `failure` true and `running` false
        // the text is the failure message, not "Capture Paused".
        return failure ? QStringLiteral("Some changes could not be saved. Please try again.")
                       : running ? QStringLiteral("Capturing Clipboard") : QStringLiteral("Capture Paused");
    }
    bool isPanelShown() const override { return shown; }
    void showPanel() override { calls << "show"; }
    // The flag goes into the recorded string, so a test can tell a hide that restores from one
    // that does not.
    void hidePanel(bool restore) override { calls << (restore ? "hide(restore)" : "hide"); }
    void perform(StatusMenu::Action action) override { performed << action; }

    std::optional<QString> activation = QStringLiteral("Shift+Super+V");
    bool failure = false;
    bool running = true;
    bool shown = false;
    QStringList calls;
    QList<StatusMenu::Action> performed;
};

// Finds the first action whose text starts with the prefix, so a title may carry more text after
// it. Returns null when nothing matches, and the callers here dereference the result at once: a
// renamed entry crashes the test rather than failing an expectation.
QAction* actionTitled(QMenu* menu, const QString& prefix) {
    for (QAction* a : menu->actions())
        if (a->text().startsWith(prefix))
            return a;
    return nullptr;
}

} // namespace

// googletest builds a new fixture for each test, so changed host fields do not carry over. Each
// StatusItem is a local of its test and is destroyed before the host it was given.
class StatusItemTest : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed, since Qt needs its application object before
    // any widget exists.
    static void SetUpTestSuite() { uiTestApplication(); }
    FakeHost host;
    UserDefaults defaults;
};

TEST_F(StatusItemTest, NoTrayHostCountsAsHiddenAndVisibilityFollowsTheSetting) {
    StatusItem item(host, defaults, NotificationCenter::defaultCenter());
    item.start();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    EXPECT_TRUE(item.exists()) << "made anyway, for a tray that starts later";
    EXPECT_FALSE(item.isShown()) << "without a tray host no one sees it";

    // The shell refreshes the item whenever the setting changes.
    defaults.set(Settings::Keys::showInMenuBar, false);
    item.refreshVisibility();
    EXPECT_FALSE(item.exists()) << "hidden while the shortcut reaches the panel";

    // The setting still says hidden here; only the shortcut is gone. That alone has to bring the
    // item back on the next refresh.
    host.activation.reset();
    item.refreshVisibility();
    EXPECT_TRUE(item.exists()) << "never hidden without a shortcut to the panel";

    // The stored value is false at this point although the item exists, so the toggle works from
    // the setting and not from what is visible: false becomes true. The second toggle would make
    // it false, but with no shortcut it returns false and leaves true stored.
    EXPECT_TRUE(item.toggleMenuBarVisibility()) << "from asked-hidden it always comes back";
    EXPECT_EQ(defaults.boolValue(Settings::Keys::showInMenuBar), true);
    EXPECT_FALSE(item.toggleMenuBarVisibility()) << "hiding without a shortcut is refused";
    EXPECT_EQ(defaults.boolValue(Settings::Keys::showInMenuBar), true);
}

TEST_F(StatusItemTest, IconToolTipFollowCaptureState) {
    StatusItem item(host, defaults, NotificationCenter::defaultCenter());
    item.start();
    // The icon is dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(item.trayIcon());
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("Sorvanta — Capturing Clipboard"));
    host.running = false;
    // Changing the host field alone tells the item nothing; the post does. The tooltip is read
    // right after it with no event loop run, so the update has to happen within the post.
    NotificationCenter::defaultCenter().post(Notifications::captureStateChanged);
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("Sorvanta — Capture Paused"));
    // `running` stays false, so this step also shows the failure text winning over the paused one.
    host.failure = true;
    NotificationCenter::defaultCenter().post(Notifications::captureStateChanged);
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("Sorvanta — Some changes could not be saved. Please try again."));
    EXPECT_FALSE(item.trayIcon()->icon().isNull());
}

TEST_F(StatusItemTest, ClicksAndMenuActions) {
    StatusItem item(host, defaults, NotificationCenter::defaultCenter());
    item.start();
    item.leftClick(Qt::NoModifier);
    // Same click, other branch: with the panel reported as shown, the second click hides it and
    // asks for restoring.
    host.shown = true;
    item.leftClick(Qt::NoModifier);
    EXPECT_EQ(host.calls, (QStringList{"show", "hide(restore)"}));

    // The caller owns the menu that buildMenu returns.
    std::unique_ptr<QMenu> menu(item.buildMenu());
    ASSERT_EQ(menu->actions().size(), 19);
    EXPECT_FALSE(actionTitled(menu.get(), "Open Sorvanta")->isEnabled());
    EXPECT_EQ(actionTitled(menu.get(), "Settings")->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    actionTitled(menu.get(), "New Pinboard")->trigger();
    actionTitled(menu.get(), "Quit Sorvanta")->trigger();
    EXPECT_EQ(host.performed, (QList<StatusMenu::Action>{StatusMenu::Action::createPinboard, StatusMenu::Action::quit}));

    QAction* sound = actionTitled(menu.get(), "Sound Effects");
    EXPECT_TRUE(sound->isChecked()) << "absent counts as on";
    sound->trigger();
    EXPECT_EQ(defaults.boolValue(Settings::Keys::soundEffects), false) << "the first use writes false";
    // A second menu is built because the check mark is compared with the stored value at building
    // time; this one must start unchecked after the false written above.
    std::unique_ptr<QMenu> next(item.buildMenu());
    EXPECT_FALSE(actionTitled(next.get(), "Sound Effects")->isChecked()) << "every opening shows the current state";
}

// Our windows answer the menu's keys; text fields keep their own editing keys.
TEST_F(StatusItemTest, MainMenuKeysReachOurWindows) {
    int quits = 0;
    // Quit only bumps the counter, so the test process survives Ctrl+Q.
    MainMenu menu([&] { ++quits; });
    // Installed before the window exists, so the actions can only get there when the window is
    // shown.
    menu.install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QPlainTextEdit;
    layout->addWidget(text);
    window.show();
    window.activateWindow();
    // Focus and window shortcuts depend on an active window, and activation is asynchronous.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(window.actions().contains(menu.action(MainMenu::Command::quit))) << "attached when shown";

    QWidget panelLike(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panelLike.show();
    EXPECT_FALSE(panelLike.actions().contains(menu.action(MainMenu::Command::copy))) << "floating panels keep their keys";

    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("abc"));
    menu.action(MainMenu::Command::selectAll)->trigger();
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("abc")) << "goes to the focused text view";
    // Works on the selection left by the select-all step, and undo then has exactly this cut to
    // take back. The order of the three commands matters.
    menu.action(MainMenu::Command::cut)->trigger();
    EXPECT_TRUE(text->toPlainText().isEmpty());
    menu.action(MainMenu::Command::undo)->trigger();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("abc"));

    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible()) << "Ctrl+W closes the window with the keyboard";
}

namespace {

// A widget with the keyboard and none of the editing slots: the settings window's buttons and panes.
class KeyCounter : public QWidget {
public:
    // A plain QWidget has no focus policy by default; this one accepts focus by Tab and by click.
    KeyCounter() { setFocusPolicy(Qt::StrongFocus); }
    QList<QKeyCombination> presses;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The modifiers' own presses, which a typed combination brings along, are not counted.
        if (!QList<int>{Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta}.contains(event->key()))
            presses << event->keyCombination();
        // An accepted press stops here instead of travelling on to the parent widget.
        event->accept();
    }
};

} // namespace

// With no one to take an editing command, its key reaches the focus widget's own key handling, once,
// whether the command came from its key or from the menu.
TEST_F(StatusItemTest, MainMenuEditingKeysNoOneTakesReachTheFocusWidgetOnce) {
    MainMenu menu([] {});
    menu.install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new KeyCounter;
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("alpha"), QStringLiteral("beta")});
    // Needed for the Ctrl+A check at the end: the default single selection could not hold both
    // rows.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(plain);
    layout->addWidget(list);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    using Command = MainMenu::Command;
    for (Command command :
         {Command::undo, Command::redo, Command::cut, Command::copy, Command::paste, Command::selectAll}) {
        QAction* action = menu.action(command);
        // A key sequence can hold several chords; the first is the one compared and typed.
        const QKeyCombination key = action->shortcut()[0];
        SCOPED_TRACE(action->shortcut().toString().toStdString());
        plain->setFocus();
        plain->presses.clear();
        action->trigger();
        EXPECT_EQ(plain->presses, QList<QKeyCombination>{key}) << "from the menu";
        // Cleared between the two routes, so each list must hold exactly one press. A command
        // delivered twice would give two entries and fail.
        plain->presses.clear();
        QTest::keyClick(plain, key.key(), key.keyboardModifiers());
        EXPECT_EQ(plain->presses, QList<QKeyCombination>{key}) << "from the key";
    }

    // A list copies its current row by its own key handling, having no copy slot.
    list->setFocus();
    list->setCurrentRow(1);
    for (bool byKey : {false, true}) {
        // Without this the second pass could succeed on the "beta" copied by the first.
        QGuiApplication::clipboard()->clear();
        if (byKey)
            QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        else
            menu.action(Command::copy)->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("beta"))
            << (byKey ? "from the key" : "from the menu");
    }
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 2);
}

// The language lives in a shared object that outlasts the test, so the previous one is put back at
// the end. The checks in between are EXPECTs, which carry on after a failure; an ASSERT would
// return early and leave later tests in German.
TEST_F(StatusItemTest, MainMenuTitlesFollowTheLanguage) {
    MainMenu menu([] {});
    menu.install();
    EXPECT_EQ(menu.action(MainMenu::Command::close)->text(), QStringLiteral("Close"));
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::german);
    menu.install(); // what start-up does on the language notification
    EXPECT_EQ(menu.action(MainMenu::Command::close)->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(menu.action(MainMenu::Command::quit)->text(), QStringLiteral("Sorvanta beenden"));
    // Installing twice must not add entries: a second set would double the count.
    EXPECT_EQ(menu.actions().size(), MainMenu::entries().size()) << "the same actions, retitled";
    L10n::shared().setLanguage(previous);
}
