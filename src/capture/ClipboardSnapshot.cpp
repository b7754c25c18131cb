#include "capture/ClipboardSnapshot.h"

#include "core/Clock.h"
#include "platform/Pasteboard.h"

#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const QSet<QString>& imageFallbackTypes() {
    static const QSet<QString> set = [] {
        QSet<QString> s = PasteboardTypes::imageTypes();
        s << PasteboardTypes::pdf << PasteboardTypes::tiff << PasteboardTypes::png;
        return s;
    }();
    return set;
}

const QSet<QString>& urlObjectTypes() {
    static const QSet<QString> set = {PasteboardTypes::url, ClipboardSnapshot::webURLsWithTitleType,
                                      ClipboardSnapshot::coreURLType};
    return set;
}

// stat() on a hung network mount can block for minutes; the capture path must not. The check
// runs on its own thread and is given up after the time-out (the thread ends when stat returns).
bool existsWithin(const QString& path, int timeoutMs) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool exists = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, path] {
        bool e = QFileInfo::exists(path);
        std::lock_guard lock(state->m);
        state->exists = e;
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->done; });
    return state->done && state->exists;
}

bool intersects(const QSet<QString>& a, const QSet<QString>& b) {
    for (const QString& t : a) {
        if (b.contains(t)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<ClipboardSnapshot> ClipboardSnapshot::read(Pasteboard& pasteboard, qint64 expectedChangeCount,
                                                         const ClipSource& source,
                                                         const std::optional<QSet<QString>>& types,
                                                         const Clock& clock) {
    if (pasteboard.changeCount() != expectedChangeCount) {
        return std::nullopt;
    }
    ClipboardSnapshot s;
    s.changeCount = expectedChangeCount;
    s.source = source;
    s.capturedAt = clock.now();
    s.types = types ? *types : pasteboard.types();

    // Files win over everything: a file manager's copy also offers icons and names.
    if (s.types.contains(PasteboardTypes::fileURL) || s.types.contains(legacyFilenamesType)) {
        s.fileURLs = pasteboard.urls(true);
        for (const QUrl& u : s.fileURLs) {
            if (existsWithin(u.toLocalFile(), fileCheckTimeoutMs)) {
                if (pasteboard.changeCount() != expectedChangeCount) {
                    return std::nullopt;
                }
                return s;
            }
        }
    }

    for (const QString& t : {PasteboardTypes::png, PasteboardTypes::tiff, PasteboardTypes::jpeg, PasteboardTypes::heic}) {
        if (!s.types.contains(t)) {
            continue;
        }
        auto bytes = pasteboard.data(t);
        if (bytes && !bytes->isEmpty()) {
            s.imageData = bytes;
            break;
        }
    }
    if (!s.imageData && intersects(s.types, imageFallbackTypes())) {
        s.fallbackImage = pasteboard.image();
    }

    auto withinBounds = [](const std::optional<QByteArray>& d) {
        return d && d->size() > minRichTextBytes && d->size() <= maxRichTextBytes;
    };
    if (s.types.contains(PasteboardTypes::rtf)) {
        auto d = pasteboard.data(PasteboardTypes::rtf);
        if (withinBounds(d)) {
            s.richText = RichText{*d, false};
        }
    }
    if (!s.richText && s.types.contains(PasteboardTypes::html)) {
        auto d = pasteboard.data(PasteboardTypes::html);
        if (withinBounds(d)) {
            s.richText = RichText{*d, true};
        }
    }

    if (s.types.contains(PasteboardTypes::string)) {
        auto text = pasteboard.string(PasteboardTypes::string);
        if (text && !text->isEmpty()) {
            s.plainText = text;
        }
    }

    std::optional<QString> link;
    if (s.types.contains(PasteboardTypes::url)) {
        link = pasteboard.string(PasteboardTypes::url);
    }
    if (link && !link->isEmpty()) {
        s.urlString = link;
    } else if (intersects(s.types, urlObjectTypes())) {
        QList<QUrl> objects = pasteboard.urls(false);
        if (!objects.isEmpty() && !objects.first().isLocalFile()) {
            s.urlString = objects.first().toString(QUrl::FullyEncoded);
        }
    }

    if (pasteboard.changeCount() != expectedChangeCount) {
        return std::nullopt;
    }
    return s;
}
