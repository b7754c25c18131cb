#pragma once

#include "core/ClipTypes.h"
#include "services/sync/CloudRecord.h"

#include <QByteArray>
#include <optional>

class Database;

// How clips and pinboards look in the cloud. The record name is the clip's or pinboard's uuid; both
// live in one zone and are told apart by their type.
namespace SyncRecords {
inline const QString clipType = QStringLiteral("Clip");
inline const QString pinboardType = QStringLiteral("Pinboard");

// Starts from the archived system fields when they describe this very record, so the save carries
// the change tag the local change was based on; otherwise a fresh record. Never fails.
CloudRecord recordFor(const ClipItem& clip, const std::optional<QByteArray>& systemFields,
                      const std::optional<QString>& pinboardUUID, const QString& blobsFolder, const CloudZoneId& zone);
CloudRecord recordFor(const ClipItem& clip, const std::optional<QByteArray>& systemFields, Database& store,
                      const CloudZoneId& zone);
CloudRecord recordFor(const Pinboard& pinboard, const std::optional<QByteArray>& systemFields, const CloudZoneId& zone);

// A safe name of a regular file (not a symbolic link) in the blobs folder.
bool hasRegularBlob(const QString& name, const QString& blobsFolder);

CloudTimestamp timestamp(Date date);
Date date(CloudTimestamp timestamp);
} // namespace SyncRecords
