/*
 * Keeps one stored time that now() returns until advance() shifts it or set() replaces it, even
 * with an earlier one.
 */
#pragma once

#include "core/Clock.h"

// Stands still until the test moves it.
class FakeClock : public Clock {
public:
    explicit FakeClock(Date start = Date::fromSeconds(1'700'000'000)) : current(start) {}
    Date now() const override { return current; }
    void advance(double seconds) { current = current.addingSeconds(seconds); }
    void set(Date d) { current = d; }

private:
    Date current;
};
