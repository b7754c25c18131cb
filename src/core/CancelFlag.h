#pragma once

#include <atomic>

// Set from any thread to stop work running on another; the work looks at it where it can stop.
class CancelFlag {
public:
    void cancel() { flag.store(true); }
    bool isCancelled() const { return flag.load(); }

private:
    std::atomic<bool> flag{false};
};
