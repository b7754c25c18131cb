#include "platform/x11/X11Platform.h"

#include "core/Diagnostics.h"

#include <QThreadPool>

#include <atomic>
#include <canberra.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace {

// The sound library reports every failure (no card, no default device) on stderr, eight lines per attempt.
// Its handler is process-wide, so it is silenced through the copy of the library that canberra loads;
// failures still reach the log through canberra's result codes.
void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return; // no ALSA on this machine: nothing to silence
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler")))
            set(&silentAlsaHandler);
        // The library stays loaded: its handler must outlive every context.
    });
}

// One context per output, made on first play on the sound thread; opening it may talk to the sound
// server, which is why nothing here runs on the caller's thread.
class CanberraOutput {
public:
    CanberraOutput() { pool.setMaxThreadCount(1); }

    ~CanberraOutput() {
        pool.waitForDone();
        if (context)
            ca_context_destroy(context);
    }

    void play(const SoundPlayer::Sound& sound) {
        const QByteArray volume = SoundPlayer::decibels(sound.volume).toLatin1();
        const QByteArray eventId(sound.eventId);
        // Plays queued before a failure are dropped with it; a play after the player resumed starts afresh.
        int ep = episode.load();
        if (failedEpisode.load() == ep)
            ep = ++episode;
        pool.start([this, volume, eventId, ep] {
            std::lock_guard guard(lock);
            if (failedEpisode.load() == ep)
                return;
            int result = openContext();
            if (result == CA_SUCCESS)
                result = ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId.constData(), CA_PROP_CANBERRA_VOLUME,
                                         volume.constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
            if (result != CA_SUCCESS) {
                failedEpisode.store(ep);
                fail(result);
            }
        });
    }

private:
    int openContext() {
        if (context)
            return CA_SUCCESS;
        silenceAlsa();
        int result = ca_context_create(&context);
        if (result == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Sorvanta", CA_PROP_APPLICATION_ID,
                                    "com.sorvanta.Sorvanta", nullptr);
            result = ca_context_open(context);
        }
        return result;
    }

    // One line per failure: the player tries no sound again until the setting changes, and then with a new
    // context.
    void fail(int code) {
        SoundPlayer::reportFailure();
        if (context) {
            ca_context_destroy(context);
            context = nullptr;
        }
        Diagnostics::log(
            QStringLiteral("Sound effects cannot play: %1; not tried again until the sound setting changes")
                .arg(QString::fromUtf8(ca_strerror(code))));
    }

    QThreadPool pool;
    std::mutex lock;
    ca_context* context = nullptr;
    std::atomic<int> episode{0};
    std::atomic<int> failedEpisode{-1};
};

} // namespace

SoundPlayer::Output X11Platform::canberraSoundOutput() {
    // Shared by every copy of the output; the last copy to go waits for the plays still queued.
    auto output = std::make_shared<CanberraOutput>();
    return [output](const SoundPlayer::Sound& sound) { output->play(sound); };
}
