#pragma once

#include <QString>
#include <functional>

class UserDefaults;

// Short event sounds from the freedesktop sound theme, played through the output the program installs
// (libcanberra on X11). Playing never blocks the caller and never fails towards it: a sound that cannot
// play is skipped, and once an output reports a failure no sound is tried again until the soundEffects
// setting changes (a machine without a sound device fails every time).
class SoundPlayer {
public:
    enum class Effect { captured, copied, moved, deleted, stackAdvanced };

    struct Sound {
        const char* eventId; // freedesktop sound-theme event name
        float volume;        // 0...1, linear
    };

    static Sound sound(Effect effect);

    // Does nothing while the soundEffects setting holds false (absent or not a Boolean counts as on).
    static void play(Effect effect, const UserDefaults& defaults);

    // Where plays go: the program installs the desktop's player, tests install a recorder. With no output
    // nothing plays.
    using Output = std::function<void(const Sound& sound)>;
    static void setOutput(Output output);
    // Called by an output that could not play (from any thread).
    static void reportFailure();

    // The canberra volume attribute: decibels relative to full volume.
    static QString decibels(float volume);

    SoundPlayer() = delete;
};
