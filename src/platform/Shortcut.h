#pragma once

#include "core/Settings.h"

#include <QByteArray>
#include <QString>
#include <Qt>
#include <array>
#include <optional>

// The six global shortcuts and the key combinations they are stored as.

// The raw value is the id a shortcut is registered under.
enum class ShortcutID : quint32 {
    activation = 1,
    previousPinboard = 2,
    nextPinboard = 3,
    pauseCapture = 4,
    pasteStack = 5,
    clearHistory = 6,
};

namespace ShortcutIDs {
const std::array<ShortcutID, 6>& all();
std::optional<ShortcutID> fromRaw(quint32 raw);
// The settings key the shortcut is stored under.
const Settings::Key<QByteArray>& defaultsKey(ShortcutID id);
// Its case name, for the log ("activation").
QString caseName(ShortcutID id);
} // namespace ShortcutIDs

// One key combination: a virtual key code of KeyTable, a ModifierMask and the text shown for it.
struct ShortcutSpec {
    quint32 keyCode = 0;
    quint32 modifiers = 0;
    QString display;

    bool operator==(const ShortcutSpec&) const = default;
    // Same keys, whatever the display text says.
    bool sameKeys(const ShortcutSpec& other) const { return keyCode == other.keyCode && modifiers == other.modifiers; }
};

// A key press as the recorder sees it: its key code (absent when the table has none), the held
// modifiers as a hot-key ModifierMask, and its text ignoring modifiers.
struct KeyPress {
    std::optional<quint32> keyCode;
    quint32 modifiers = 0;
    QString text;

    // From a Qt key event's key, modifiers, native keysym (0 when the platform gives none) and text.
    static KeyPress fromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym, const QString& text);
};

namespace ShortcutText {
// Modifier names in the order Ctrl, Alt, Shift, Super, then the key's name: "Shift+Super+V".
// A key the table has no name for shows its text upper-cased.
QString display(const KeyPress& press);
QString display(quint32 keyCode, quint32 modifiers);
} // namespace ShortcutText

// The combination a key press makes: none for a modifier key alone, a key the table does not know,
// or a press without any of Ctrl, Alt, Shift and Super. Shift with a plain key is accepted.
std::optional<ShortcutSpec> shortcutFromKeyPress(const KeyPress& press);

// The stored form: JSON in UTF-8, {"spec": {"keyCode": 9, "modifiers": 768, "display": "Shift+Super+V"}},
// and {} for a shortcut the user removed. A bare spec object is read too.
namespace ShortcutCoding {
QByteArray encode(const std::optional<ShortcutSpec>& spec);

struct Decoded {
    bool valid = false;
    std::optional<ShortcutSpec> spec; // none with valid: the shortcut was removed
    QString error;                    // why a value was refused
};
// Refuses what is not JSON, a key code the table does not name or a modifier key, and a mask
// without a modifier or with bits that are no modifier.
Decoded decode(const QByteArray& data);
} // namespace ShortcutCoding
