/*
 * Checks the tray menu as plain data: StatusMenu turns a State into a list of entries, and
 * separate functions decide whether the item is shown, what its toggle writes and which icon it
 * wears. Tests start from plainState(), change the fields that matter and look entries up by
 * action, so no real menu is needed.
 */
#include "model/StatusMenu.h"

#include <QStringList>
#include <gtest/gtest.h>

using StatusMenu::Action;
using StatusMenu::Entry;

namespace {

// Returns the first match, or null if there is none. The pointer leads into the caller's list,
// which must outlive it. Action::none is shared by several entries, so it does not identify one.
const Entry* find(const QList<Entry>& entries, Action action) {
    for (const Entry& e : entries)
        if (e.action == action)
            return &e;
    return nullptr;
}

StatusMenu::State plainState() {
    StatusMenu::State s;
    s.activationShortcut = QStringLiteral("Shift+Super+V");
    s.captureStatus = QStringLiteral("Capturing Clipboard");
    return s;
}

} // namespace

TEST(StatusMenu, EveryEntryInOrder) {
    const QList<Entry> entries = StatusMenu::entries(plainState());
    // Flattens the menu into one list, with "-" for a separator, so a single comparison covers
    // order, grouping and titles. The activation shortcut is part of its title, after two spaces.
    QStringList layout;
    for (const Entry& e : entries)
        layout << (e.separator ? QStringLiteral("-") : e.title);
    EXPECT_EQ(layout, (QStringList{"Show Sorvanta", "Open Sorvanta  Shift+Super+V", "-", "Capturing Clipboard",
                                   "Pause Capture", "-", "New Pinboard", "Start Paste Stack", "-", "Launch at Login",
                                   "Sound Effects", "Show in Tray", "-", "Settings…", "Check for Updates…",
                                   "Welcome Guide", "About Sorvanta", "-", "Quit Sorvanta"}));
    QList<Action> disabled;
    for (const Entry& e : entries)
        if (!e.separator && !e.enabled)
            disabled << e.action;
    EXPECT_EQ(disabled, (QList<Action>{Action::none, Action::none})) << "only the two information lines";
    EXPECT_EQ(find(entries, Action::openSettings)->shortcut, "Ctrl+,");
    EXPECT_EQ(find(entries, Action::quit)->shortcut, "Ctrl+Q");
    EXPECT_EQ(find(entries, Action::toggleCapture)->symbol, "pause.circle");
}

TEST(StatusMenu, EntriesFollowTheState) {
    StatusMenu::State s = plainState();
    s.activationShortcut.reset();
    s.capturePaused = true;
    s.captureStatus = QStringLiteral("Capture Paused");
    s.pasteStackActive = true;
    s.pasteStackShortcut = QStringLiteral("Shift+Super+C");
    s.launchAtLogin = true;
    s.soundEffects = false;
    const QList<Entry> entries = StatusMenu::entries(s);
    // These positions follow the layout of the previous test: 1 is the open line and 3 the capture
    // status.
    EXPECT_EQ(entries[1].title, "Open Sorvanta  Not Set");
    EXPECT_EQ(entries[3].title, "Capture Paused");
    const Entry* capture = find(entries, Action::toggleCapture);
    EXPECT_EQ(capture->title, "Resume Capture");
    EXPECT_EQ(capture->symbol, "play.circle");
    EXPECT_EQ(find(entries, Action::togglePasteStack)->title, "End Paste Stack  Shift+Super+C");
    EXPECT_EQ(find(entries, Action::toggleLogin)->checked, true);
    EXPECT_EQ(find(entries, Action::toggleSound)->checked, false);
    s.soundEffects.reset();
    // The temporary list lives until the comparison has finished, so the pointer from find() may
    // be used here but not stored.
    EXPECT_EQ(find(StatusMenu::entries(s), Action::toggleSound)->checked, true) << "absent sounds count as on";
}

// "Show in Menu Bar": the item may be hidden only while a shortcut still reaches the panel.
TEST(StatusMenu, ShowInMenuBarRules) {
    // An empty writes means the toggle has nothing to store. With false stored and no shortcut,
    // the item is shown and checked despite the setting, yet the entry stays enabled and toggling
    // writes true, which brings the setting in line with what is seen. With nothing or true stored
    // and no shortcut, hiding is refused: the entry is disabled and writes nothing.
    const struct {
        const char* what;
        std::optional<bool> stored;
        bool hasActivation;
        bool shown;
        bool checked;
        bool enabled;
        std::optional<bool> writes;
    } cases[] = {
        {"default with a shortcut", std::nullopt, true, true, true, true, false},
        {"hidden with a shortcut", false, true, false, false, true, true},
        {"default without a shortcut", std::nullopt, false, true, true, false, std::nullopt},
        {"asked shown without a shortcut", true, false, true, true, false, std::nullopt},
        {"asked hidden without a shortcut: still shown", false, false, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatusMenu::isItemShown(c.stored, c.hasActivation), c.shown);
        EXPECT_EQ(StatusMenu::toggledMenuBarValue(c.stored, c.hasActivation), c.writes);
        StatusMenu::State s = plainState();
        if (!c.hasActivation)
            s.activationShortcut.reset();
        s.showInMenuBar = c.stored;
        const QList<Entry> entries = StatusMenu::entries(s); // the entry points into this list
        const Entry* entry = find(entries, Action::toggleMenuBar);
        EXPECT_EQ(entry->checked, c.checked);
        EXPECT_EQ(entry->enabled, c.enabled);
        // A tooltip is present exactly when the entry is disabled.
        EXPECT_EQ(entry->toolTip.isEmpty(), c.enabled);
    }
}

TEST(StatusMenu, IconAndToolTipFollowCapture) {
    // A write failure outranks the capture state, so both failure rows give the same icon. Paused
    // shows only without a failure.
    const struct {
        bool failure;
        bool running;
        StatusMenu::Icon icon;
        const char* symbol;
    } cases[] = {
        {false, true, StatusMenu::Icon::application, ""},
        {false, false, StatusMenu::Icon::paused, "pause.circle"},
        {true, true, StatusMenu::Icon::writeFailure, "exclamationmark.triangle"},
        {true, false, StatusMenu::Icon::writeFailure, "exclamationmark.triangle"},
    };
    for (const auto& c : cases) {
        const StatusMenu::Look look = StatusMenu::look(c.failure, c.running, QStringLiteral("status line"));
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(look.toolTip, QStringLiteral("Sorvanta — status line"));
    }
}
