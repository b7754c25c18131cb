#pragma once

#include "core/ClipTypes.h"
#include "services/sync/CloudRecord.h"

#include <optional>

// Two decisions of the upload: how big a clip is, and how a save the server refused because its copy
// changed meanwhile is resolved.
namespace SyncPolicy {
// UTF-8 bytes of text, title, meta, source id and name, fingerprint and blob name; the blob file is
// measured separately.
qint64 clipPayloadBytes(const ClipItem& clip);

// Field-wise three-way merge into `server`: a field changed only on the server keeps the server's
// value, any field changed locally takes the local value. The attachment is decided by content, so
// a renamed but equal file keeps the server's. Records of other types come back unchanged.
CloudRecord merge(const CloudRecord& local, CloudRecord server, const std::optional<CloudRecord>& ancestor);

// SHA-256 of the asset's file, streamed; nothing when it cannot be read.
std::optional<QByteArray> assetDigest(const CloudAsset* asset);
} // namespace SyncPolicy
