#pragma once

#include <QString>
#include <Qt>
#include <optional>
#include <span>

// The one table between the virtual key codes our stored shortcuts keep (positions of the ANSI
// keyboard, as written by earlier versions), X11 keysyms and Qt keys. Hot keys, the shortcut
// recorder and the panel's key handling all translate through it.
namespace KeyTable {

// Virtual key codes named elsewhere in the code.
namespace Code {
constexpr quint32 v = 9;
constexpr quint32 returnKey = 36;
constexpr quint32 tab = 48;
constexpr quint32 space = 49;
constexpr quint32 backspace = 51; // "Delete" on the keyboards the codes come from
constexpr quint32 escape = 53;
constexpr quint32 forwardDelete = 117;
constexpr quint32 left = 123;
constexpr quint32 right = 124;
constexpr quint32 down = 125;
constexpr quint32 up = 126;
// The modifier keys themselves (Command, Shift, Caps Lock, Option, Control and their right-hand
// twins, Function); none of them can be the key of a shortcut.
constexpr quint32 firstModifierKey = 54;
constexpr quint32 lastModifierKey = 63;
} // namespace Code

struct Key {
    quint32 code;
    quint32 keysym;   // 0: no X11 key
    int qtKey;        // 0: Qt does not tell this key apart (right Shift, right Ctrl)
    bool keypad;      // Qt reports it with Qt::KeypadModifier
    const char* name; // shown in shortcut texts
};

// Every key the table names, one row per virtual key code.
std::span<const Key> keys();

const Key* byCode(quint32 code);
// Each finds the code of the key itself, and of the symbols the same key gives with Shift on a US
// layout ("!" is the 1 key), so Shift+Super+1 records as the 1 key.
std::optional<quint32> fromKeysym(quint32 keysym);
std::optional<quint32> fromQtKey(int qtKey, bool keypad);
// The code of a Qt key event: its X11 keysym when the platform gives one, else its Qt key.
std::optional<quint32> fromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym);

// The keysym to grab for a code; 0 when the table has none.
quint32 keysym(quint32 code);
// The key's name in shortcut texts ("V", "[", "F5", "Left", "Space"); empty when unknown.
QString name(quint32 code);

bool isModifierKey(quint32 code);

} // namespace KeyTable

// Modifier masks as stored in shortcuts (256 Command, 512 Shift, 2048 Option, 4096 Control) and
// how they meet the Linux keys. For global hot keys Command is Super, so no terminal loses its
// Ctrl+Shift shortcuts; inside our own windows Command is Ctrl and Control is Super.
namespace ModifierMask {
constexpr quint32 command = 256;
constexpr quint32 shift = 512;
constexpr quint32 option = 2048;
constexpr quint32 control = 4096;
constexpr quint32 all = command | shift | option | control;

enum class Context { hotKey, window };

quint32 fromQt(Qt::KeyboardModifiers modifiers, Context context);
Qt::KeyboardModifiers toQt(quint32 mask, Context context);
// "Ctrl+Alt+Shift+Super+" order of the stored texts, each name followed by "+"; unknown bits are left out.
QString prefix(quint32 mask, Context context);
// The Linux name of one modifier ("Ctrl", "Alt", "Shift", "Super").
QString name(quint32 modifier, Context context);
} // namespace ModifierMask
