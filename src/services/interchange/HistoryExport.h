#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class Database;

// The history as one JSON document for other programs: every pinboard and clip with its stored fields. The
// document names blob files but does not carry them, and nothing here reads it back.
namespace HistoryExport {

// A stored clip without its full character count and truncation flag.
struct ClipRow {
    qint64 id = 0;
    QString kind;
    QString text;
    std::optional<QString> blobPath;
    std::optional<QString> sourceBundleID;
    std::optional<QString> sourceAppName;
    Date createdAt;
    std::optional<qint64> pinboardID;
    QString fingerprint;
    std::optional<QString> meta;
    std::optional<QString> title;
    QString uuid;
    std::optional<int> pinOrder;
    bool operator==(const ClipRow&) const = default;
};

struct Document {
    static constexpr int currentFormatVersion = 1;
    int formatVersion = currentFormatVersion;
    Date exportedAt;
    QString appVersion;
    QList<Pinboard> pinboards;
    QList<ClipRow> clips;
    bool operator==(const Document&) const = default;
};

// Clips whose id is in `concealedIDs` are left out; pinboards never are. Pure.
Document document(const QList<ClipItem>& clips, const QList<Pinboard>& pinboards, const QString& appVersion,
                  const QSet<qint64>& concealedIDs, Date exportedAt);

// "sorvanta-history-yyyyMMdd-HHmm.json" in the local time zone, always with ASCII digits.
QString defaultFileName(Date now);

// Pretty-printed with sorted keys; dates as ISO 8601 in UTC with whole seconds; absent members have no key.
QByteArray encode(const Document& document);

// What the settings' export command does: every clip but the concealed ones (oldest first) and every
// pinboard, written atomically to `path`. Throws std::runtime_error with the reason when the file cannot be
// written. Reads the store: keep it off the main thread.
void write(Database& database, const QString& path, const QString& appVersion, Date now);

} // namespace HistoryExport
