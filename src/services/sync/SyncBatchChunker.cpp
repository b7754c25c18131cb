/*
 * Estimates how large a record is, counting files and inline values apart, and packs records
 * greedily into chunks that respect a count and two byte limits. chunk measures a record once and
 * starts a new list when adding it would break a limit, so order is kept and no record is split.
 */
#include "services/sync/SyncBatchChunker.h"

#include <QFileInfo>

namespace SyncBatchChunker {
namespace {
// An asset without a path or without a file adds nothing. The size is read from disk now, so a
// file that changes later makes the estimate stale.
qint64 fileBytes(const CloudAsset& asset) {
    if (asset.path.isEmpty())
        return 0;
    const QFileInfo info(asset.path);
    return info.exists() ? std::max<qint64>(0, info.size()) : 0;
}
} // namespace

qint64 assetBytes(const CloudRecord& record) {
    qint64 total = 0;
    for (const auto& [key, value] : record.fields()) {
        if (const auto* a = std::get_if<CloudAsset>(&value))
            total += fileBytes(*a);
        else if (const auto* list = std::get_if<QList<CloudAsset>>(&value))
            for (const auto& item : *list)
                total += fileBytes(item);
    }
    return total;
}

qint64 inlineBytes(const CloudRecord& record) {
    // A record of type "Item" named "abc" with one integer field "n" counts 512 + 4 + 3 + 1 + 8 =
    // 528.
    qint64 total = 512 + record.recordType().toUtf8().size() + record.recordName().toUtf8().size();
    for (const auto& [key, value] : record.fields()) {
        total += key.toUtf8().size();
        // Sizes are UTF-8 bytes, not characters. Assets fall through to 0 because assetBytes
        // counts their files.
        total += std::visit(
            [](const auto& v) -> qint64 {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    return v.toUtf8().size();
                else if constexpr (std::is_same_v<T, QByteArray>)
                    return v.size();
                else if constexpr (std::is_same_v<T, QStringList>) {
                    qint64 n = 0;
                    for (const auto& s : v)
                        n += s.toUtf8().size();
                    return n;
                } else if constexpr (std::is_same_v<T, QList<QByteArray>>) {
                    qint64 n = 0;
                    for (const auto& b : v)
                        n += b.size();
                    return n;
                } else if constexpr (std::is_same_v<T, CloudTimestamp> || std::is_same_v<T, qint64> ||
                                     std::is_same_v<T, double>)
                    return 8;
                else
                    return 0;
            },
            value);
    }
    return total;
}

std::vector<std::vector<CloudRecord>> chunk(const std::vector<CloudRecord>& records, int maxCount, qint64 maxAssetBytes,
                                            qint64 maxInlineBytes) {
    std::vector<std::vector<CloudRecord>> chunks;
    // Zero or negative limits become 1, which leaves one record per chunk instead of none.
    maxCount = std::max(maxCount, 1);
    maxAssetBytes = std::max<qint64>(maxAssetBytes, 1);
    maxInlineBytes = std::max<qint64>(maxInlineBytes, 1);
    std::vector<CloudRecord> current;
    qint64 assetSum = 0, inlineSum = 0;
    for (const auto& record : records) {
        const qint64 assets = std::max<qint64>(0, assetBytes(record));
        const qint64 inlined = std::max<qint64>(0, inlineBytes(record));
        // The test for an empty list lets an oversized record in alone. With a 20 MB asset limit,
        // records of 12, 7 and 3 MB give 12 + 7 = 19 in one chunk, and the third, which would make
        // 22, opens the next.
        if (!current.empty() && (int(current.size()) >= maxCount || assetSum + assets > maxAssetBytes ||
                                 inlineSum + inlined > maxInlineBytes)) {
            chunks.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is cleared before reuse.
            current.clear();
            assetSum = inlineSum = 0;
        }
        current.push_back(record);
        assetSum += assets;
        inlineSum += inlined;
    }
    if (!current.empty())
        chunks.push_back(std::move(current));
    return chunks;
}
} // namespace SyncBatchChunker
