#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

// What a clip holds beyond the row the panel lists: its whole text, its rich-text data, its files,
// the text recognised in it and whether it is concealed. Cards, menus, the preview and the editor
// read clips through this and never through the store. Every read may be called off the main
// thread; the slow ones (files, recognised text) should be.
class ClipContent {
public:
    // The text recognised in an image, as the store keeps it: the whole text, and its lines with their
    // boxes as JSON when the recogniser gave them.
    struct RecognizedText {
        QString text;
        std::optional<QString> lines;
        bool operator==(const RecognizedText&) const = default;
    };

    // What a file on disk shows of itself: its picture or first page, the beginning of its text, or only
    // the facts for its type's icon.
    struct FileLook {
        enum class Kind { icon, image, text };
        Kind kind = Kind::icon;
        QImage image;
        QString text;
        bool monospaced = false; // JSON, XML and other structured texts
        QString name;
        QString typeName; // the type's description ("PDF document")
        QString iconName; // the type's icon in the desktop's theme
        std::optional<qint64> size;
        std::optional<QDateTime> modified;
    };

    virtual ~ClipContent() = default;

    // The clip as stored, its whole text included; nothing when it is gone.
    virtual std::optional<ClipItem> fullClip(qint64 id) const = 0;
    // The same clips with their whole texts: only the ones cut for the panel are read again.
    virtual QList<ClipItem> hydrated(const QList<ClipItem>& clips) const = 0;
    // The clip with its whole text: itself unless it was cut for the panel, and then as stored (itself
    // when it is gone meanwhile).
    ClipItem inFull(const ClipItem& clip) const {
        return clip.isTextTruncated ? fullClip(clip.id).value_or(clip) : clip;
    }
    // The RTF of a rich-text clip; nothing for other clips or when the file cannot be read.
    virtual std::optional<QByteArray> richTextData(const ClipItem& clip) const = 0;

    // The folders of the clips' files and of their thumbnails (what the card painter's caches key on).
    virtual QString blobsFolder() const = 0;
    virtual QString thumbnailsFolder() const = 0;
    // The file of a blob or of its thumbnail; nothing for a name that is not a plain file name.
    virtual std::optional<QString> blobPath(const QString& name) const = 0;
    virtual std::optional<QString> thumbnailPath(const QString& name) const = 0;

    // The picture of an image clip with the longer side at most `maxPixel` (the pixels a window shows, not
    // the full image's memory): the thumbnail file when it holds them all, else the blob decoded at that
    // size, else the thumbnail; null when nothing decodes.
    virtual QImage image(const ClipItem& clip, int maxPixel) const = 0;
    // The look of a file on disk; nothing when it does not exist. A disk that does not answer within
    // `deadlineMs` leaves the name alone. Blocks: call it off the main thread.
    virtual std::optional<FileLook> fileLook(const QString& path, int maxPixel, int deadlineMs) const = 0;

    // The recognised text of an image clip; nothing until recognition has looked at it.
    virtual std::optional<RecognizedText> recognizedText(qint64 id) const = 0;
    // True unless the store says the clip is not concealed: one it cannot answer for is treated as a
    // secret, so nothing taken from it is ever written unmarked.
    virtual bool isConcealed(qint64 id) const = 0;
};
