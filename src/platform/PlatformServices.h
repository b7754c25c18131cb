#pragma once

#include "platform/ActiveAppTracker.h"
#include "platform/Autostart.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/KeychainStore.h"
#include "platform/Pasteboard.h"
#include "platform/SoundPlayer.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>

// The platform backends the program runs on, built in one place: X11Platform::makeServices() on the
// desktop, FakePlatform::makeServices() in tests and benchmarks. A member is null where the desktop does
// not offer it (no X server, a missing extension).
struct PlatformServices {
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<ActiveAppTracker> activeApps;
    std::unique_ptr<HotKeyRegistrar> hotKeys;
    std::unique_ptr<Autostart> autostart;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<KeychainStore> keychain;
    SoundPlayer::Output sound;
    // Whether key presses can be sent to other programs (pasting into them).
    std::function<bool()> canSendKeys;
};
