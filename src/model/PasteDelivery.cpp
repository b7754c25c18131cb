/*
 * Delivers one paste keystroke as a chain of short checks instead of a blocking wait. deliver()
 * takes a new token, activates the target and enters step(), which sends, gives up, or hands the
 * pause a continuation that calls step() again. The operations, the clock and the newest token sit
 * in one Shared, which waiting continuations hold only weakly; the state of a run is shared by its
 * handle and its continuation. Sending and giving up both answer through finish().
 */
#include "model/PasteDelivery.h"

#include <QPointer>
#include <QTimer>
#include <chrono>

struct PasteDelivery::Shared {
    Operations operations;
    Pause pause;
    Now now;
    quint64 latest = 0; // the token of the newest delivery
};

struct PasteDelivery::Run::State {
    quint64 token = 0;
    PasteTarget target;
    qint64 expectedRevision = 0;
    std::function<bool()> isAlive;
    std::function<void(bool)> done;
    double deadline = 0;
    int pauses = 0;
    bool cancelled = false;
    bool finished = false;
};

void PasteDelivery::Run::cancel() {
    if (state)
        state->cancelled = true;
}

bool PasteDelivery::Run::isCancelled() const {
    return state && state->cancelled;
}

PasteDelivery::PasteDelivery(Operations operations, Pause pause, Now now)
    : shared(std::make_shared<Shared>()), timerContext(std::make_unique<QObject>()) {
    shared->operations = std::move(operations);
    if (!pause) {
        QObject* context = timerContext.get();
        pause = [context](std::function<void()> resume) {
            // The context dies with the delivery, and its pending timers with it.
            QTimer::singleShot(pauseMilliseconds, Qt::PreciseTimer, context, std::move(resume));
        };
    }
    if (!now) {
        now = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    }
    shared->pause = std::move(pause);
    shared->now = std::move(now);
}

// A continuation that has already locked Shared keeps it alive past this point. Tokens count up
// from 1, so the all-ones value matches no run and holds() fails.
PasteDelivery::~PasteDelivery() {
    // A run still waiting can no longer reach the operations' owners.
    shared->latest = ~quint64(0);
}

// The token is compared first, so a superseded run is turned down without calling its isAlive or
// the operations.
bool PasteDelivery::holds(const Shared& s, const Run::State& run) {
    return s.latest == run.token && !run.cancelled && run.isAlive() && s.operations.isTrusted() &&
           s.operations.clipboardRevision() == run.expectedRevision;
}

bool PasteDelivery::frontmost(const Shared& s, const PasteTarget& target) {
    // Named active is not enough: a window manager names a window a moment before it hands it the keyboard.
    return s.operations.activeWindow() == std::optional<PasteTarget>(target) && s.operations.hasKeyboard(target);
}

void PasteDelivery::finish(Run::State& run, bool sent) {
    if (run.finished)
        return;
    // Set before the callback runs, and the callback is moved out, so a call that comes back in
    // here cannot answer twice.
    run.finished = true;
    if (auto done = std::move(run.done))
        done(sent);
}

PasteDelivery::Run PasteDelivery::deliver(const PasteTarget& target, qint64 expectedRevision,
                                          std::function<bool()> activate, std::function<bool()> isAlive,
                                          std::function<void(bool)> done) {
    Run handle;
    handle.state = std::make_shared<Run::State>();
    auto run = handle.state;
    // Raising the number makes older runs stale at once; they hear false when their current pause
    // ends.
    run->token = ++shared->latest;
    run->target = target;
    run->expectedRevision = expectedRevision;
    run->isAlive = std::move(isAlive);
    run->done = std::move(done);

    // The conditions come before activate(), so a run that is already void does not move the
    // focus.
    if (!holds(*shared, *run) || !activate()) {
        finish(*run, false);
        return handle;
    }
    // Counted from after the activation, so time spent in activate() does not shorten the wait.
    run->deadline = shared->now() + deadlineSeconds;
    // The first check needs no pause: a target that is already in front gets its keys before
    // deliver() returns.
    step(shared, run);
    return handle;
}

void PasteDelivery::step(const std::shared_ptr<Shared>& s, const std::shared_ptr<Run::State>& run) {
    if (!holds(*s, *run) || s->now() >= run->deadline) {
        finish(*run, false);
        return;
    }
    if (!frontmost(*s, run->target)) {
        std::weak_ptr<Shared> weak = s;
        s->pause([weak, run] {
            auto alive = weak.lock();
            if (!alive)
                return; // the delivery and whoever waits on it are gone
            // The 50th pause of 20 ms ends the run at about 1000 ms, close to the deadline. The
            // count also bounds the wait when the clock handed in does not advance.
            if (++run->pauses >= maxPauses) {
                finish(*run, false);
                return;
            }
            step(alive, run);
        });
        return;
    }
    // Frontmost now: every condition once more, right before the keys go out.
    if (!holds(*s, *run) || !frontmost(*s, run->target)) {
        finish(*run, false);
        return;
    }
    finish(*run, s->operations.send(run->target));
}
