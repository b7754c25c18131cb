/*
 * Registers global hot keys with the X server and turns the presses that come back into the
 * pressed signal. registerHotKey works out keycodes and modifier masks, grabs them in each lock
 * state and stores them in registrations, which handleEvent later searches. A keyboard mapping
 * notice schedules keyboardChanged, which rereads the masks and renews the grabs that no longer
 * fit. The masks from readModifierMapping are shared by grabbing, releasing and matching, so grabs
 * must be released with the masks they were made with before new masks are put to use.
 */
#include "platform/x11/X11HotKeyRegistrar.h"

#include "core/Diagnostics.h"
#include "platform/KeyTable.h"

#include <QSocketNotifier>
#include <QTimer>
#include <X11/keysym.h>
#include <cstdlib>

namespace {

constexpr uint8_t badAccess = 10;
constexpr uint16_t lockModifiers = XCB_MOD_MASK_LOCK; // plus Num Lock, found at run time
constexpr uint16_t modifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                  XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(QObject* parent)
    : HotKeyRegistrar(parent), x(std::make_unique<XcbConnection>()) {
    // Without a connection symbols stays null and no notifier exists, so isValid stays false and
    // registerHotKey answers unavailable.
    if (!x->isValid()) {
        return;
    }
    symbols = xcb_key_symbols_alloc(x->get());
    // Comes after the allocation of symbols, because it looks up the keysyms of the modifier keys
    // there.
    readModifierMapping();
    notifier = new QSocketNotifier(x->fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11HotKeyRegistrar::processEvents);
}

X11HotKeyRegistrar::~X11HotKeyRegistrar() {
    if (isValid()) {
        for (Registration& r : registrations) {
            ungrab(r);
        }
        // The ungrabs are only queued until this flush. Symbols are freed next, while the
        // connection they belong to is still open, since members are destroyed after this body.
        xcb_flush(x->get());
    }
    if (symbols) {
        xcb_key_symbols_free(symbols);
    }
}

bool X11HotKeyRegistrar::isValid() const {
    return x->isValid() && symbols;
}

HotKeyRegistrar::Result X11HotKeyRegistrar::registerHotKey(quint32 id, quint32 keyCode, quint32 modifiers) {
    if (!isValid()) {
        return Result::unavailable;
    }
    // An id used again gives up its old grabs first. If the new combination then fails, the id is
    // left unregistered rather than falling back to the old one.
    unregisterHotKey(id);
    Registration r{keyCode, modifiers, {}};
    const Result result = grab(r);
    if (result == Result::registered) {
        registrations.insert(id, r);
    }
    // Replies may have brought events along; the notifier does not see those.
    QTimer::singleShot(0, this, &X11HotKeyRegistrar::processEvents);
    return result;
}

void X11HotKeyRegistrar::unregisterHotKey(quint32 id) {
    auto it = registrations.find(id);
    if (it == registrations.end()) {
        return;
    }
    ungrab(*it);
    registrations.erase(it);
    sync();
}

void X11HotKeyRegistrar::sync() {
    // A round trip: once it returns the server has done our ungrabs, so the keys are free for others.
    std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
}

// Works out what should be grabbed under the present mapping, without grabbing it, so
// keyboardChanged can compare the outcome with the grabs held. The list is empty when the key code
// has no keysym or no key on the keyboard produces it.
QList<X11HotKeyRegistrar::Grab> X11HotKeyRegistrar::plannedGrabs(const Registration& r) const {
    const xcb_keysym_t sym = KeyTable::keysym(r.keyCode);
    if (sym == 0) {
        return {};
    }
    QList<xcb_keycode_t> keycodes;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym)) {
        // The list ends with XCB_NO_SYMBOL, which is 0 and so cannot be a real keycode.
        for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) {
            if (!keycodes.contains(*c)) {
                keycodes.append(*c);
            }
        }
        std::free(codes);
    }
    // Control with option, when Alt sits on Mod1, gives 0x04 | 0x08 = 0x0C. Lock bits stay out of
    // it; lockVariants adds them when grabbing.
    uint16_t mods = 0;
    if (r.modifiers & ModifierMask::shift) {
        mods |= XCB_MOD_MASK_SHIFT;
    }
    if (r.modifiers & ModifierMask::control) {
        mods |= XCB_MOD_MASK_CONTROL;
    }
    if (r.modifiers & ModifierMask::option) {
        mods |= altMask;
    }
    if (r.modifiers & ModifierMask::command) {
        mods |= superMask;
    }
    QList<Grab> grabs;
    for (xcb_keycode_t kc : keycodes) {
        grabs.append(Grab{kc, mods});
    }
    return grabs;
}

// All or nothing: if one grab of the set is refused, the others are released too and r.grabs ends
// up empty.
HotKeyRegistrar::Result X11HotKeyRegistrar::grab(Registration& r) {
    const QList<Grab> planned = plannedGrabs(r);
    if (planned.isEmpty()) {
        return Result::unavailable;
    }

    // Every grab is sent before any answer is read: one round trip for the whole set.
    QList<xcb_void_cookie_t> cookies;
    for (const Grab& g : planned) {
        // Noted before the answers are known, so that a failure further down can release the part
        // that did succeed.
        r.grabs.append(g);
        for (uint16_t variant : lockVariants()) {
            cookies.append(xcb_grab_key_checked(x->get(), 0, x->root(), g.modifiers | variant, g.keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    Result result = Result::registered;
    // The loop goes on after a failure so that each cookie gets its answer collected. The first
    // error decides the result: BadAccess gives taken, another error gives unavailable.
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(x->get(), cookie)) {
            if (result == Result::registered) {
                result = error->error_code == badAccess ? Result::taken : Result::unavailable;
            }
            std::free(error);
        }
    }
    if (result != Result::registered) {
        // Ungrabbing only ever releases our own grabs, so the other client keeps its own.
        ungrab(r);
        sync();
    }
    return result;
}

// Right only while numLockMask is the one the grabs were made with; keyboardChanged passes the
// earlier variants instead.
void X11HotKeyRegistrar::ungrab(Registration& r) {
    ungrab(r, lockVariants());
}

void X11HotKeyRegistrar::ungrab(Registration& r, const QList<uint16_t>& variants) {
    for (const Grab& g : std::as_const(r.grabs)) {
        for (uint16_t variant : variants) {
            xcb_ungrab_key(x->get(), g.keycode, x->root(), g.modifiers | variant);
        }
    }
    r.grabs.clear();
}

// With Num Lock on Mod2 (0x10) these are 0, 0x02, 0x10 and 0x12, so each keycode takes four grabs.
// Without a Num Lock key two are enough.
QList<uint16_t> X11HotKeyRegistrar::lockVariants() const {
    QList<uint16_t> variants{0, lockModifiers};
    if (numLockMask) {
        variants.append(numLockMask);
        variants.append(numLockMask | lockModifiers);
    }
    return variants;
}

void X11HotKeyRegistrar::readModifierMapping() {
    numLockMask = 0;
    uint16_t alt = 0;
    uint16_t super = 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(x->get(), xcb_get_modifier_mapping(x->get()), nullptr);
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                // The reply holds eight rows, Shift, Lock, Control and Mod1 to Mod5, each
                // perModifier codes wide. With 4 per row, index 17 lies in row 4, whose bit is 1
                // << 4 = 0x10, Mod2. Unused places hold 0.
                const xcb_keycode_t kc = codes[mod * perModifier + i];
                if (kc == 0) {
                    continue;
                }
                // The keysym may sit in a shifted column of the key, so the first four are
                // searched. Num Lock gathers each bit it is found on, while Alt and Super keep the
                // lowest.
                for (int col = 0; col < 4; ++col) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, kc, col);
                    const uint16_t bit = static_cast<uint16_t>(1u << mod);
                    if (sym == XK_Num_Lock) {
                        numLockMask |= bit;
                    } else if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt) {
                        alt = bit;
                    } else if ((sym == XK_Super_L || sym == XK_Super_R) && !super) {
                        super = bit;
                    }
                }
            }
        }
        std::free(reply);
    }
    // Usual layouts put Alt on Mod1 and Super on Mod4.
    altMask = alt ? alt : static_cast<uint16_t>(XCB_MOD_MASK_1);
    superMask = super ? super : static_cast<uint16_t>(XCB_MOD_MASK_4);
}

void X11HotKeyRegistrar::processEvents() {
    if (!isValid()) {
        return;
    }
    x->drain([this](xcb_generic_event_t* ev) {
        handleEvent(ev);
        return false;
    });
}

void X11HotKeyRegistrar::handleEvent(xcb_generic_event_t* ev) {
    // The top bit only marks an event sent by another client, so it is masked off before
    // comparing.
    switch (ev->response_type & ~0x80) {
    case XCB_KEY_PRESS: {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(ev);
        // Works because the release half of the pair was handled first and left its key and time
        // in these two fields.
        if (press->detail == lastReleaseKey && press->time == lastReleaseTime) {
            return; // auto-repeat of a held key
        }
        // Reduces the state to the form stored in Grab. Control with Num Lock on Mod2 arrives as
        // 0x14 and becomes 0x04; pointer button bits fall away through modifierBits.
        const uint16_t state = press->state & modifierBits & ~(lockModifiers | numLockMask);
        for (auto it = registrations.cbegin(); it != registrations.cend(); ++it) {
            for (const Grab& g : it->grabs) {
                if (g.keycode == press->detail && g.modifiers == state) {
                    Q_EMIT pressed(it.key());
                    // Leaves the loop with the signal: a slot may change registrations, which
                    // would invalidate the iterators.
                    return;
                }
            }
        }
        break;
    }
    case XCB_KEY_RELEASE: {
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(ev);
        lastReleaseKey = release->detail;
        lastReleaseTime = release->time;
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
        if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER) {
            // Must happen before keyboardChanged runs, since both the modifier masks and the
            // planned keycodes are looked up in symbols.
            xcb_refresh_keyboard_mapping(symbols, mapping);
            // Several notices usually come together; one regrab after them is enough.
            if (!remapPending) {
                remapPending = true;
                QTimer::singleShot(0, this, &X11HotKeyRegistrar::keyboardChanged);
            }
        }
        break;
    }
    default:
        break;
    }
}

void X11HotKeyRegistrar::keyboardChanged() {
    // Cleared first, so that a notice handled by processEvents below can schedule another pass.
    remapPending = false;
    // Taken before readModifierMapping overwrites numLockMask. If Num Lock moved from Mod2 to
    // Mod3, the held grabs could not be released with the new variants.
    const QList<uint16_t> heldVariants = lockVariants();
    readModifierMapping();
    const bool sameVariants = lockVariants() == heldVariants;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        // Most notices leave our keys where they were (the server sends them whenever another keyboard,
        // XTest's among them, starts typing): those grabs are kept, since a key pressed while they were let
        // go would reach the focused window, and another client could take them meanwhile.
        if (sameVariants && !it->grabs.isEmpty() && plannedGrabs(*it) == it->grabs) {
            continue;
        }
        // Release with the old keys and masks, then grab with the new ones.
        ungrab(*it, heldVariants);
        // A registration that fails here stays in the map with no grabs, so the next keyboard
        // change tries it again.
        const Result result = grab(*it);
        if (result != Result::registered) {
            Diagnostics::log(
                QStringLiteral("Hot key %1 could not be grabbed again after a keyboard change").arg(it.key()));
            Q_EMIT registrationLost(it.key(), result);
        }
    }
    xcb_flush(x->get());
    // The grab replies may have pulled events into the queue, where the notifier does not see
    // them.
    processEvents();
}
