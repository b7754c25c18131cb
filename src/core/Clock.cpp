/*
 * Provides the process-wide clock, a stateless object created on first use.
 */
#include "core/Clock.h"

namespace {
class SystemClock final : public Clock {
public:
    Date now() const override { return Date::now(); }
};
} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}
