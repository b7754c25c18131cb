/*
 * Checks the panel's overflow menu at three levels: the entry list as plain data built from a
 * State, the effect of performing an entry on a real model, and the QMenu made from the entries.
 * The first test passes in hand-made states. The second reads the state from the model and the
 * settings, runs entries by their visible text and compares two call logs. The third reads titles,
 * enabled states and icons off the actions.
 */
#include "PanelTestSupport.h"

#include "core/Settings.h"
#include "ui/panel/OverflowMenuEntries.h"
#include "ui/panel/PanelOverflowMenu.h"

#include <QMenu>
#include <gtest/gtest.h>

namespace {

using OverflowMenuEntries::Command;
using OverflowMenuEntries::Entry;

// Flattens one level into a comparable list, with "-" for a separator; submenus are not entered,
// so a test reads them by passing the children of their parent.
QStringList texts(const QList<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries)
        out << (e.kind == Entry::Kind::separator ? QStringLiteral("-") : e.text);
    return out;
}

// Walks the tree depth first, a parent ahead of its children, so the result follows the menu's
// order from top to bottom, submenus included.
QStringList checked(const QList<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries) {
        if (e.checked)
            out << e.text;
        out << checked(e.children);
    }
    return out;
}

// Searches depth first and returns the first match, or null. The pointer leads into the list
// passed in, so that list must stay alive for as long as the result is used.
const Entry* find(const QList<Entry>& entries, const QString& text) {
    for (const Entry& e : entries) {
        if (e.text == text)
            return &e;
        if (const Entry* inner = find(e.children, text))
            return inner;
    }
    return nullptr;
}

// Logs the calls the model itself makes on its panel. The bool is formatted as a number, so a hide
// without restoring the focus reads "hide 0".
class RecordingPanel : public PanelControl {
public:
    void hide(bool restoreFocus) override { calls << QStringLiteral("hide %1").arg(restoreFocus); }
    void relayout(bool) override { calls << QStringLiteral("relayout"); }
    QStringList calls;
};

class RecordingEditor : public ClipEditorControl {
public:
    void open(const ClipEditorMode& mode) override { opened.append(mode); }
    QList<ClipEditorMode> opened;
};

} // namespace

TEST(OverflowMenu, EntriesKeysAndEnabledRules) {
    // The fields in order are whether undo is possible, the panel position, the card density and
    // the card header style; the last three are the stored texts, not the titles shown.
    OverflowMenuEntries::State fresh{false, QStringLiteral("bottom"), QStringLiteral("regular"), QStringLiteral("vibrant")};
    const QList<Entry> entries = OverflowMenuEntries::entries(fresh);
    EXPECT_EQ(texts(entries),
              (QStringList{"New Text Item", "Import Pinboard…", "Undo", "Clear History", "-", "Panel Position",
                           "Appearance", "-", "Settings…", "Welcome Guide", "-", "Check for Updates…", "About Sorvanta",
                           "-", "Quit Sorvanta"}));
    EXPECT_EQ(texts(find(entries, QStringLiteral("Panel Position"))->children),
              (QStringList{"Bottom", "Top", "Left", "Right", "Compact Window"}));
    EXPECT_EQ(texts(find(entries, QStringLiteral("Appearance"))->children),
              (QStringList{"Compact", "Regular", "Large", "-", "Vibrant", "Subtle"}));

    // Only Undo depends on anything; every other entry is always enabled.
    EXPECT_FALSE(find(entries, QStringLiteral("Undo"))->enabled);
    for (const Entry& e : entries)
        EXPECT_TRUE(e.text == u"Undo" || e.enabled) << e.text.toStdString();
    OverflowMenuEntries::State withUndo = fresh;
    withUndo.canUndo = true;
    EXPECT_TRUE(find(OverflowMenuEntries::entries(withUndo), QStringLiteral("Undo"))->enabled);

    EXPECT_TRUE(find(entries, QStringLiteral("Clear History"))->destructive);
    EXPECT_EQ(find(entries, QStringLiteral("Clear History"))->keys, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    EXPECT_EQ(find(entries, QStringLiteral("Settings…"))->keys, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(find(entries, QStringLiteral("Quit Sorvanta"))->keys, QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Checkmarks follow the stored texts exactly; a text no case has checks nothing in its group.
    EXPECT_EQ(checked(entries), (QStringList{"Bottom", "Regular", "Vibrant"}));
    // "middle" names no position, and "Large" differs from the stored "large" by its capital, so
    // position and density end up with no checkmark and just the header style matches.
    const OverflowMenuEntries::State odd{false, QStringLiteral("middle"), QStringLiteral("Large"), QStringLiteral("subtle")};
    EXPECT_EQ(checked(OverflowMenuEntries::entries(odd)), QStringList{"Subtle"});
    // The list gets a name because the pointer found next leads into it; a temporary would be gone
    // by the time the pointer is read.
    const QList<Entry> windowEntries = OverflowMenuEntries::entries({false, QStringLiteral("window"), {}, {}});
    const Entry* window = find(windowEntries, QStringLiteral("Compact Window"));
    EXPECT_TRUE(window->checked);
    // Title and stored value differ here, so the value is checked apart from the text.
    EXPECT_EQ(window->value, QStringLiteral("window"));
}

// What the entries do on the real model: settings hide the panel first, the look settings are stored
// and lay the panel out again (also when already chosen), a new item goes to the active pinboard.
TEST(OverflowMenu, EntriesRunTheirCommands) {
    RecordingEditor editor;
    // The editor has to be in the services before the model is constructed, which is what the
    // fixture's adjust callback is for.
    PanelModelFixture fixture([&](AppModel::Services& s) { s.editor = &editor; });
    AppModel& model = *fixture.model;
    RecordingPanel panel;
    model.setPanel(&panel);
    QStringList calls;
    PanelMenuCommands commands;
    // Hides asked for by a menu command land in this log, while hides and relayouts asked for by
    // the model land in panel.calls; the two are compared separately.
    commands.hidePanel = [&](bool restore) { calls << QStringLiteral("hide %1").arg(restore); };
    commands.openSettings = [&](SettingsPane pane) { calls << SettingsPanes::rawValue(pane); };
    commands.showWelcomeGuide = [&] { calls << QStringLiteral("guide"); };
    commands.checkForUpdates = [&] { calls << QStringLiteral("updates"); };
    commands.quit = [&] { calls << QStringLiteral("quit"); };
    commands.importPinboard = [&] { calls << QStringLiteral("import"); };

    // State and entries are rebuilt on each run, so an entry sees what earlier runs changed, such
    // as undo becoming possible. A failed ASSERT leaves just this lambda, which must return void
    // for it to compile; the test then goes on.
    auto run = [&](const char* text) {
        const OverflowMenuEntries::State state = OverflowMenuEntries::currentState(model, fixture.defaults);
        const QList<Entry> entries = OverflowMenuEntries::entries(state);
        const Entry* e = find(entries, QString::fromUtf8(text));
        ASSERT_TRUE(e) << text;
        OverflowMenuEntries::perform(*e, model, fixture.defaults, commands);
    };
    struct Case {
        const char* entry;
        QStringList calls;
    };
    // The order within a case matters: for Settings and About the panel must be hidden before the
    // pane opens.
    const std::vector<Case> cases = {
        {"Settings…", {"hide 0", "general"}},
        {"About Sorvanta", {"hide 0", "about"}},
        {"Welcome Guide", {"guide"}},
        {"Check for Updates…", {"updates"}},
        {"Import Pinboard…", {"import"}},
        {"Quit Sorvanta", {"quit"}},
    };
    for (const Case& c : cases) {
        calls.clear();
        run(c.entry);
        EXPECT_EQ(calls, c.calls) << c.entry;
    }

    // Fresh settings read as bottom; choosing Left stores it and relayouts, and so does choosing it again.
    const int revision = model.layoutRevision();
    run("Left");
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::panelPosition), QStringLiteral("left"));
    run("Left");
    run("Subtle");
    run("Large");
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::cardHeaderStyle), QStringLiteral("subtle"));
    EXPECT_EQ(fixture.defaults.stringValue(Settings::Keys::cardDensity), QStringLiteral("large"));
    // Four choices ran, Left twice, then Subtle and Large, and each raises the revision by one,
    // the repeated Left included.
    EXPECT_EQ(model.layoutRevision(), revision + 4);
    EXPECT_EQ(panel.calls.count(QStringLiteral("relayout")), 4);

    // A new text item goes to the pinboard shown, or to the history; the panel hides without the keyboard.
    panel.calls.clear();
    model.setActivePinboardID(7);
    run("New Text Item");
    model.setActivePinboardID(std::nullopt);
    run("New Text Item");
    // Stops the test here if an item is missing, since at(0) and at(1) below need both.
    ASSERT_EQ(editor.opened.size(), 2);
    EXPECT_EQ(editor.opened.at(0).kind, ClipEditorMode::Kind::newItem);
    EXPECT_EQ(editor.opened.at(0).pinboardID, std::optional<qint64>(7));
    EXPECT_EQ(editor.opened.at(1).pinboardID, std::nullopt);
    EXPECT_EQ(panel.calls, (QStringList{"hide 0", "hide 0"}));

    // Undo is offered once something can be undone, and undoes it.
    EXPECT_FALSE(OverflowMenuEntries::currentState(model, fixture.defaults).canUndo);
    bool undone = false;
    // The callback assigns and returns true in one expression, so it reports success as well as
    // leaving a trace for the test.
    model.registerUndo(QStringLiteral("Test"), {}, [&] { return undone = true; });
    EXPECT_TRUE(OverflowMenuEntries::currentState(model, fixture.defaults).canUndo);
    run("Undo");
    EXPECT_TRUE(undone);
}

// The menu as the button opens it: the entries' states reach the actions.
TEST(OverflowMenu, ButtonBuildsTheMenu) {
    PanelModelFixture fixture;
    // Stored before the menu is built, as the checkmarks are worked out from the settings at that
    // time. The header style is left unset on purpose.
    fixture.defaults.set(Settings::Keys::cardDensity, QStringLiteral("compact"));
    PanelOverflowMenu button(*fixture.model);
    std::unique_ptr<QMenu> menu(button.buildMenu());
    QStringList titles;
    QAction* undo = nullptr;
    QAction* appearance = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        titles << a->text();
        if (a->text() == u"Undo")
            undo = a;
        if (a->text() == u"Appearance")
            appearance = a;
    }
    // The 15 top-level entries include 4 separators, which the loop skips, leaving 11 titles.
    EXPECT_EQ(titles.size(), 11);
    ASSERT_TRUE(undo && appearance && appearance->menu());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QStringList withCheck;
    for (QAction* a : appearance->menu()->actions()) {
        // The checkmark is carried by the action's icon, so a non-null icon is what marks a chosen
        // entry here, not QAction's own checked state.
        if (!a->icon().isNull())
            withCheck << a->text();
    }
    EXPECT_EQ(withCheck, (QStringList{"Compact", "Vibrant"})) << "stored, and the default of the absent one";
}
