#include "ui/panel/FocusReturn.h"

namespace FocusReturn {

std::optional<PasteTarget> windowToActivate(const FocusReturnFacts& facts) {
    if (!facts.target || facts.target->window.window == 0)
        return std::nullopt;
    if (!facts.windowAlive || facts.appTerminated)
        return std::nullopt;
    // Our own id is never absent, so a window whose application is unknown is someone else's.
    if (facts.target->app && ActiveAppTracker::isOwn(*facts.target->app))
        return std::nullopt;
    if (facts.settingsVisible)
        return std::nullopt;
    return facts.target->window;
}

} // namespace FocusReturn
