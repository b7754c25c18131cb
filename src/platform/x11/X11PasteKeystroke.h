#pragma once

#include "platform/PasteKeystroke.h"
#include "platform/x11/XcbConnection.h"

#include <QString>
#include <memory>

class X11PrimarySelection;

// The paste keystroke on X11: _NET_ACTIVE_WINDOW to read and request the active window, XTest to
// send keys. Held modifier keys are released first, so a Shift or Super still down from the hot key
// does not turn Ctrl+V into another shortcut. The key depends on the window's program (pasteKeyFor);
// for a program that pastes only PRIMARY, PRIMARY is lent our clipboard write for that paste.
class X11PasteKeystroke : public PasteKeystroke {
public:
    // `waylandSession`: keys sent to XWayland do not reach other clients reliably, so none are sent.
    explicit X11PasteKeystroke(bool waylandSession);
    ~X11PasteKeystroke() override;

    bool isValid() const;

    bool isTrusted() override;
    std::optional<PasteTarget> activeWindow() override;
    bool hasKeyboard(const PasteTarget& target) override;
    bool isAlive(const PasteTarget& target) override;
    bool activate(const PasteTarget& target) override;
    bool send(const PasteTarget& target) override;

    enum class PasteKey {
        controlV,
        // Terminal emulators: Ctrl+V sends a literal control character there.
        controlShiftV,
        // urxvt pastes CLIPBOARD with Ctrl+Meta+V.
        controlAltV,
        // xterm and its kin paste only PRIMARY.
        shiftInsert,
    };
    // The paste key of a window, by either WM_CLASS part, ignoring case.
    static PasteKey pasteKeyFor(const QString& instance, const QString& className);

private:
    xcb_window_t currentActive();
    bool hasWindowManager();
    void releaseHeldModifiers();
    uint8_t keycodeFor(uint32_t keysym, uint8_t fallback);
    void fakeKey(uint8_t keycode, bool press);

    std::unique_ptr<XcbConnection> x;
    std::unique_ptr<X11PrimarySelection> primary; // made on the first paste that needs it
    bool wayland = false;
    bool xtest = false;
    xcb_atom_t activeAtom = XCB_NONE;
};
