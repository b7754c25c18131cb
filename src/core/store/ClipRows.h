#pragma once

#include "core/ClipTypes.h"
#include "core/store/SqlStatement.h"

#include <QString>
#include <optional>

// The columns every clip row is written with, in one order, so the three places that insert clip
// rows (capture, pinboard import, peers' records) bind them alike. Each statement lists these first
// as ?1..?10 and numbers its own columns from ?11.
#define CLIP_ROW_COLUMNS                                                                                               \
    "kind, text, blobPath, sourceBundleID, sourceAppName, createdAt, fingerprint, meta, title, uuid"
#define CLIP_ROW_VALUES "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10"

namespace ClipRows {

constexpr int firstOwnParameter = 11;

// Binds ?1..?10 from `clip`; `createdAt` is the stored time text, `fingerprint` and `meta` as written.
inline void bind(SqlStatement& statement, const ClipItem& clip, const QString& createdAt, const QString& fingerprint,
                 const std::optional<QString>& meta) {
    statement.bind(1, ClipKinds::rawValue(clip.kind));
    statement.bind(2, clip.text);
    statement.bind(3, clip.blobPath);
    statement.bind(4, clip.sourceBundleID);
    statement.bind(5, clip.sourceAppName);
    statement.bind(6, createdAt);
    statement.bind(7, fingerprint);
    statement.bind(8, meta);
    statement.bind(9, clip.title);
    statement.bind(10, clip.uuid);
}

} // namespace ClipRows
