#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// The entries of the panel's overflow menu as data: texts, symbols, keys, which are enabled and which
// carry a checkmark. The menu widget only turns them into actions.
namespace OverflowMenuEntries {

enum class Command {
    none,
    newTextItem,
    importPinboard,
    undo,
    clearHistory,
    setPosition,    // `value`: the stored position text
    setDensity,     // `value`: the stored density text
    setHeaderStyle, // `value`: the stored header-style text
    settings,
    welcomeGuide,
    checkForUpdates,
    about,
    quit,
};

struct Entry {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    QString text;       // English; shown through L10n
    QString symbol;     // empty: text only
    QKeySequence keys;  // shown beside the entry
    bool enabled = true;
    bool destructive = false;
    bool checked = false; // the checkmark symbol stands in for the entry's own
    Command command = Command::none;
    QString value;
    QList<Entry> children; // submenu
};

// What the entries depend on: the undo stack and the three stored look settings as stored (absent
// settings read as "bottom", "regular" and "vibrant").
struct State {
    bool canUndo = false;
    QString position;
    QString density;
    QString headerStyle;
};

QList<Entry> entries(const State& state);

} // namespace OverflowMenuEntries
