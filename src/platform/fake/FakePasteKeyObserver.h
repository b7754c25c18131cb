#pragma once

#include "platform/PasteKeyObserver.h"

// Tests decide whether watching is possible and press the paste key by hand.
class FakePasteKeyObserver : public PasteKeyObserver {
public:
    bool isAvailable() override { return available; }
    bool start(std::function<void()> callback) override {
        if (!available)
            return false;
        pressed = std::move(callback);
        ++starts;
        return true;
    }
    void stop() override {
        if (pressed)
            ++stops;
        pressed = {};
    }
    bool isWatching() const override { return bool(pressed); }

    // A paste keystroke in another application; nothing happens while not watching.
    void press() {
        if (pressed)
            pressed();
    }

    bool available = true;
    int starts = 0;
    int stops = 0;

private:
    std::function<void()> pressed;
};
