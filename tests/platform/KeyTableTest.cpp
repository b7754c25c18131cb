/*
 * Checks the key table from both ends: its entries are walked and must be found again by code,
 * keysym and Qt key, then a second table tries inputs that differ from an entry's own, such as
 * shifted symbols. The last test converts modifier masks to Qt flags and back under a context,
 * because command is Super in a global hot key but Ctrl in a window. The tests share no state, so
 * they can run in any order.
 */
#include "platform/KeyTable.h"

#include <QSet>
#include <X11/keysym.h>
#include <gtest/gtest.h>

TEST(KeyTableTest, EveryKeyTranslatesBothWays) {
    // A value is looked up before it is inserted, so the second entry with the same code or keysym
    // fails. A duplicate would leave the reverse lookup with two possible answers.
    QSet<quint32> codes;
    QSet<quint32> keysyms;
    for (const KeyTable::Key& k : KeyTable::keys()) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(codes.contains(k.code)) << "code listed twice: " << k.code;
        codes.insert(k.code);
        // Addresses are compared, so byCode must return the table's own entry and keys() must not
        // hand out copies.
        ASSERT_EQ(KeyTable::byCode(k.code), &k);
        EXPECT_FALSE(QString::fromUtf8(k.name).isEmpty());
        EXPECT_EQ(KeyTable::name(k.code), QString::fromUtf8(k.name));
        // Zero is what keysym() answers for a code without a key, as for code 10 further down, so
        // no entry may use it.
        ASSERT_NE(k.keysym, 0u);
        EXPECT_FALSE(keysyms.contains(k.keysym)) << "keysym listed twice: " << k.keysym;
        keysyms.insert(k.keysym);
        EXPECT_EQ(KeyTable::keysym(k.code), k.keysym);
        EXPECT_EQ(KeyTable::fromKeysym(k.keysym), k.code);
        // An entry with qtKey 0 cannot be found through Qt, since fromQtKey(0, false) has to
        // answer nullopt.
        if (k.qtKey != 0) {
            const Qt::KeyboardModifiers keypad = k.keypad ? Qt::KeypadModifier : Qt::NoModifier;
            EXPECT_EQ(KeyTable::fromQtKey(k.qtKey, k.keypad), k.code);
            // Without a native keysym (the offscreen platform) the Qt key decides.
            EXPECT_EQ(KeyTable::fromKeyEvent(k.qtKey, keypad, 0), k.code);
        }
    }
}

TEST(KeyTableTest, ShiftedSymbolsAndAlternateNamesFindTheirKey) {
    struct Case {
        const char* what;
        quint32 keysym;
        int qtKey;
        bool keypad;
        quint32 code;
    };
    const Case cases[] = {
        {"Shift+1", XK_exclam, Qt::Key_Exclam, false, 18},
        {"Shift+[", XK_braceleft, Qt::Key_BraceLeft, false, 33},
        {"Shift+/", XK_question, Qt::Key_Question, false, 44},
        {"Shift+`", XK_asciitilde, Qt::Key_AsciiTilde, false, 50},
        {"Shift+Tab", XK_ISO_Left_Tab, Qt::Key_Backtab, false, 48},
        {"upper-case letter", XK_V, Qt::Key_V, false, 9},
        {"keypad 1, Num Lock off", XK_KP_End, Qt::Key_End, true, 83},
        {"keypad *", XK_KP_Multiply, Qt::Key_Asterisk, true, 67},
        {"main-block * is Shift+8", XK_asterisk, Qt::Key_Asterisk, false, 28},
        {"keypad + is not =", XK_KP_Add, Qt::Key_Plus, true, 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KeyTable::fromKeysym(c.keysym), c.code);
        // The keypad flag separates keys that share a Qt key: Key_Asterisk gives 67 with it and 28
        // without.
        EXPECT_EQ(KeyTable::fromQtKey(c.qtKey, c.keypad), c.code);
    }
    // A native keysym wins over the Qt key; a keysym the table lacks falls back to the Qt key.
    EXPECT_EQ(KeyTable::fromKeyEvent(Qt::Key_Exclam, Qt::NoModifier, XK_1), 18u);
    EXPECT_EQ(KeyTable::fromKeyEvent(Qt::Key_V, Qt::NoModifier, XK_adiaeresis), 9u);
    EXPECT_EQ(KeyTable::fromKeysym(XK_adiaeresis), std::nullopt);
    EXPECT_EQ(KeyTable::fromQtKey(Qt::Key_Adiaeresis, false), std::nullopt);
    EXPECT_EQ(KeyTable::fromQtKey(0, false), std::nullopt);
    EXPECT_EQ(KeyTable::keysym(10), 0u); // the ISO key between Shift and Z has no US key
}

TEST(KeyTableTest, ModifierMasksMeetLinuxKeysByContext) {
    using namespace ModifierMask;
    // Global hot keys: Command is Super.
    EXPECT_EQ(fromQt(Qt::ShiftModifier | Qt::MetaModifier, Context::hotKey), shift | command);
    EXPECT_EQ(fromQt(Qt::ControlModifier | Qt::AltModifier, Context::hotKey), control | option);
    EXPECT_EQ(prefix(shift | command, Context::hotKey), QStringLiteral("Shift+Super+"));
    EXPECT_EQ(prefix(all, Context::hotKey), QStringLiteral("Ctrl+Alt+Shift+Super+"));
    // Our windows: Command is Ctrl, Control is Super; the names keep the Linux order.
    EXPECT_EQ(fromQt(Qt::ControlModifier, Context::window), command);
    EXPECT_EQ(fromQt(Qt::MetaModifier, Context::window), control);
    EXPECT_EQ(prefix(command | control, Context::window), QStringLiteral("Ctrl+Super+"));
    EXPECT_EQ(name(command, Context::window), QStringLiteral("Ctrl"));
    EXPECT_EQ(name(command, Context::hotKey), QStringLiteral("Super"));
    for (Context context : {Context::hotKey, Context::window}) {
        for (quint32 mask = 0; mask <= all; mask += 256) {
            // The step of 256 keeps the low eight bits clear, and the AND drops other bits that
            // are no modifier, which could not survive the round trip through Qt's flags.
            const quint32 known = mask & all;
            EXPECT_EQ(fromQt(toQt(known, context), context), known);
        }
        // Bits that are no modifier are left out of texts.
        EXPECT_EQ(prefix(1 | shift, context), QStringLiteral("Shift+"));
        // Qt sets this flag for keypad keys; it must not turn into a modifier of the shortcut.
        EXPECT_EQ(fromQt(Qt::KeypadModifier, context), 0u);
    }
}
