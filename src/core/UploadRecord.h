/*
 * Plain value types for one upload and its state: a new record is pending with zero id and size,
 * and reading a state from text gives an optional, since a text may match none.
 */
#pragma once

#include "core/Date.h"

#include <QString>
#include <optional>

enum class UploadObjectState { pending, uploaded, verified, publicReadFailed, cleanupFailed };

namespace UploadObjectStates {
QString rawValue(UploadObjectState state);
std::optional<UploadObjectState> fromRawValue(const QString& raw);
} // namespace UploadObjectStates

// One image-host upload.
struct UploadRecord {
    qint64 id = 0;
    QString fingerprint;
    QString target;
    QString objectKey;
    QString publicURL;
    qint64 byteSize = 0;
    Date createdAt;
    UploadObjectState state = UploadObjectState::pending;
    bool operator==(const UploadRecord&) const = default;
};
