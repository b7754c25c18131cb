#include "ui/cards/CardClickSequence.h"

CardClickSequence::CardClickSequence(Scheduler& scheduler, std::function<double()> interval, Handler single,
                                     Handler doubleClick)
    : scheduler(scheduler), interval(std::move(interval)), single(std::move(single)), twice(std::move(doubleClick)) {}

CardClickSequence::~CardClickSequence() {
    cancel();
}

void CardClickSequence::press(int index, Qt::KeyboardModifiers modifiers) {
    // A first click elsewhere while one waits: the waiting one was a single click after all.
    if (pending)
        fire();
    const Scheduler::Ticket ticket = scheduler.schedule(interval(), [this] {
        if (pending) {
            pending->ticket = 0;
            fire();
        }
    });
    pending = Pending{index, modifiers, ticket};
}

void CardClickSequence::doubleClick(int index, Qt::KeyboardModifiers modifiers) {
    if (!pending || pending->index != index) {
        // The second click landed on another card: a first click there.
        press(index, modifiers);
        return;
    }
    cancel();
    twice(index, modifiers);
}

void CardClickSequence::cancel() {
    if (pending && pending->ticket != 0)
        scheduler.cancel(pending->ticket);
    pending.reset();
}

void CardClickSequence::fire() {
    const Pending p = *pending;
    if (p.ticket != 0)
        scheduler.cancel(p.ticket);
    pending.reset();
    single(p.index, p.modifiers);
}
