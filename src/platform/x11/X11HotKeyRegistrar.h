#pragma once

#include "platform/HotKeyRegistrar.h"
#include "platform/x11/XcbConnection.h"

#include <QList>
#include <QMap>
#include <memory>
#include <xcb/xcb_keysyms.h>

class QSocketNotifier;

// Global hot keys as passive key grabs on the root window, on a private X connection.
//
// A combination is grabbed for every key that gives its keysym, with every state of Num Lock and
// Caps Lock, since the X server matches the lock modifiers too. A grab another client holds
// answers BadAccess, which is reported as taken. When the keyboard mapping changes the grabs are
// made again for the new keys. Key presses are read on the main thread through a socket notifier;
// auto-repeat presses of a held key are dropped.
class X11HotKeyRegistrar : public HotKeyRegistrar {
    Q_OBJECT
public:
    explicit X11HotKeyRegistrar(QObject* parent = nullptr);
    ~X11HotKeyRegistrar() override;

    bool isValid() const;

    Result registerHotKey(quint32 id, quint32 keyCode, quint32 modifiers) override;
    void unregisterHotKey(quint32 id) override;

private:
    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers; // without the lock variants
        bool operator==(const Grab&) const = default;
    };
    struct Registration {
        quint32 keyCode = 0;
        quint32 modifiers = 0;
        QList<Grab> grabs; // empty while the keyboard offers no such key or another client holds it
    };

    QList<Grab> plannedGrabs(const Registration& registration) const;
    Result grab(Registration& registration);
    void ungrab(Registration& registration);
    void ungrab(Registration& registration, const QList<uint16_t>& variants);
    void sync();
    void readModifierMapping();
    QList<uint16_t> lockVariants() const;
    void processEvents();
    void handleEvent(xcb_generic_event_t* ev);
    void keyboardChanged();

    std::unique_ptr<XcbConnection> x;
    xcb_key_symbols_t* symbols = nullptr;
    QSocketNotifier* notifier = nullptr;
    QMap<quint32, Registration> registrations;

    bool remapPending = false;
    uint16_t numLockMask = 0;
    uint16_t altMask = XCB_MOD_MASK_1;
    uint16_t superMask = XCB_MOD_MASK_4;

    // Auto-repeat without detectable repeat: a release and a press of the same key at the same time.
    xcb_keycode_t lastReleaseKey = 0;
    xcb_timestamp_t lastReleaseTime = 0;
};
