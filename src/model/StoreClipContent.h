#pragma once

#include "model/ClipContent.h"

class Database;

// Clip content as the store has it.
class StoreClipContent : public ClipContent {
public:
    explicit StoreClipContent(Database& store);

    std::optional<ClipItem> fullClip(qint64 id) const override;
    QList<ClipItem> hydrated(const QList<ClipItem>& clips) const override;
    std::optional<QByteArray> richTextData(const ClipItem& clip) const override;
    // A stored file read whole; none when there is no path or it cannot be read to its end.
    static std::optional<QByteArray> readWholeFile(const std::optional<QString>& path);
    QString blobsFolder() const override;
    QString thumbnailsFolder() const override;
    std::optional<QString> blobPath(const QString& name) const override;
    std::optional<QString> thumbnailPath(const QString& name) const override;
    QImage image(const ClipItem& clip, int maxPixel) const override;
    std::optional<FileLook> fileLook(const QString& path, int maxPixel, int deadlineMs) const override;
    std::optional<RecognizedText> recognizedText(qint64 id) const override;
    bool isConcealed(qint64 id) const override;

private:
    Database& store;
};
