/*
 * Maps an effect to a theme sound name and a volume, then hands both to one process-wide output
 * function. A play passes two gates first, the user's setting and a failure flag. The flag goes up
 * when an output reports that it could not play, and comes down when an output is installed or the
 * sound setting changes.
 */
#include "platform/SoundPlayer.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace {

std::mutex outputLock;
// Returns a reference to the shared function, so callers hold outputLock while they read or
// replace it.
SoundPlayer::Output& currentOutput() {
    static SoundPlayer::Output output;
    return output;
}

std::atomic<bool> outputFailed{false};

// Every defaults object that plays sounds is watched once: a change of the sound setting is the user's
// signal that the device may work now.
void watchSetting(const UserDefaults& defaults) {
    static std::mutex watchLock;
    static std::set<const UserDefaults*> watched;
    std::lock_guard guard(watchLock);
    if (!watched.insert(&defaults).second)
        return;
    Settings::observe(defaults, Settings::Keys::soundEffects, &defaults, [] { outputFailed.store(false); });
    // Forgetting the address lets a later object created at the same place be watched anew.
    QObject::connect(&defaults, &QObject::destroyed, [&defaults] {
        std::lock_guard g(watchLock);
        watched.erase(&defaults);
    });
}

} // namespace

SoundPlayer::Sound SoundPlayer::sound(Effect effect) {
    switch (effect) {
    case Effect::captured:
        return {"message-new-instant", 0.55f};
    case Effect::copied:
        return {"complete", 0.5f};
    case Effect::moved:
        return {"message", 0.38f};
    case Effect::deleted:
        return {"trash-empty", 0.35f};
    case Effect::stackAdvanced:
        return {"message-new-instant", 0.42f};
    }
    return {"message-new-instant", 0.5f};
}

void SoundPlayer::play(Effect effect, const UserDefaults& defaults) {
    watchSetting(defaults);
    if (!Settings::boolValue(defaults, Settings::Keys::soundEffects) || outputFailed.load())
        return;
    const Sound chosen = sound(effect);
    Output output;
    {
        // The output is copied so that it runs unlocked: it may call setOutput() without
        // deadlocking on this non-recursive mutex.
        std::lock_guard guard(outputLock);
        output = currentOutput();
    }
    if (output)
        output(chosen);
}

void SoundPlayer::setOutput(Output output) {
    std::lock_guard guard(outputLock);
    currentOutput() = std::move(output);
    outputFailed.store(false);
}

void SoundPlayer::reportFailure() {
    outputFailed.store(true);
}

QString SoundPlayer::decibels(float volume) {
    // Silence has no decibel value; canberra's floor is far below anything audible.
    const double clamped = std::clamp(double(volume), 0.0001, 1.0);
    // A volume of 0.5 gives "-6.02", 1 gives "0.00", and 0 is raised to 0.0001, which gives
    // "-80.00".
    return QString::number(20.0 * std::log10(clamped), 'f', 2);
}
