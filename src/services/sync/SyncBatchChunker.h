#pragma once

#include "services/sync/CloudError.h"
#include "services/sync/CloudRecord.h"

#include <functional>
#include <vector>

// Measures records before upload and cuts them into requests the server accepts. The sizes are
// estimates; the halving below covers the difference to the server's own accounting.
namespace SyncBatchChunker {
// Bytes of the files behind the record's asset fields; a missing file counts 0.
qint64 assetBytes(const CloudRecord& record);
// 512 per record, the type and name, and every key with its value's bytes.
qint64 inlineBytes(const CloudRecord& record);
// Every record once, in order; a record over a limit alone gets a chunk of its own.
std::vector<std::vector<CloudRecord>> chunk(const std::vector<CloudRecord>& records, int maxCount, qint64 maxAssetBytes,
                                            qint64 maxInlineBytes);
} // namespace SyncBatchChunker

// Sends `items`; while the server refuses a request as too large, sends its halves one after the
// other, down to single items. A single item still refused gets `singleItemLimitExceeded`'s result.
// `checkCancelled` throws when the caller has given up.
template <typename Item, typename Result>
Result
executeChunkedWithLimitSplit(const std::vector<Item>& items, const std::function<Result(Result, Result)>& combine,
                             const std::function<Result(const Item&, const CloudError&)>& singleItemLimitExceeded,
                             const std::function<Result(const std::vector<Item>&)>& execute,
                             const std::function<void()>& checkCancelled) {
    checkCancelled();
    try {
        return execute(items);
    } catch (const CloudError& error) {
        if (error.code != CloudError::limitExceeded || items.empty())
            throw;
        if (items.size() == 1)
            return singleItemLimitExceeded(items.front(), error);
        const auto half = static_cast<std::ptrdiff_t>(items.size() / 2);
        const std::vector<Item> first(items.begin(), items.begin() + half);
        const std::vector<Item> second(items.begin() + half, items.end());
        Result a = executeChunkedWithLimitSplit(first, combine, singleItemLimitExceeded, execute, checkCancelled);
        Result b = executeChunkedWithLimitSplit(second, combine, singleItemLimitExceeded, execute, checkCancelled);
        return combine(std::move(a), std::move(b));
    }
}
