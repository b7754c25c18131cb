#include "services/sync/SyncBatchChunker.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const CloudZoneId zone{"SorvantaZone"};

CloudRecord clipRecord(const QString& name, const QString& text = "abc") {
    CloudRecord r("Clip", CloudRecordId{name, zone});
    r.set("text", text);
    return r;
}

// Sparse files: their size is what counts, not their blocks.
QString fileOfSize(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
}

CloudRecord withAsset(const QString& name, const QString& path) {
    CloudRecord r = clipRecord(name);
    r.set("blob", CloudAsset{path, {}, {}});
    return r;
}

std::vector<size_t> sizes(const std::vector<std::vector<CloudRecord>>& chunks) {
    std::vector<size_t> out;
    for (const auto& c : chunks)
        out.push_back(c.size());
    return out;
}

TEST(SyncBatchChunker, MeasuresInlineAndAssetBytes) {
    const QString uuid = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";
    CloudRecord r = clipRecord(uuid);
    // A fixed 512, then the type "Clip" (4), the 36 characters of the name, the key "text" (4) and
    // its value "abc" (3), 559 in all.
    EXPECT_EQ(SyncBatchChunker::inlineBytes(r), 512 + 4 + 36 + 4 + 3);

    r.set("position", qint64(3));
    r.set("createdAt", CloudTimestamp{1});
    QTemporaryDir dir;
    r.set("blob", CloudAsset{fileOfSize(dir, "a.bin", 1000), {}, {}});
    r.set("files", QList<CloudAsset>{CloudAsset{fileOfSize(dir, "b.bin", 10), {}, {}}, CloudAsset{}});
    r.set("tags", QStringList{"ab", "é"});
    // Numbers and timestamps cost 8 bytes on top of their key. Asset fields add just their key
    // here, 4 for "blob" and 5 for "files", as their content is counted by assetBytes. Text is
    // measured in UTF-8, so "é" costs 2 like "ab".
    EXPECT_EQ(SyncBatchChunker::inlineBytes(r), 559 + (8 + 8) + (9 + 8) + 4 + 5 + (4 + 2 + 2));
    EXPECT_EQ(SyncBatchChunker::assetBytes(r), 1010);

    // A file that is gone counts as 0 bytes instead of failing the measurement, which leaves the
    // 10 of b.bin.
    QFile::remove(dir.filePath("a.bin"));
    EXPECT_EQ(SyncBatchChunker::assetBytes(r), 10);
}

TEST(SyncBatchChunker, CutsWithinEveryLimit) {
    constexpr qint64 MiB = 1024 * 1024;
    QTemporaryDir dir;
    std::vector<CloudRecord> many;
    for (int i = 0; i < 120; ++i)
        many.push_back(clipRecord(QString::number(i), QString(300, 'x')));
    // With a one-letter name such a record measures 512 + 4 + 1 + 4 + 3 = 524 inline bytes, the
    // unit of the last case below.
    const auto small = [&](const QString& n) { return clipRecord(n); };

    struct Case {
        const char* what;
        std::vector<CloudRecord> records;
        int maxCount;
        qint64 maxInline;
        std::vector<size_t> expected;
    };
    // A chunk may reach a limit but not pass it: 10 + 10 MiB fill the 20 and stay together, 15 +
    // 10 are cut. A record over the limit by itself still gets a chunk of its own. A count of 0 is
    // treated as 1, since no chunk could hold a record otherwise.
    const std::vector<Case> cases = {
        {"empty", {}, 50, 1'500'000, {}},
        {"count limit", many, 50, 1'500'000, {50, 50, 20}},
        {"count below one", {small("a"), small("b"), small("c")}, 0, 1'500'000, {1, 1, 1}},
        {"15 then 10 MiB",
         {withAsset("a", fileOfSize(dir, "15", 15 * MiB)), withAsset("b", fileOfSize(dir, "10", 10 * MiB))},
         50,
         1'500'000,
         {1, 1}},
        {"two of 10 MiB fill the limit exactly",
         {withAsset("a", fileOfSize(dir, "10a", 10 * MiB)), withAsset("b", fileOfSize(dir, "10b", 10 * MiB))},
         50,
         1'500'000,
         {2}},
        {"a large record stands alone",
         {small("a"), withAsset("b", fileOfSize(dir, "30", 30 * MiB)), small("c")},
         50,
         1'500'000,
         {1, 1, 1}},
        {"inline sums reaching the limit stay", {small("a"), small("b"), small("c")}, 50, 2 * 524, {2, 1}},
    };
    for (const auto& c : cases) {
        const auto chunks = SyncBatchChunker::chunk(c.records, c.maxCount, 20 * MiB, c.maxInline);
        EXPECT_EQ(sizes(chunks), c.expected) << c.what;
        // Flattening the chunks must give back the input, so nothing is lost, repeated or
        // reordered by the cutting.
        std::vector<QString> order;
        for (const auto& chunk : chunks)
            for (const auto& r : chunk)
                order.push_back(r.recordName());
        std::vector<QString> given;
        for (const auto& r : c.records)
            given.push_back(r.recordName());
        EXPECT_EQ(order, given) << c.what;
    }
}

// Sends lists of letters; the server refuses any request longer than `accepted`.
struct Halving {
    size_t accepted;
    std::vector<std::vector<int>> sent;
    std::vector<int> run(const std::vector<int>& items) {
        return executeChunkedWithLimitSplit<int, std::vector<int>>(
            items,
            [](std::vector<int> a, std::vector<int> b) {
                a.insert(a.end(), b.begin(), b.end());
                return a;
            },
            [](const int& item, const CloudError& e) {
                EXPECT_EQ(e.code, CloudError::limitExceeded);
                return std::vector<int>{-item};
            },
            [this](const std::vector<int>& part) {
                // Recorded before the refusal, so the list shows refused requests too.
                sent.push_back(part);
                if (part.empty() || part.size() > accepted)
                    throw CloudError(CloudError::limitExceeded);
                return part;
            },
            [] {});
    }
};

TEST(SyncBatchChunker, HalvesRefusedRequestsDownToSingleItems) {
    // The left half gets the smaller share of an odd count: 5 becomes 2 and 3, and the refused 3
    // becomes 1 and 2. Results are joined left before right, which keeps the input order.
    Halving five{2, {}};
    EXPECT_EQ(five.run({1, 2, 3, 4, 5}), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(five.sent, (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}, {1, 2}, {3, 4, 5}, {3}, {4, 5}}));

    Halving none{0, {}};
    // With nothing accepted, even single items are refused and go to the fallback, which marks
    // them by negating. An empty list has no item to hand to it, so the error is thrown.
    EXPECT_EQ(none.run({7}), (std::vector<int>{-7}));
    EXPECT_EQ(none.run({1, 2, 3}), (std::vector<int>{-1, -2, -3}));
    EXPECT_THROW(none.run({}), CloudError);

    // Other errors pass through untouched, and cancellation stops before anything is sent.
    std::vector<int> sent;
    EXPECT_THROW((executeChunkedWithLimitSplit<int, int>(
                     {1, 2}, [](int a, int b) { return a + b; }, [](const int&, const CloudError&) { return 0; },
                     [](const std::vector<int>&) -> int { throw CloudError(CloudError::networkFailure); }, [] {})),
                 CloudError);
    EXPECT_THROW((executeChunkedWithLimitSplit<int, int>(
                     {1, 2}, [](int a, int b) { return a + b; }, [](const int&, const CloudError&) { return 0; },
                     [&](const std::vector<int>& p) {
                         sent.insert(sent.end(), p.begin(), p.end());
                         return 0;
                     },
                     [] { throw SyncCancelled(); })),
                 SyncCancelled);
    EXPECT_TRUE(sent.empty());
}

TEST(SyncCloudErrorPolicy, TellsTransientFromZoneDeletedAndOthers) {
    for (int code : {3, 4, 6, 7, 23})
        EXPECT_TRUE(SyncCloudErrorPolicy::isTransientFatal(std::make_exception_ptr(CloudError(code)))) << code;
    for (int code : {26, 28, 14, 27, 2, 11})
        EXPECT_FALSE(SyncCloudErrorPolicy::isTransientFatal(std::make_exception_ptr(CloudError(code)))) << code;
    // Exceptions that are not cloud errors are not transient. A null pointer needs its own check,
    // because rethrowing one is undefined behaviour.
    EXPECT_FALSE(SyncCloudErrorPolicy::isTransientFatal(std::make_exception_ptr(std::runtime_error("disk"))));
    EXPECT_FALSE(SyncCloudErrorPolicy::isTransientFatal(std::exception_ptr()));
}

} // namespace
