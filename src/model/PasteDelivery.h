#pragma once

#include "platform/PasteKeystroke.h"

#include <QObject>
#include <functional>
#include <memory>

// Brings the paste target to the front and sends the paste keystroke once it really is the active
// window and has the keyboard, re-checking everything right before sending: the target still lives,
// keys may be sent, and nobody wrote the clipboard since our write. Waits in short pauses without
// blocking the main thread, gives up after one second, and a newer delivery always supersedes an
// older one.
class PasteDelivery {
public:
    struct Operations {
        std::function<bool()> isTrusted;
        std::function<std::optional<PasteTarget>()> activeWindow;
        std::function<bool(const PasteTarget&)> hasKeyboard;
        std::function<qint64()> clipboardRevision;
        std::function<bool(const PasteTarget&)> send;
    };
    // One pause between two checks: calls `resume` once the pause is over (or never, when the owner
    // is gone).
    using Pause = std::function<void(std::function<void()> resume)>;
    // Seconds on a clock that never jumps.
    using Now = std::function<double()>;

    static constexpr double deadlineSeconds = 1.0;
    static constexpr int pauseMilliseconds = 20;
    static constexpr int maxPauses = 50;

    // An empty pause or clock selects the real ones (a 20 ms timer, the steady clock).
    explicit PasteDelivery(Operations operations, Pause pause = {}, Now now = {});
    ~PasteDelivery();

    // One delivery in flight. cancel() makes it answer false at its next check.
    class Run {
    public:
        void cancel();
        bool isCancelled() const;

    private:
        friend class PasteDelivery;
        struct State;
        std::shared_ptr<State> state;
    };

    // `done` is called exactly once with true when the keystroke was sent, possibly before deliver
    // returns (a refused activation answers at once).
    Run deliver(const PasteTarget& target, qint64 expectedRevision, std::function<bool()> activate,
                std::function<bool()> isAlive, std::function<void(bool)> done);

private:
    struct Shared;
    static void step(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run::State>& run);
    static bool holds(const Shared& shared, const Run::State& run);
    static bool frontmost(const Shared& shared, const PasteTarget& target);
    static void finish(Run::State& run, bool sent);

    std::shared_ptr<Shared> shared;
    std::unique_ptr<QObject> timerContext;
};
