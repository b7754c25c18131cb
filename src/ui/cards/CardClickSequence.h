#pragma once

#include "core/Scheduler.h"

#include <Qt>
#include <functional>
#include <optional>

// Tells a single click on a card from a double click: the single click acts only once the
// double-click interval has passed without a second click on the same card; a double click cancels
// the waiting single click.
class CardClickSequence {
public:
    using Handler = std::function<void(int index, Qt::KeyboardModifiers modifiers)>;

    // `interval` in seconds, read at every click (the desktop's double-click interval).
    CardClickSequence(Scheduler& scheduler, std::function<double()> interval, Handler single, Handler doubleClick);
    ~CardClickSequence();

    // A press on a card, the first of a possible pair.
    void press(int index, Qt::KeyboardModifiers modifiers);
    // The toolkit's double click: the second press within the interval.
    void doubleClick(int index, Qt::KeyboardModifiers modifiers);
    // Forgets a waiting single click (a drag began, the list changed).
    void cancel();
    bool isWaiting() const { return pending.has_value(); }

private:
    struct Pending {
        int index;
        Qt::KeyboardModifiers modifiers;
        Scheduler::Ticket ticket;
    };
    void fire();

    Scheduler& scheduler;
    std::function<double()> interval;
    Handler single;
    Handler twice;
    std::optional<Pending> pending;
};
