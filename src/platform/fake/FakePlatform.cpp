/*
 * Builds a complete set of in-memory backends, gives them to the services bundle and keeps typed
 * pointers to the same objects, so a test can steer what the code under test uses.
 */
#include "platform/fake/FakePlatform.h"

#include "platform/fake/FakeActiveAppTracker.h"
#include "platform/fake/FakeAutostart.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/fake/MemoryKeychainStore.h"

#include <QStringList>

FakePlatform FakePlatform::make() {
    FakePlatform fake;
    auto pasteboard = std::make_unique<FakePasteboard>();
    auto activeApps = std::make_unique<FakeActiveAppTracker>();
    auto hotKeys = std::make_unique<FakeHotKeyRegistrar>();
    auto autostart = std::make_unique<FakeAutostart>();
    auto workspace = std::make_unique<FakeWorkspace>();
    auto keychain = std::make_unique<MemoryKeychainStore>();
    // The raw pointers are taken before the moves below, which leave the local unique_ptrs null.
    // They own nothing and are valid only while `services` keeps the objects alive.
    fake.pasteboard = pasteboard.get();
    fake.activeApps = activeApps.get();
    fake.hotKeys = hotKeys.get();
    fake.autostart = autostart.get();
    fake.workspace = workspace.get();
    fake.keychain = keychain.get();
    fake.services.pasteboard = std::move(pasteboard);
    fake.services.activeApps = std::move(activeApps);
    fake.services.hotKeys = std::move(hotKeys);
    fake.services.autostart = std::move(autostart);
    fake.services.workspace = std::move(workspace);
    fake.services.keychain = std::move(keychain);
    fake.soundsPlayed = std::make_shared<QStringList>();
    // The lambda shares ownership of the list, so recording still works if the sound function
    // outlives this struct. Volumes are not recorded.
    fake.services.sound = [played = fake.soundsPlayed](const SoundPlayer::Sound& sound) {
        played->append(QString::fromLatin1(sound.eventId));
    };
    fake.services.canSendKeys = [] { return true; };
    return fake;
}
