#pragma once

#include "capture/ClipSource.h"
#include "core/Date.h"
#include "core/InputLimits.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

class Clock;
class Pasteboard;

// Everything one poll reads from the pasteboard for one change, each payload already filtered by
// presence and size. Read all-or-nothing: a change of the pasteboard during the read gives none, so
// a snapshot never mixes two copies. Which payload becomes the clip is decided later.
struct ClipboardSnapshot {
    struct RichText {
        QByteArray data;
        bool isHTML = false;
        bool operator==(const RichText&) const = default;
    };

    qint64 changeCount = 0;
    ClipSource source;
    Date capturedAt;
    QSet<QString> types;
    QList<QUrl> fileURLs;
    std::optional<QByteArray> imageData;
    std::optional<QByteArray> fallbackImageData; // encoded, not yet decoded
    std::optional<RichText> richText;
    std::optional<QString> plainText;
    std::optional<QString> urlString;
    // Why an offered payload is missing, for the log line of a copy that makes no clip: its text was over
    // the read bound (this many bytes, or at least this many), or its owner did not answer in time.
    std::optional<qint64> oversizedTextBytes;
    bool oversizedTextAtLeast = false;
    bool ownerDidNotAnswer = false;
    bool ownerGone = false; // the program that copied it closed during the read

    // Rich-text payloads outside (minRichTextBytes, maxRichTextBytes] are dropped, never cut.
    static constexpr qsizetype minRichTextBytes = 16;
    static constexpr qsizetype maxRichTextBytes = InputLimits::maxRichTextBytes;
    // Read bounds: a payload larger than its bound is not read on (and so not kept). Plain text is read up to
    // InputLimits::maxTextBytes.
    static constexpr qsizetype maxImageBytes = InputLimits::maxImageBytes;
    static constexpr qsizetype maxFileListBytes = 32 * 1024 * 1024;
    static constexpr qsizetype maxLinkBytes = 1024 * 1024;
    // The file-existence walk of one copy; paths not looked at by then (a dead network mount) count as "missing".
    static constexpr int fileCheckTimeoutMs = 2000;

    // Pasteboard types read besides PasteboardTypes' own.
    static inline const QString legacyFilenamesType = QStringLiteral("NSFilenamesPboardType");
    static inline const QString webURLsWithTitleType = QStringLiteral("WebURLsWithTitlePboardType");
    static inline const QString coreURLType = QStringLiteral("CorePasteboardFlavorType 0x75726C20");

    // Reads the change `expectedChangeCount` (blocking: the monitor calls it on its reader thread);
    // none when what was read no longer belongs to that change (Pasteboard::readsBelongTo) at the
    // start, after a file was found, or at the end. `types` absent: the pasteboard's current types.
    static std::optional<ClipboardSnapshot> read(Pasteboard& pasteboard, qint64 expectedChangeCount,
                                                 const ClipSource& source,
                                                 const std::optional<QSet<QString>>& types, const Clock& clock);
};
