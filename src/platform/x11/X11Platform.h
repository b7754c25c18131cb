#pragma once

#include "platform/ActiveAppTracker.h"
#include "platform/ColorSampler.h"
#include "platform/Autostart.h"
#include "platform/FloatingWindows.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/PasteKeyObserver.h"
#include "platform/PasteKeystroke.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"
#include "platform/SoundPlayer.h"

#include <memory>

// The X11 backends of the platform interfaces.
namespace X11Platform {
// Every backend; `programPath` is what the login entry starts.
PlatformServices makeServices(const QString& programPath);

// An X server answers on $DISPLAY (also through XWayland).
bool x11Available();

// Null when no X server answers or a needed extension is missing.
std::unique_ptr<Pasteboard> makePasteboard();
std::unique_ptr<ActiveAppTracker> makeActiveAppTracker();
std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar();
// Made wherever an X server answers; isTrusted() tells whether keys can be sent.
std::unique_ptr<PasteKeystroke> makePasteKeystroke();
// Null when no X server answers.
std::unique_ptr<FloatingWindows> makeFloatingWindows();
// Watches nothing until started; isAvailable() tells whether the X server offers raw key events.
std::unique_ptr<PasteKeyObserver> makePasteKeyObserver();

// The desktop portal's colour picker, handing over to `fallback` where no portal can pick.
std::unique_ptr<ColorSampler> makeColorSampler(std::unique_ptr<ColorSampler> fallback);

// Keys can be sent to other windows: an X11 session (not Wayland) whose server has the XTest extension.
bool canSendKeys();

// A compositing manager runs on the default screen (it owns _NET_WM_CM_Sn), so translucent windows
// and their shadows show as drawn; without one they would sit on black. One round trip.
bool compositingManagerRunning();

// Plays through libcanberra on its own thread, with the sound library's stderr messages silenced; a failure
// is logged and reported to the player, which then tries no sound until the setting changes.
SoundPlayer::Output canberraSoundOutput();
} // namespace X11Platform
