#pragma once

#include "platform/ActiveAppTracker.h"
#include "platform/PasteKeystroke.h"

#include <optional>

// The window that had the keyboard before the panel opened, as the paste service remembered it.
struct FocusTarget {
    PasteTarget window;
    std::optional<RunningApp> app;
};

// What decides whether the keyboard goes back when the panel hides.
struct FocusReturnFacts {
    std::optional<FocusTarget> target;
    bool windowAlive = false;
    bool appTerminated = false;
    bool settingsVisible = false;
};

namespace FocusReturn {
// The window to activate, or none: nothing was remembered, the window or its application is gone,
// it is one of ours, or the settings window stays in front.
std::optional<PasteTarget> windowToActivate(const FocusReturnFacts& facts);
} // namespace FocusReturn
