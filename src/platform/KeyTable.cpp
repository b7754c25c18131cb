/*
 * Translates between one set of key codes and what X11 and Qt call the same keys, and between
 * stored modifier masks and Qt's modifier flags. Key lookups scan one table and take the first
 * match; only when it has none do the alias lists map a further symbol to a code of that table. A
 * key event is resolved by its keysym first, then by its Qt key. Modifiers depend on a context,
 * because global hot keys and the program's own windows swap Ctrl and Super.
 */
#include "platform/KeyTable.h"

#include <QStringList>
#include <X11/keysym.h>
#include <array>

namespace KeyTable {
namespace {

// The columns are code, X keysym, Qt key, keypad flag and label. Codes are unsorted and have gaps,
// hence scans instead of indexing. Qt key and keypad flag together identify a key: Key_1 is 18 in
// the main block and 83 on the keypad. Right Shift and right Ctrl have Qt key 0 because Qt reports
// both sides alike; fromQtKey() rejects 0, so Key_Shift gives the left key, 56.
constexpr Key table[] = {
    // Letters: the keysym is the lower-case letter, Qt names the upper-case one.
    {0, XK_a, Qt::Key_A, false, "A"},
    {1, XK_s, Qt::Key_S, false, "S"},
    {2, XK_d, Qt::Key_D, false, "D"},
    {3, XK_f, Qt::Key_F, false, "F"},
    {4, XK_h, Qt::Key_H, false, "H"},
    {5, XK_g, Qt::Key_G, false, "G"},
    {6, XK_z, Qt::Key_Z, false, "Z"},
    {7, XK_x, Qt::Key_X, false, "X"},
    {8, XK_c, Qt::Key_C, false, "C"},
    {9, XK_v, Qt::Key_V, false, "V"},
    {11, XK_b, Qt::Key_B, false, "B"},
    {12, XK_q, Qt::Key_Q, false, "Q"},
    {13, XK_w, Qt::Key_W, false, "W"},
    {14, XK_e, Qt::Key_E, false, "E"},
    {15, XK_r, Qt::Key_R, false, "R"},
    {16, XK_y, Qt::Key_Y, false, "Y"},
    {17, XK_t, Qt::Key_T, false, "T"},
    {31, XK_o, Qt::Key_O, false, "O"},
    {32, XK_u, Qt::Key_U, false, "U"},
    {34, XK_i, Qt::Key_I, false, "I"},
    {35, XK_p, Qt::Key_P, false, "P"},
    {37, XK_l, Qt::Key_L, false, "L"},
    {38, XK_j, Qt::Key_J, false, "J"},
    {40, XK_k, Qt::Key_K, false, "K"},
    {45, XK_n, Qt::Key_N, false, "N"},
    {46, XK_m, Qt::Key_M, false, "M"},
    // Digits of the main block.
    {18, XK_1, Qt::Key_1, false, "1"},
    {19, XK_2, Qt::Key_2, false, "2"},
    {20, XK_3, Qt::Key_3, false, "3"},
    {21, XK_4, Qt::Key_4, false, "4"},
    {22, XK_6, Qt::Key_6, false, "6"},
    {23, XK_5, Qt::Key_5, false, "5"},
    {25, XK_9, Qt::Key_9, false, "9"},
    {26, XK_7, Qt::Key_7, false, "7"},
    {28, XK_8, Qt::Key_8, false, "8"},
    {29, XK_0, Qt::Key_0, false, "0"},
    // Punctuation.
    {24, XK_equal, Qt::Key_Equal, false, "="},
    {27, XK_minus, Qt::Key_Minus, false, "-"},
    {30, XK_bracketright, Qt::Key_BracketRight, false, "]"},
    {33, XK_bracketleft, Qt::Key_BracketLeft, false, "["},
    {39, XK_apostrophe, Qt::Key_Apostrophe, false, "'"},
    {41, XK_semicolon, Qt::Key_Semicolon, false, ";"},
    {42, XK_backslash, Qt::Key_Backslash, false, "\\"},
    {43, XK_comma, Qt::Key_Comma, false, ","},
    {44, XK_slash, Qt::Key_Slash, false, "/"},
    {47, XK_period, Qt::Key_Period, false, "."},
    {50, XK_grave, Qt::Key_QuoteLeft, false, "`"},
    // Editing and movement.
    {36, XK_Return, Qt::Key_Return, false, "Return"},
    {48, XK_Tab, Qt::Key_Tab, false, "Tab"},
    {49, XK_space, Qt::Key_Space, false, "Space"},
    {51, XK_BackSpace, Qt::Key_Backspace, false, "Backspace"},
    {53, XK_Escape, Qt::Key_Escape, false, "Esc"},
    {114, XK_Insert, Qt::Key_Insert, false, "Ins"},
    {115, XK_Home, Qt::Key_Home, false, "Home"},
    {116, XK_Prior, Qt::Key_PageUp, false, "PgUp"},
    {117, XK_Delete, Qt::Key_Delete, false, "Del"},
    {119, XK_End, Qt::Key_End, false, "End"},
    {121, XK_Next, Qt::Key_PageDown, false, "PgDown"},
    {123, XK_Left, Qt::Key_Left, false, "Left"},
    {124, XK_Right, Qt::Key_Right, false, "Right"},
    {125, XK_Down, Qt::Key_Down, false, "Down"},
    {126, XK_Up, Qt::Key_Up, false, "Up"},
    // Function keys.
    {122, XK_F1, Qt::Key_F1, false, "F1"},
    {120, XK_F2, Qt::Key_F2, false, "F2"},
    {99, XK_F3, Qt::Key_F3, false, "F3"},
    {118, XK_F4, Qt::Key_F4, false, "F4"},
    {96, XK_F5, Qt::Key_F5, false, "F5"},
    {97, XK_F6, Qt::Key_F6, false, "F6"},
    {98, XK_F7, Qt::Key_F7, false, "F7"},
    {100, XK_F8, Qt::Key_F8, false, "F8"},
    {101, XK_F9, Qt::Key_F9, false, "F9"},
    {109, XK_F10, Qt::Key_F10, false, "F10"},
    {103, XK_F11, Qt::Key_F11, false, "F11"},
    {111, XK_F12, Qt::Key_F12, false, "F12"},
    {105, XK_F13, Qt::Key_F13, false, "F13"},
    {107, XK_F14, Qt::Key_F14, false, "F14"},
    {113, XK_F15, Qt::Key_F15, false, "F15"},
    {106, XK_F16, Qt::Key_F16, false, "F16"},
    {64, XK_F17, Qt::Key_F17, false, "F17"},
    {79, XK_F18, Qt::Key_F18, false, "F18"},
    {80, XK_F19, Qt::Key_F19, false, "F19"},
    {90, XK_F20, Qt::Key_F20, false, "F20"},
    // Keypad, as it reads with Num Lock on.
    {65, XK_KP_Decimal, Qt::Key_Period, true, "Num+."},
    {67, XK_KP_Multiply, Qt::Key_Asterisk, true, "Num+*"},
    {69, XK_KP_Add, Qt::Key_Plus, true, "Num++"},
    {75, XK_KP_Divide, Qt::Key_Slash, true, "Num+/"},
    {76, XK_KP_Enter, Qt::Key_Enter, true, "Enter"},
    {78, XK_KP_Subtract, Qt::Key_Minus, true, "Num+-"},
    {81, XK_KP_Equal, Qt::Key_Equal, true, "Num+="},
    {82, XK_KP_0, Qt::Key_0, true, "Num+0"},
    {83, XK_KP_1, Qt::Key_1, true, "Num+1"},
    {84, XK_KP_2, Qt::Key_2, true, "Num+2"},
    {85, XK_KP_3, Qt::Key_3, true, "Num+3"},
    {86, XK_KP_4, Qt::Key_4, true, "Num+4"},
    {87, XK_KP_5, Qt::Key_5, true, "Num+5"},
    {88, XK_KP_6, Qt::Key_6, true, "Num+6"},
    {89, XK_KP_7, Qt::Key_7, true, "Num+7"},
    {91, XK_KP_8, Qt::Key_8, true, "Num+8"},
    {92, XK_KP_9, Qt::Key_9, true, "Num+9"},
    // Modifier keys (never the key of a shortcut, but the panel sees them).
    {54, XK_Super_R, Qt::Key_Super_R, false, "Super"},
    {55, XK_Super_L, Qt::Key_Super_L, false, "Super"},
    {56, XK_Shift_L, Qt::Key_Shift, false, "Shift"},
    {57, XK_Caps_Lock, Qt::Key_CapsLock, false, "Caps Lock"},
    {58, XK_Alt_L, Qt::Key_Alt, false, "Alt"},
    {59, XK_Control_L, Qt::Key_Control, false, "Ctrl"},
    {60, XK_Shift_R, 0, false, "Shift"},
    {61, XK_ISO_Level3_Shift, Qt::Key_AltGr, false, "AltGr"},
    {62, XK_Control_R, 0, false, "Ctrl"},
};

struct Alias {
    quint32 symbol; // a keysym, or a Qt key
    quint32 code;
};

// Symbols the same keys give with Shift (US layout), Num Lock off, or another name.
constexpr Alias keysymAliases[] = {
    {XK_exclam, 18},       {XK_at, 19},           {XK_numbersign, 20}, {XK_dollar, 21},     {XK_percent, 23},
    {XK_asciicircum, 22},  {XK_ampersand, 26},    {XK_asterisk, 28},   {XK_parenleft, 25},  {XK_parenright, 29},
    {XK_underscore, 27},   {XK_plus, 24},         {XK_braceleft, 33},  {XK_braceright, 30}, {XK_bar, 42},
    {XK_colon, 41},        {XK_quotedbl, 39},     {XK_less, 43},       {XK_greater, 47},    {XK_question, 44},
    {XK_asciitilde, 50},   {XK_ISO_Left_Tab, 48}, {XK_Alt_R, 61},      {XK_Meta_L, 58},     {XK_KP_Insert, 82},
    {XK_KP_End, 83},       {XK_KP_Down, 84},      {XK_KP_Next, 85},    {XK_KP_Left, 86},    {XK_KP_Begin, 87},
    {XK_KP_Right, 88},     {XK_KP_Home, 89},      {XK_KP_Up, 91},      {XK_KP_Prior, 92},   {XK_KP_Delete, 65},
    {XK_KP_Separator, 65},
};

// Asterisk and plus lead here to the main block, 28 and 24; with the keypad flag the table matches
// first and gives 67 and 69. Key_Meta names no side and becomes left Super, 55.
constexpr Alias qtAliases[] = {
    {Qt::Key_Exclam, 18},     {Qt::Key_At, 19},          {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
    {Qt::Key_Percent, 23},    {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26},  {Qt::Key_Asterisk, 28},
    {Qt::Key_ParenLeft, 25},  {Qt::Key_ParenRight, 29},  {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
    {Qt::Key_BraceLeft, 33},  {Qt::Key_BraceRight, 30},  {Qt::Key_Bar, 42},        {Qt::Key_Colon, 41},
    {Qt::Key_QuoteDbl, 39},   {Qt::Key_Less, 43},        {Qt::Key_Greater, 47},    {Qt::Key_Question, 44},
    {Qt::Key_AsciiTilde, 50}, {Qt::Key_Backtab, 48},     {Qt::Key_Meta, 55},
};

// Keypad keys with Num Lock off: Qt reports the movement key with the keypad flag.
constexpr Alias qtKeypadAliases[] = {
    {Qt::Key_Insert, 82}, {Qt::Key_End, 83},   {Qt::Key_Down, 84},   {Qt::Key_PageDown, 85}, {Qt::Key_Left, 86},
    {Qt::Key_Clear, 87},  {Qt::Key_Right, 88}, {Qt::Key_Home, 89},   {Qt::Key_Up, 91},       {Qt::Key_PageUp, 92},
    {Qt::Key_Delete, 65}, {Qt::Key_Comma, 65}, {Qt::Key_Return, 76},
};

template <std::size_t N> std::optional<quint32> findAlias(const Alias (&aliases)[N], quint32 symbol) {
    for (const Alias& a : aliases) {
        if (a.symbol == symbol) {
            return a.code;
        }
    }
    return std::nullopt;
}

} // namespace

std::span<const Key> keys() {
    return table;
}

// The pointer leads into the static table and is not to be freed. It is null for a code without a
// row, such as 10.
const Key* byCode(quint32 code) {
    for (const Key& k : table) {
        if (k.code == code) {
            return &k;
        }
    }
    return nullptr;
}

// Code 0 is the letter A, so callers must test whether the result holds a value, not whether the
// number is zero.
std::optional<quint32> fromKeysym(quint32 sym) {
    if (sym == 0) {
        return std::nullopt;
    }
    // Upper-case Latin letters are the same keys as their lower-case keysyms.
    if (sym >= XK_A && sym <= XK_Z) {
        // Done before the scan, as the table holds lower case only: XK_V becomes XK_v and gives 9.
        // XK_exclam has no row and goes on to the aliases, which give 18, the digit 1 key.
        sym += XK_a - XK_A;
    }
    for (const Key& k : table) {
        if (k.keysym == sym) {
            return k.code;
        }
    }
    return findAlias(keysymAliases, sym);
}

std::optional<quint32> fromQtKey(int qtKey, bool keypad) {
    if (qtKey == 0) {
        return std::nullopt;
    }
    for (const Key& k : table) {
        if (k.qtKey == qtKey && k.keypad == keypad) {
            return k.code;
        }
    }
    if (keypad) {
        // Tried before the fallback below because movement keys exist twice: Key_Left with the
        // keypad flag must give 86, the 4 of the keypad, while the fallback would give 123, the
        // arrow key.
        if (auto code = findAlias(qtKeypadAliases, static_cast<quint32>(qtKey))) {
            return code;
        }
        // A keypad flag on a key the keypad does not have (some platforms set it loosely).
        return fromQtKey(qtKey, false);
    }
    // Key_Enter without the keypad flag ends here with no result: its only row is a keypad one and
    // no alias lists it.
    return findAlias(qtAliases, static_cast<quint32>(qtKey));
}

std::optional<quint32> fromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym) {
    // The keysym tells apart keys that Qt merges: right Shift gives 60 here, but Key_Shift alone
    // would give 56. The Qt key decides when the keysym is 0 or in neither the table nor the
    // aliases.
    if (auto code = fromKeysym(nativeKeysym)) {
        return code;
    }
    return fromQtKey(qtKey, modifiers.testFlag(Qt::KeypadModifier));
}

// Not an exact inverse of fromKeysym(): XK_KP_End maps to 83, but 83 gives back the row's own
// XK_KP_1. The 0 for an unknown code is the value fromKeysym() rejects.
quint32 keysym(quint32 code) {
    const Key* k = byCode(code);
    return k ? k->keysym : 0;
}

// Labels are not unique: 56 and 60 both read Shift. An unknown code gives an empty string.
QString name(quint32 code) {
    const Key* k = byCode(code);
    return k ? QString::fromUtf8(k->name) : QString();
}

// A range test is enough because the table gives its modifier keys the unbroken run 54 to 62. A
// modifier key added with a code outside the range would be missed.
bool isModifierKey(quint32 code) {
    return code >= Code::firstModifierKey && code <= Code::lastModifierKey;
}

} // namespace KeyTable

namespace ModifierMask {
namespace {

// The command and control bits trade places between the contexts: command is Super in a global hot
// key and Ctrl inside a window, control the reverse. Alt and Shift are the same in both.
struct Modifier {
    quint32 mask;                  // stored mask bit
    Qt::KeyboardModifier hotKeyQt; // the Linux key in global hot keys
    Qt::KeyboardModifier windowQt; // the Linux key inside our windows
};

// In the order of the Linux names: Ctrl, Alt, Shift, Super.
constexpr std::array<Modifier, 4> modifiers = {{
    {control, Qt::ControlModifier, Qt::MetaModifier},
    {option, Qt::AltModifier, Qt::AltModifier},
    {shift, Qt::ShiftModifier, Qt::ShiftModifier},
    {command, Qt::MetaModifier, Qt::ControlModifier},
}};

Qt::KeyboardModifier qtOf(const Modifier& m, Context context) {
    return context == Context::hotKey ? m.hotKeyQt : m.windowQt;
}

QString qtName(Qt::KeyboardModifier m) {
    switch (m) {
    case Qt::ControlModifier:
        return QStringLiteral("Ctrl");
    case Qt::AltModifier:
        return QStringLiteral("Alt");
    case Qt::ShiftModifier:
        return QStringLiteral("Shift");
    case Qt::MetaModifier:
        return QStringLiteral("Super");
    default:
        return QString();
    }
}

} // namespace

// Flags without a row, such as KeypadModifier, are dropped. Ctrl+Shift becomes control and shift
// for a hot key, but command and shift inside a window.
quint32 fromQt(Qt::KeyboardModifiers qt, Context context) {
    quint32 mask = 0;
    for (const Modifier& m : modifiers) {
        if (qt.testFlag(qtOf(m, context))) {
            mask |= m.mask;
        }
    }
    return mask;
}

// Undoes fromQt() only with the same context: command made into Ctrl for a window and read back as
// a hot key would come out as control.
Qt::KeyboardModifiers toQt(quint32 mask, Context context) {
    Qt::KeyboardModifiers qt;
    for (const Modifier& m : modifiers) {
        if (mask & m.mask) {
            qt |= qtOf(m, context);
        }
    }
    return qt;
}

// Takes exactly one bit, since it compares for equality; shift and command together match no row
// and give an empty string.
QString name(quint32 modifier, Context context) {
    for (const Modifier& m : modifiers) {
        if (m.mask == modifier) {
            return qtName(qtOf(m, context));
        }
    }
    return QString();
}

QString prefix(quint32 mask, Context context) {
    // Linux order whatever the context: Ctrl, Alt, Shift, Super.
    static const Qt::KeyboardModifier order[] = {Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier,
                                                 Qt::MetaModifier};
    // Converted before ordering because the order of `modifiers` fits hot keys only. Shift with
    // command reads Shift+Super+ for a hot key and Ctrl+Shift+ in a window.
    const Qt::KeyboardModifiers held = toQt(mask, context);
    QString text;
    for (Qt::KeyboardModifier m : order) {
        if (held.testFlag(m)) {
            text += qtName(m) + QLatin1Char('+');
        }
    }
    // Ends with a plus so that a key label can follow directly; a mask of 0 gives an empty string.
    return text;
}

} // namespace ModifierMask
