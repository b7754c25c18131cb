#pragma once

#include "platform/Autostart.h"

#include <QList>

// Remembers the choice in memory; `failWith` makes every change fail with that reason.
class FakeAutostart : public Autostart {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool on) override {
        calls.append(on);
        if (failWith) {
            return failWith;
        }
        enabled = on;
        return std::nullopt;
    }

    bool enabled = false;
    std::optional<QString> failWith;
    QList<bool> calls;
};
