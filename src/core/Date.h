#pragma once

#include <compare>

// A point in time as seconds since 1970-01-01 00:00 UTC, with sub-millisecond precision.
// Kept as a double (like the stored form's source) so that not-finite and far-off values can be represented.
struct Date {
    double secondsSince1970 = 0;

    static Date now();
    static Date fromSeconds(double s) { return Date{s}; }
    Date addingSeconds(double s) const { return Date{secondsSince1970 + s}; }
    double secondsSince(const Date& other) const { return secondsSince1970 - other.secondsSince1970; }

    auto operator<=>(const Date&) const = default;
};
