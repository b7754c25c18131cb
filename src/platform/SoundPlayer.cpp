#include "platform/SoundPlayer.h"

#include "core/Diagnostics.h"
#include "core/UserDefaults.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <canberra.h>
#include <cmath>
#include <mutex>

namespace {

const QString soundEffectsKey = QStringLiteral("soundEffects");

// One context for the process, made on first play on the sound thread; opening it may talk to the sound
// server, which is why nothing here runs on the caller's thread.
class CanberraOutput {
public:
    static CanberraOutput& shared() {
        static CanberraOutput output;
        return output;
    }

    void play(const SoundPlayer::Sound& sound) {
        const QByteArray volume = SoundPlayer::decibels(sound.volume).toLatin1();
        const QByteArray eventId(sound.eventId);
        pool.start([this, volume, eventId] {
            std::lock_guard guard(lock);
            if (!ensureContext())
                return;
            const int result =
                ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId.constData(), CA_PROP_CANBERRA_VOLUME,
                                volume.constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
            if (result != CA_SUCCESS)
                logFailureOnce(result);
        });
    }

private:
    CanberraOutput() { pool.setMaxThreadCount(1); }

    ~CanberraOutput() {
        pool.waitForDone();
        if (context)
            ca_context_destroy(context);
    }

    bool ensureContext() {
        if (context)
            return true;
        if (failedToOpen)
            return false;
        int result = ca_context_create(&context);
        if (result == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Sorvanta", CA_PROP_APPLICATION_ID,
                                    "com.sorvanta.Sorvanta", nullptr);
            result = ca_context_open(context);
        }
        if (result != CA_SUCCESS) {
            if (context)
                ca_context_destroy(context);
            context = nullptr;
            failedToOpen = true;
            logFailureOnce(result);
            return false;
        }
        return true;
    }

    void logFailureOnce(int code) {
        if (logged.exchange(true))
            return;
        Diagnostics::log(QStringLiteral("Sound effects cannot play: %1").arg(QString::fromUtf8(ca_strerror(code))));
    }

    QThreadPool pool;
    std::mutex lock;
    ca_context* context = nullptr;
    bool failedToOpen = false;
    std::atomic<bool> logged{false};
};

std::mutex outputLock;
SoundPlayer::Output& currentOutput() {
    static SoundPlayer::Output output;
    return output;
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
    if (defaults.boolValue(soundEffectsKey) == std::optional<bool>(false))
        return;
    const Sound chosen = sound(effect);
    Output output;
    {
        std::lock_guard guard(outputLock);
        output = currentOutput();
    }
    if (output)
        output(chosen);
    else
        CanberraOutput::shared().play(chosen);
}

void SoundPlayer::setOutput(Output output) {
    std::lock_guard guard(outputLock);
    currentOutput() = std::move(output);
}

QString SoundPlayer::decibels(float volume) {
    // Silence has no decibel value; canberra's floor is far below anything audible.
    const double clamped = std::clamp(double(volume), 0.0001, 1.0);
    return QString::number(20.0 * std::log10(clamped), 'f', 2);
}
