#pragma once

#include "platform/PasteKeyObserver.h"
#include "platform/x11/XcbConnection.h"

#include <QHash>
#include <QObject>
#include <memory>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

// The paste keystroke in any application, from XInput 2 raw key events on a private X connection. Raw
// events reach every client that asks, grab nothing and change nothing for the application typed into.
// The connection exists only while watching. Of the keyboard only the state of the modifier keys and the
// V key is followed, and each press is reduced at once to PasteKeyRule's decision.
class X11PasteKeyObserver : public QObject, public PasteKeyObserver {
public:
    X11PasteKeyObserver();
    ~X11PasteKeyObserver() override;

    bool isAvailable() override;
    bool start(std::function<void()> pressed) override;
    void stop() override;
    bool isWatching() const override { return bool(x); }

private:
    enum class Role { other, ctrl, shift, alt, super, pasteLetter };
    Role roleOf(xcb_keycode_t keycode);
    void readHeldKeys();
    void processEvents();
    void keyEvent(xcb_keycode_t keycode, bool press, bool repeatFlag);

    std::unique_ptr<XcbConnection> x;
    xcb_key_symbols_t* symbols = nullptr;
    QSocketNotifier* notifier = nullptr;
    uint8_t opcode = 0;
    std::function<void()> callback;
    // Held keys among the modifiers and V only, by role.
    QHash<xcb_keycode_t, Role> held;
};
