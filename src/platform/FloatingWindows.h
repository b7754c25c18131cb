#pragma once

#include <QtGlobal>

// What our floating windows (the panel) need of the desktop beyond what the toolkit offers.
class FloatingWindows {
public:
    virtual ~FloatingWindows() = default;

    // Whether a compositing manager runs, so translucent windows and fades can be shown.
    virtual bool isCompositing() = 0;
    // Before the window is first mapped: on every workspace, above other windows, out of taskbars
    // and pagers.
    virtual void makeFloating(quint64 window) = 0;
    // Gives the window the keyboard: asks the window manager as a pager would (no focus-stealing rule
    // refuses that), or sets the input focus directly when no window manager runs.
    virtual void activate(quint64 window) = 0;
    // The window the window manager calls active now; 0 when none is or it cannot be told.
    virtual quint64 activeWindow() = 0;
};
