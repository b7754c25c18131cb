/*
 * Reads the system clock in whole microseconds and returns them as seconds.
 */
#include "core/Date.h"

#include <chrono>

Date Date::now() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return Date{static_cast<double>(us) / 1e6};
}
