#pragma once

#include "platform/HotKeyRegistrar.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <utility>

// Holds registrations in memory. Tests mark combinations as taken by another program, and press
// the registered ones.
class FakeHotKeyRegistrar : public HotKeyRegistrar {
    Q_OBJECT
public:
    using Combination = std::pair<quint32, quint32>; // key code, modifiers

    using HotKeyRegistrar::HotKeyRegistrar;

    Result registerHotKey(quint32 id, quint32 keyCode, quint32 modifiers) override {
        ++registerCalls;
        const Combination c{keyCode, modifiers};
        if (taken.contains(c)) {
            return Result::taken;
        }
        active.insert(id, c);
        return Result::registered;
    }
    void unregisterHotKey(quint32 id) override {
        ++unregisterCalls;
        active.remove(id);
    }

    // Presses the combination as the desktop would: only a registered one reaches us.
    bool press(quint32 keyCode, quint32 modifiers) {
        for (auto it = active.cbegin(); it != active.cend(); ++it) {
            if (it.value() == Combination{keyCode, modifiers}) {
                Q_EMIT pressed(it.key());
                return true;
            }
        }
        return false;
    }

    QHash<quint32, Combination> active;
    QSet<Combination> taken;
    int registerCalls = 0;
    int unregisterCalls = 0;
};
