/*
 * Pastes into another application's window by faking, through the XTEST extension, the key
 * combination that application takes for paste. send confirms that the target is active and has
 * the keyboard, picks the combination from its WM_CLASS, borrows PRIMARY if Shift+Insert is
 * needed, then lifts the modifiers held down and plays the keys. activate is a separate, earlier
 * step that only asks for the switch, so send refuses until the target has really become active.
 */
#include "platform/x11/X11PasteKeystroke.h"

#include "platform/x11/X11PrimarySelection.h"

#include <QStringList>
#include <X11/keysym.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

// evdev key codes of the US layout, for a keyboard map that lacks the key symbol.
constexpr uint8_t evdevControlL = 37;
constexpr uint8_t evdevShiftL = 50;
constexpr uint8_t evdevAltL = 64;
constexpr uint8_t evdevV = 55;
constexpr uint8_t evdevInsert = 118;

// Plain Ctrl+V in a terminal goes to the program running inside as a control character, so these
// get Ctrl+Shift+V.
const QStringList& terminalClasses() {
    static const QStringList list = {
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"), QStringLiteral("org.gnome.ptyxis"), QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"), QStringLiteral("terminator"), QStringLiteral("tilix"),
        QStringLiteral("alacritty"), QStringLiteral("kitty"), QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("st"), QStringLiteral("st-256color"),
        QStringLiteral("terminology"), QStringLiteral("sakura"), QStringLiteral("guake"),
        QStringLiteral("tilda"), QStringLiteral("yakuake"), QStringLiteral("cool-retro-term"),
        QStringLiteral("deepin-terminal"), QStringLiteral("contour"), QStringLiteral("foot"),
    };
    return list;
}

// Shift+Insert in these pastes PRIMARY and not the clipboard, which is why send has to lend
// PRIMARY first.
const QStringList& primaryOnlyClasses() {
    static const QStringList list = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("lxterm"), QStringLiteral("koi8rxterm"),
        QStringLiteral("rxvt"), QStringLiteral("aterm"), QStringLiteral("eterm"), QStringLiteral("mrxvt"),
    };
    return list;
}

const QStringList& urxvtClasses() {
    static const QStringList list = {QStringLiteral("urxvt"), QStringLiteral("urxvtc"),
                                     QStringLiteral("rxvt-unicode")};
    return list;
}

// One hit in either half of WM_CLASS is enough, and case is ignored: XTerm matches xterm.
bool matches(const QStringList& names, const QString& instance, const QString& className) {
    for (const QString& name : names) {
        if (instance.compare(name, Qt::CaseInsensitive) == 0 || className.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

X11PasteKeystroke::X11PasteKeystroke(bool waylandSession)
    : x(std::make_unique<XcbConnection>()), wayland(waylandSession) {
    if (!x->isValid())
        return;
    activeAtom = x->atom("_NET_ACTIVE_WINDOW");
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x->get(), &xcb_test_id);
    // Without XTEST no keys can be faked and send refuses, but activeWindow and activate still
    // work.
    xtest = ext && ext->present;
}

X11PasteKeystroke::~X11PasteKeystroke() = default;

bool X11PasteKeystroke::isValid() const {
    return x->isValid();
}

// The gate in front of send; activate does not ask it.
bool X11PasteKeystroke::isTrusted() {
    return !wayland && xtest && x->isValid();
}

// The order counts when the two names match different lists: instance urxvt with class XTerm gives
// controlAltV. A name in none of the lists gets Ctrl+V, and so does a window without names.
X11PasteKeystroke::PasteKey X11PasteKeystroke::pasteKeyFor(const QString& instance, const QString& className) {
    // Names match whole, so urxvt is not taken for rxvt, nor xterm-like names for xterm.
    if (matches(urxvtClasses(), instance, className))
        return PasteKey::controlAltV;
    if (matches(primaryOnlyClasses(), instance, className))
        return PasteKey::shiftInsert;
    if (matches(terminalClasses(), instance, className))
        return PasteKey::controlShiftV;
    return PasteKey::controlV;
}

// XCB_NONE stands for a lost connection, a missing property and a property that itself says no
// window is active.
xcb_window_t X11PasteKeystroke::currentActive() {
    if (!x->isValid())
        return XCB_NONE;
    auto value = x->property(x->root(), activeAtom, XCB_ATOM_WINDOW, false, nullptr, 64);
    if (!value || value->size() < 4)
        return XCB_NONE;
    xcb_window_t w;
    std::memcpy(&w, value->constData(), 4);
    return w;
}

std::optional<PasteTarget> X11PasteKeystroke::activeWindow() {
    const xcb_window_t w = currentActive();
    if (w == XCB_NONE)
        return std::nullopt;
    return PasteTarget{w};
}

bool X11PasteKeystroke::hasKeyboard(const PasteTarget& target) {
    if (!x->isValid() || target.window == XCB_NONE)
        return false;
    xcb_connection_t* c = x->get();
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    // A failed query becomes XCB_NONE, which skips the walk and answers false.
    xcb_window_t window = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    // A program may keep the focus on a child of its window. PointerRoot names no window: keys then go to
    // whatever is under the pointer.
    for (int depth = 0; depth < 32 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
        if (window == target.window)
            return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        // Climbs one parent per round. A window that has gone gives no tree and ends the walk, as
        // does the root, which has no parent; the limit of 32 bounds the number of round trips.
        const xcb_window_t parent = tree && tree->root != window ? tree->parent : XCB_NONE;
        std::free(tree);
        window = parent;
    }
    return false;
}

bool X11PasteKeystroke::isAlive(const PasteTarget& target) {
    if (!x->isValid() || target.window == XCB_NONE)
        return false;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(x->get(), xcb_get_window_attributes(x->get(), target.window), nullptr);
    // The server describes only windows that exist, so a null reply means the window is gone.
    const bool alive = reply != nullptr;
    std::free(reply);
    return alive;
}

bool X11PasteKeystroke::hasWindowManager() {
    auto check = x->property(x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, false, nullptr, 64);
    return check && check->size() >= 4;
}

// True means the request was sent, not that the window is active yet; the window manager acts on
// it later.
bool X11PasteKeystroke::activate(const PasteTarget& target) {
    if (!isAlive(target))
        return false;
    xcb_connection_t* c = x->get();
    if (hasWindowManager()) {
        // Source indication 2 (a pager): window managers honour it without focus-stealing checks.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = target.window;
        ev.type = activeAtom;
        ev.data.data32[0] = 2;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        ev.data.data32[2] = XCB_NONE;
        xcb_send_event(c, 0, x->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        // No window manager: nobody keeps _NET_ACTIVE_WINDOW, so raise and focus the window ourselves.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, target.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // Should the window go away later, the focus reverts to PointerRoot, where keys follow the
        // pointer.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, target.window, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
    return true;
}

// Builds a fresh symbol table on each call, so a layout changed since the last paste is respected.
// The fallback serves both a failed allocation and a keysym that no key produces.
uint8_t X11PasteKeystroke::keycodeFor(uint32_t keysym, uint8_t fallback) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x->get());
    if (!symbols)
        return fallback;
    uint8_t found = fallback;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        if (codes[0] != XCB_NO_SYMBOL)
            found = codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return found;
}

// Only queues the event; the round trip at the end of send pushes it out.
void X11PasteKeystroke::fakeKey(uint8_t keycode, bool press) {
    xcb_test_fake_input(x->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
}

// A modifier the user still holds would join the faked ones: with Shift down, Ctrl+V would arrive
// as Ctrl+Shift+V. The keys lifted here are not pressed again afterwards.
void X11PasteKeystroke::releaseHeldModifiers() {
    xcb_connection_t* c = x->get();
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (keymap && mapping) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        // Covers all eight modifiers at once, since it does not matter which of them a key belongs
        // to.
        const int total = xcb_get_modifier_mapping_keycodes_length(mapping);
        for (int i = 0; i < total; ++i) {
            const xcb_keycode_t code = codes[i];
            // Code 0 marks an unused place. The keymap has one bit per key: code 50 is byte 6, bit
            // 2.
            if (code != 0 && (keymap->keys[code / 8] & (1 << (code % 8))))
                fakeKey(code, false);
        }
    }
    std::free(keymap);
    std::free(mapping);
}

bool X11PasteKeystroke::send(const PasteTarget& target) {
    // Faked keys go to whatever has the focus, not to a window named in the request, so the active
    // window and the focus must both be the target. A refusal here has sent no key.
    if (!isTrusted() || target.window == XCB_NONE || currentActive() != target.window || !hasKeyboard(target))
        return false;
    QString instance;
    QString className;
    if (auto wmClass = x->property(target.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, false, nullptr, 4096)) {
        // The property is two names, each ended by a zero byte: xterm and XTerm, followed by an
        // empty rest. value() yields an empty array where a part is missing.
        const QList<QByteArray> parts = wmClass->split('\0');
        instance = QString::fromLocal8Bit(parts.value(0));
        className = QString::fromLocal8Bit(parts.value(1));
    }
    const PasteKey pasteKey = pasteKeyFor(instance, className);
    if (pasteKey == PasteKey::shiftInsert) {
        // Shift+Insert with anything else in PRIMARY would paste the wrong text: no key then.
        if (!primary)
            primary = std::make_unique<X11PrimarySelection>();
        if (!primary->lend(target.window))
            return false;
        // Reading what PRIMARY held took a moment.
        if (currentActive() != target.window || !hasKeyboard(target)) {
            // Given back only on this way out. After a paste the loan is left standing, because
            // the target asks for PRIMARY only when it handles the key.
            primary->giveBack();
            return false;
        }
    }

    QList<uint8_t> modifiers;
    // Holds for the three combinations with V; shiftInsert replaces it below.
    uint8_t key = keycodeFor(XK_v, evdevV);
    switch (pasteKey) {
    case PasteKey::controlV:
        modifiers = {keycodeFor(XK_Control_L, evdevControlL)};
        break;
    case PasteKey::controlShiftV:
        modifiers = {keycodeFor(XK_Control_L, evdevControlL), keycodeFor(XK_Shift_L, evdevShiftL)};
        break;
    case PasteKey::controlAltV:
        modifiers = {keycodeFor(XK_Control_L, evdevControlL), keycodeFor(XK_Alt_L, evdevAltL)};
        break;
    case PasteKey::shiftInsert:
        modifiers = {keycodeFor(XK_Shift_L, evdevShiftL)};
        key = keycodeFor(XK_Insert, evdevInsert);
        break;
    }

    // Comes right before the faked keys, so that little time is left for a modifier to go down
    // again.
    releaseHeldModifiers();
    // For controlShiftV the server sees Ctrl down, Shift down, V down, V up, Shift up, Ctrl up.
    // The modifiers must be down before the key and outlast it, or the target would see a bare V.
    for (uint8_t modifier : modifiers)
        fakeKey(modifier, true);
    fakeKey(key, true);
    fakeKey(key, false);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        fakeKey(*it, false);
    // A round trip: the server has taken every key event before we answer.
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr);
    std::free(focus);
    // Says that the keys were handed to the server, not that the target has pasted.
    return true;
}
