#pragma once

#include <functional>

// Watches for the paste keystroke typed into any application, without grabbing it or changing what the
// application receives. It is installed only while something needs it, and what it sees of the keyboard
// is reduced at once to one decision: the paste key was pressed. No key, text or timing is kept.
class PasteKeyObserver {
public:
    virtual ~PasteKeyObserver() = default;

    // Whether presses in other applications can be watched on this desktop now.
    virtual bool isAvailable() = 0;
    // Starts watching; `pressed` runs on the main thread once per accepted press. False when watching is
    // not possible. Starting again replaces the callback.
    virtual bool start(std::function<void()> pressed) = 0;
    // Stops watching and forgets every key state.
    virtual void stop() = 0;
    virtual bool isWatching() const = 0;
};

// Which presses count as a paste: V with Ctrl held (Command here), Shift (terminals paste with
// Ctrl+Shift+V) and Alt allowed, Super (Control here) not, and never an auto-repeat of a held key.
namespace PasteKeyRule {
struct Held {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};
bool accepts(bool isPasteLetter, const Held& held, bool autoRepeat);
} // namespace PasteKeyRule
