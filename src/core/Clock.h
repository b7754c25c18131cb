#pragma once

#include "core/Date.h"

// Anything that ages, retries or schedules asks a Clock, so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The process-wide wall clock.
    static Clock& system();
};

class FakeClock : public Clock {
public:
    explicit FakeClock(Date start = Date::fromSeconds(1'700'000'000)) : current(start) {}
    Date now() const override { return current; }
    void advance(double seconds) { current = current.addingSeconds(seconds); }
    void set(Date d) { current = d; }

private:
    Date current;
};
