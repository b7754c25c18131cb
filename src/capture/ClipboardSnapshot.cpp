/*
 * Reads one pasteboard change in a fixed order: files, image, rich text, plain text, then link. A
 * copy with at least one listed file found on disk returns early, without the later payloads. Each
 * read depends on the set of offered types and, but for the fallback image, carries a byte bound.
 * Image, rich-text and plain-text reads that give nothing pass through noteMissing, which turns
 * the pasteboard's last failure into snapshot fields or a log line. The change count is checked on
 * entry and again before either return of a snapshot.
 */
#include "capture/ClipboardSnapshot.h"

#include "core/Clock.h"
#include "platform/Pasteboard.h"

#include "core/Diagnostics.h"
#include "core/FileProbe.h"

namespace {

// Formats that justify asking for the fallback image when no encoded one could be read. Built on
// the first call, and duplicates of what imageTypes already holds collapse in the set.
const QSet<QString>& imageFallbackTypes() {
    static const QSet<QString> set = [] {
        QSet<QString> s = PasteboardTypes::imageTypes();
        s << PasteboardTypes::pdf << PasteboardTypes::tiff << PasteboardTypes::png;
        return s;
    }();
    return set;
}

// Types that may carry a link as a URL object even when no usable URL string is offered.
const QSet<QString>& urlObjectTypes() {
    static const QSet<QString> set = {PasteboardTypes::url, ClipboardSnapshot::webURLsWithTitleType,
                                      ClipboardSnapshot::coreURLType};
    return set;
}

bool intersects(const QSet<QString>& a, const QSet<QString>& b) {
    for (const QString& t : a) {
        if (b.contains(t)) {
            return true;
        }
    }
    return false;
}

// Notes why the read of `type` just made gave nothing. Only the snapshot logs a dropped offer, once.
void noteMissing(Pasteboard& pasteboard, ClipboardSnapshot& s, const QString& type, qsizetype bound) {
    // Only the last failure can be asked for, so this has to run before the next pasteboard read.
    const Pasteboard::ReadFailure failure = pasteboard.lastReadFailure();
    switch (failure.kind) {
    case Pasteboard::ReadFailure::Kind::none:
        return;
    case Pasteboard::ReadFailure::Kind::noAnswer:
        // The flags are set and not cleared here, so one unanswered read marks the whole snapshot
        // even if later reads succeed.
        s.ownerDidNotAnswer = true;
        return;
    case Pasteboard::ReadFailure::Kind::ownerGone:
        s.ownerGone = true;
        return;
    case Pasteboard::ReadFailure::Kind::tooLarge:
        if (type == PasteboardTypes::string) {
            s.oversizedTextBytes = failure.bytes;
            s.oversizedTextAtLeast = failure.atLeast;
            return; // said by capture if nothing else makes a clip
        }
        // The first call fills %1 and %2 together, then each later one fills the lowest marker
        // left: %3 the size, %4 the bound. The calls must keep that order.
        Diagnostics::log(QStringLiteral("Clipboard offer not read: %1 is %2%3 bytes, over the read cap of %4 bytes")
                             .arg(type, failure.atLeast ? QStringLiteral("at least ") : QString())
                             .arg(failure.bytes)
                             .arg(bound));
        return;
    }
}

} // namespace

std::optional<ClipboardSnapshot> ClipboardSnapshot::read(Pasteboard& pasteboard, qint64 expectedChangeCount,
                                                         const ClipSource& source,
                                                         const std::optional<QSet<QString>>& types,
                                                         const Clock& clock) {
    if (!pasteboard.readsBelongTo(expectedChangeCount)) {
        return std::nullopt;
    }
    ClipboardSnapshot s;
    s.changeCount = expectedChangeCount;
    s.source = source;
    s.capturedAt = clock.now();
    // A given set is used as it stands, even when empty; then no payload is read and the snapshot
    // holds only its count, source, time and types.
    s.types = types ? *types : pasteboard.types();

    // Files win over everything: a file manager's copy also offers icons and names.
    if (s.types.contains(PasteboardTypes::fileURL) || s.types.contains(legacyFilenamesType)) {
        s.fileURLs = pasteboard.urls(true, maxFileListBytes);
        QStringList paths;
        paths.reserve(s.fileURLs.size());
        for (const QUrl& u : s.fileURLs) {
            paths.append(u.toLocalFile());
        }
        // The deadline covers the whole list, not each path.
        const QList<FileProbe::Kind> kinds = FileProbe::look(paths, QDeadlineTimer(fileCheckTimeoutMs), true);
        // One existing path is enough: with three files listed and two missing, all three URLs are
        // returned. If none is found, fileURLs stays filled and reading goes on with the other
        // payloads.
        if (kinds.contains(FileProbe::Kind::regular) || kinds.contains(FileProbe::Kind::directory) ||
            kinds.contains(FileProbe::Kind::other)) {
            // The file check can take up to its timeout, long enough for another copy to replace
            // this one.
            if (!pasteboard.readsBelongTo(expectedChangeCount)) {
                return std::nullopt;
            }
            return s;
        }
    }

    // The order is the preference: the first non-empty format wins and the rest are not read. An
    // empty payload is passed over without a note.
    for (const QString& t : {PasteboardTypes::png, PasteboardTypes::tiff, PasteboardTypes::jpeg, PasteboardTypes::heic}) {
        if (!s.types.contains(t)) {
            continue;
        }
        auto bytes = pasteboard.data(t, maxImageBytes);
        if (bytes && !bytes->isEmpty()) {
            s.imageData = bytes;
            break;
        }
        if (!bytes) {
            noteMissing(pasteboard, s, t, maxImageBytes);
        }
    }
    if (!s.imageData && intersects(s.types, imageFallbackTypes())) {
        s.fallbackImageData = pasteboard.fallbackImageBytes();
    }

    // The lower bound is exclusive and the upper inclusive: 16 bytes are dropped, 17 are kept. An
    // absent payload fails too, so callers test for it separately to note the reason.
    auto withinBounds = [](const std::optional<QByteArray>& d) {
        return d && d->size() > minRichTextBytes && d->size() <= maxRichTextBytes;
    };
    if (s.types.contains(PasteboardTypes::rtf)) {
        auto d = pasteboard.data(PasteboardTypes::rtf, maxRichTextBytes);
        if (withinBounds(d)) {
            s.richText = RichText{*d, false};
        } else if (!d) {
            noteMissing(pasteboard, s, PasteboardTypes::rtf, maxRichTextBytes);
        }
    }
    // HTML is asked for only when RTF was not offered or gave nothing within the bounds, so at
    // most one rich-text form is kept.
    if (!s.richText && s.types.contains(PasteboardTypes::html)) {
        auto d = pasteboard.data(PasteboardTypes::html, maxRichTextBytes);
        if (withinBounds(d)) {
            s.richText = RichText{*d, true};
        } else if (!d) {
            noteMissing(pasteboard, s, PasteboardTypes::html, maxRichTextBytes);
        }
    }

    if (s.types.contains(PasteboardTypes::string)) {
        auto text = pasteboard.string(PasteboardTypes::string, InputLimits::maxTextBytes + 1); // room for the NUL some owners end with
        if (text && !text->isEmpty()) {
            s.plainText = text;
        } else if (!text) {
            noteMissing(pasteboard, s, PasteboardTypes::string, InputLimits::maxTextBytes + 1);
        }
    }

    std::optional<QString> link;
    if (s.types.contains(PasteboardTypes::url)) {
        link = pasteboard.string(PasteboardTypes::url, maxLinkBytes);
    }
    if (link && !link->isEmpty()) {
        s.urlString = link;
    } else if (intersects(s.types, urlObjectTypes())) {
        // Also reached when the URL string was offered but came back empty or absent. Only the
        // first object counts, and a local file is not taken as a link.
        QList<QUrl> objects = pasteboard.urls(false, maxLinkBytes);
        if (!objects.isEmpty() && !objects.first().isLocalFile()) {
            s.urlString = objects.first().toString(QUrl::FullyEncoded);
        }
    } else if (s.types.contains(PasteboardTypes::fileURL) && s.fileURLs.isEmpty()) {
        // A browser offers a copied link as a one-line URI list.
        const QList<QUrl> objects = pasteboard.urls(false, maxLinkBytes);
        // Any count but one leaves the scheme empty, which fails the test below, so a list of two
        // addresses gives no link.
        const QString scheme = objects.size() == 1 ? objects.first().scheme().toLower() : QString();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            s.urlString = objects.first().toString(QUrl::FullyEncoded);
        }
    }

    if (!pasteboard.readsBelongTo(expectedChangeCount)) {
        return std::nullopt;
    }
    return s;
}
