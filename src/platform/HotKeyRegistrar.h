#pragma once

#include <QObject>

// Registers system-wide key combinations with the desktop. Combinations are a KeyTable key code
// and a hot-key ModifierMask (Command is Super). pressed() is emitted on the main thread.
class HotKeyRegistrar : public QObject {
    Q_OBJECT
public:
    enum class Result {
        registered,
        taken,       // another program holds the combination
        unavailable, // the keyboard has no such key, or the desktop refused it for another reason
    };

    using QObject::QObject;
    ~HotKeyRegistrar() override = default;

    // Registers `id` for the combination, in place of what `id` held before.
    virtual Result registerHotKey(quint32 id, quint32 keyCode, quint32 modifiers) = 0;
    virtual void unregisterHotKey(quint32 id) = 0;

Q_SIGNALS:
    void pressed(quint32 id);
    // A registration was lost after the keyboard changed (the key is gone, or another program took it).
    void registrationLost(quint32 id, Result reason);
};
