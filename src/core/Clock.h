#pragma once

#include "core/Date.h"

// Anything that ages, retries or schedules asks a Clock, so tests can move time by hand (core/testing).
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The process-wide wall clock.
    static Clock& system();
};
