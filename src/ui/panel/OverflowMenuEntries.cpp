/*
 * Builds the overflow menu as one list, with the position and look choices nested as children of
 * two submenu entries. Everything comes from the State passed in and nothing is kept between
 * calls, so a list goes stale as soon as the undo stack or a setting changes and has to be built
 * again. An entry says what it does through its command, and a choice adds the text to store as
 * its value.
 */
#include "ui/panel/OverflowMenuEntries.h"

namespace OverflowMenuEntries {

namespace {

// The texts are read as UTF-8 because some titles end in a one-character ellipsis. Passing {} for
// the keys gives an empty sequence, hence no shortcut.
Entry action(const char* text, const char* symbol, QKeySequence keys, Command command) {
    Entry e;
    e.text = QString::fromUtf8(text);
    e.symbol = QString::fromUtf8(symbol);
    e.keys = std::move(keys);
    e.command = command;
    return e;
}

Entry separator() {
    Entry e;
    e.kind = Entry::Kind::separator;
    return e;
}

// A choice of one look setting; the entry matching the stored text exactly is checked.
Entry choice(const char* text, const char* ownSymbol, Command command, const char* stored, const QString& current) {
    Entry e = action(text, ownSymbol, {}, command);
    e.value = QString::fromUtf8(stored);
    // Case counts, and a stored text that matches no choice leaves its group without a checkmark.
    e.checked = e.value == current;
    return e;
}

} // namespace

QList<Entry> entries(const State& s) {
    // Keys as Linux writes them: Ctrl stands where the other platform has Command.
    QList<Entry> out;
    out << action("New Text Item", "square.and.pencil", QKeySequence(Qt::CTRL | Qt::Key_N), Command::newTextItem);
    out << action("Import Pinboard…", "square.and.arrow.down", {}, Command::importPinboard);
    Entry undo = action("Undo", "arrow.uturn.backward", QKeySequence(Qt::CTRL | Qt::Key_Z), Command::undo);
    // Undo is disabled rather than left out, so the entries below it do not move.
    undo.enabled = s.canUndo;
    out << undo;
    Entry clear = action("Clear History", "trash", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace),
                         Command::clearHistory);
    clear.destructive = true;
    out << clear;
    out << separator();

    // The parent carries no command of its own; its children do.
    Entry position = action("Panel Position", "rectangle.bottomthird.inset.filled", {}, Command::none);
    position.kind = Entry::Kind::submenu;
    // The value, not the title, is what gets compared: "Compact Window" stands for the stored text
    // "window".
    position.children = {
        choice("Bottom", "rectangle.bottomthird.inset.filled", Command::setPosition, "bottom", s.position),
        choice("Top", "rectangle.topthird.inset.filled", Command::setPosition, "top", s.position),
        choice("Left", "sidebar.left", Command::setPosition, "left", s.position),
        choice("Right", "sidebar.right", Command::setPosition, "right", s.position),
        choice("Compact Window", "macwindow", Command::setPosition, "window", s.position),
    };
    out << position;

    Entry look = action("Appearance", "paintbrush", {}, Command::none);
    look.kind = Entry::Kind::submenu;
    // Two independent groups share this submenu, so two entries can be checked at once: density
    // "large" with header style "subtle" checks both Large and Subtle.
    look.children = {
        choice("Compact", "", Command::setDensity, "compact", s.density),
        choice("Regular", "", Command::setDensity, "regular", s.density),
        choice("Large", "", Command::setDensity, "large", s.density),
        separator(),
        choice("Vibrant", "", Command::setHeaderStyle, "vibrant", s.headerStyle),
        choice("Subtle", "", Command::setHeaderStyle, "subtle", s.headerStyle),
    };
    out << look;
    out << separator();

    out << action("Settings…", "gearshape", QKeySequence(Qt::CTRL | Qt::Key_Comma), Command::settings);
    out << action("Welcome Guide", "hand.wave", {}, Command::welcomeGuide);
    out << separator();
    out << action("Check for Updates…", "arrow.triangle.2.circlepath", {}, Command::checkForUpdates);
    out << action("About Sorvanta", "info.circle", {}, Command::about);
    out << separator();
    out << action("Quit Sorvanta", "power", QKeySequence(Qt::CTRL | Qt::Key_Q), Command::quit);
    return out;
}

} // namespace OverflowMenuEntries
