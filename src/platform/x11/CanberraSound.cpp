#include "platform/x11/X11Platform.h"

#include "core/Diagnostics.h"

#include <QThreadPool>

#include <atomic>
#include <canberra.h>
#include <mutex>

namespace {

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

} // namespace

SoundPlayer::Output X11Platform::canberraSoundOutput() {
    return [](const SoundPlayer::Sound& sound) { CanberraOutput::shared().play(sound); };
}
