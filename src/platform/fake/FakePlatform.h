#pragma once

#include "platform/PlatformServices.h"

#include <QStringList>

class FakeActiveAppTracker;
class FakeAutostart;
class FakeHotKeyRegistrar;
class FakePasteboard;
class FakeWorkspace;
class MemoryKeychainStore;

// Every backend as a fake, for tests and benchmarks; the typed pointers reach the same objects as
// `services`, so a test can drive what it hands over. Sounds are recorded by event name.
struct FakePlatform {
    PlatformServices services;
    FakePasteboard* pasteboard = nullptr;
    FakeActiveAppTracker* activeApps = nullptr;
    FakeHotKeyRegistrar* hotKeys = nullptr;
    FakeAutostart* autostart = nullptr;
    FakeWorkspace* workspace = nullptr;
    MemoryKeychainStore* keychain = nullptr;
    std::shared_ptr<QStringList> soundsPlayed;

    static FakePlatform make();
};
