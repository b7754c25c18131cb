#pragma once

#include "core/ClipTypes.h"
#include "core/search/SourceApp.h"
#include "core/store/Database.h"

#include <QList>
#include <QString>

// The sample history the snapshots show: three pinboards, six clips of every kind but rich text,
// a few source applications and one uploaded image.
namespace MockData {
QList<Pinboard> pinboards();
// Made afresh with creation times counted back from `now`; `imageBlob` names clip 4's picture.
QList<ClipItem> clips(Date now, const QString& imageBlob);
ClipItem colorClip(Date now);
// The link the preview snapshot shows when the sample has none: a documentation page.
ClipItem linkClip(Date now);
QList<SourceApp> sourceApps();
UploadRecord uploadedImage(const ClipItem& image, Date now);
// Paints the sample picture into the store's blob and thumbnail folders; its file name, or the
// fallback name when it could not be written.
QString writeSampleImage(const Database& store);
// The kinds the sample leaves out, for looking at every card: rich text (its RTF written to the
// store's blobs), code, links with and without a picture, several files.
QList<ClipItem> moreKinds(Date now, const Database& store, const QString& imageBlob);
} // namespace MockData
