#pragma once

#include "platform/PasteKeystroke.h"

#include <QList>
#include <QSet>
#include <functional>

// Tests decide which window is active, which windows live, whether activation works, and see the
// keystrokes sent.
class FakePasteKeystroke : public PasteKeystroke {
public:
    bool isTrusted() override { return trusted; }
    std::optional<PasteTarget> activeWindow() override {
        ++activeQueries;
        if (onActiveQuery)
            onActiveQuery(activeQueries);
        return active;
    }
    bool hasKeyboard(const PasteTarget& target) override {
        return active == std::optional<PasteTarget>(target) && !withoutKeyboard.contains(target.window);
    }
    bool isAlive(const PasteTarget& target) override { return !closed.contains(target.window); }
    bool activate(const PasteTarget& target) override {
        activations.append(target);
        if (!activationWorks)
            return false;
        if (activateAtOnce)
            active = target;
        return true;
    }
    bool send(const PasteTarget& target) override {
        if (!trusted || active != std::optional<PasteTarget>(target))
            return false;
        sent.append(target);
        return true;
    }

    bool trusted = true;
    bool activationWorks = true;
    bool activateAtOnce = true; // otherwise the test makes the window active itself
    std::optional<PasteTarget> active;
    QSet<quint32> closed;
    // Named active but not yet given the keyboard, as a window manager does for a moment.
    QSet<quint32> withoutKeyboard;
    QList<PasteTarget> activations;
    QList<PasteTarget> sent;
    int activeQueries = 0;
    // Runs at every active-window query with the query's number (1 for the first).
    std::function<void(int)> onActiveQuery;
};
