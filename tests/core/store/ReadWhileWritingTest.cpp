// Reads run on connections of their own: a write in progress neither holds them nor shows them its rows.
#include "StoreTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

// Takes the list by value and sorts that copy, because ids from a set or from the keys of a hash
// have no fixed order. Ids 7 and 3 give "3,7" whichever comes first.
QString idList(QList<qint64> ids) {
    std::sort(ids.begin(), ids.end());
    QStringList out;
    for (qint64 id : ids)
        out.append(QString::number(id));
    return out.join(u',');
}

// Keeps the order of the clips, unlike idList, because the order of the search and panel results
// is part of what is compared.
QString texts(const QList<ClipItem>& clips) {
    QStringList out;
    for (const ClipItem& clip : clips)
        out.append(clip.text);
    return out.join(u',');
}

using ReadWhileWritingTest = StoreTest;

} // namespace

TEST_F(ReadWhileWritingTest, ReadsAnswerFromTheLastCommitWhileAWriteHoldsTheStore) {
    Database& db = store();
    const auto board = db.createPinboard("Board", std::nullopt);
    ASSERT_TRUE(board);
    // The two clips are 100 seconds apart, so newest first has one definite result: the concealed
    // clip comes before the committed one.
    const ClipItem first = textClip("committed walrus", 1'700'000'000);
    const ClipItem second = textClip("concealed walrus", 1'700'000'100);
    const qint64 a = db.insertClip(first, true, false).id;
    // Inserted with false as its second argument and concealed, this clip adds no pending sync
    // record. The two that are expected below come from the board and the first clip.
    const qint64 b = db.insertClip(second, false, true).id;
    // This string is handed to the held write and is also looked up below as a uuid and as a
    // fingerprint. None of those lookups may find anything.
    const QString uncommitted = QStringLiteral("uncommitted walrus");
    SearchQuery walrus;
    walrus.terms = QStringLiteral("walrus");

    // Turning each result into a string lets reads with quite different return types run through
    // one loop, with the name telling which of them failed.
    struct Read {
        const char* name;
        std::function<QString()> run;
        QString expected;
    };
    // The expected values describe the store as it was before the writer starts: two clips, one
    // board, no uploads. The id b + 1 lies just past the last committed clip and must be missing
    // from the result.
    const std::vector<Read> reads = {
        {"one clip", [&] { return db.fetchClip(a)->text; }, "committed walrus"},
        {"clips by id", [&] { return idList(db.fetchClips(QList<qint64>{a, b, b + 1}).keys()); }, idList({a, b})},
        {"clips by uuid", [&] { return QString::number(db.fetchClips(QList<QString>{first.uuid, uncommitted}, false).size()); },
         "1"},
        {"clip by fingerprint", [&] { return QString::number(db.clipByFingerprint(uncommitted).has_value()); }, "0"},
        {"clip exists", [&] { return QString::number(db.clipExists(uncommitted)); }, "0"},
        {"clip count", [&] { return QString::number(db.totalClipCount()); }, "2"},
        {"pinboards", [&] { return db.fetchPinboards().value(0).name; }, "Board"},
        {"concealed clips", [&] { return idList(db.concealedClipIDs().values()); }, QString::number(b)},
        {"concealment", [&] { return QString::number(int(db.clipConcealment(b))); },
         QString::number(int(Database::Concealment::concealed))},
        {"search", [&] { return texts(db.fetchClips(std::nullopt, walrus, 10)); },
         "concealed walrus,committed walrus"},
        {"panel snapshot",
         [&] {
             return texts(db.fetchPanelSnapshot(std::nullopt, SearchQuery{}, std::nullopt, QString("org.example"), 8192)
                              .clips);
         },
         "concealed walrus,committed walrus"},
        {"pending sync records", [&] { return QString::number(db.pendingRecords().size()); }, "2"},
        {"write failure", [&] { return db.lastWriteFailure().value_or("none"); }, "none"},
        {"uploads", [&] { return QString::number(db.allUploads().size()); }, "0"},
        {"recognised texts", [&] { return QString::number(db.ocrResults({a, b}).size()); }, "0"},
    };

    // The two promises form a handshake: "held" tells this thread that the writer is inside its
    // write, and "release" lets the writer go on.
    std::promise<void> held;
    std::promise<void> release;
    std::atomic<bool> heldTooLong{false};
    std::thread writer([&] {
        DatabaseTestAccess::holdWriter(db, uncommitted, [&] {
            held.set_value();
            // Reads that waited for this write would finish only after it: long after they should have.
            if (release.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                heldTooLong = true;
        });
    });
    // Without this wait the reads could run before the write has begun, and would then pass
    // without showing anything.
    held.get_future().wait();
    for (const Read& read : reads)
        EXPECT_EQ(read.run(), read.expected) << read.name;
    // The release has to come before the join. The other way round, join would sit out the
    // writer's full 60 seconds and set heldTooLong.
    release.set_value();
    writer.join();
    EXPECT_FALSE(heldTooLong) << "a read waited for the write";
    EXPECT_EQ(db.totalClipCount(), 2) << "the held write was rolled back";
}

TEST_F(ReadWhileWritingTest, ManyReadersAtOnceEachSeeWholeCommits) {
    Database& db = store();
    const qint64 first = db.insertClip(textClip("first"), false, false).id;
    // Twice as many threads as there may be reader connections, so the readers also have to
    // compete for connections and not only with the writer.
    constexpr int readers = 2 * Database::readerConnectionLimit;
    constexpr int writes = 60;
    std::atomic<bool> writing{true};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            // Kept per thread, because the promise is about one reader: a later read must not go
            // back to an older commit than an earlier one showed.
            int lastCount = 0;
            while (writing) {
                const auto clip = db.fetchClip(first);
                if (!clip || clip->text != "first")
                    ++wrong;
                // Each pair of clips is written in one transaction: a read never sees half of one.
                const int count = db.totalClipCount();
                // The count starts at 1 and each import adds two clips, so whole commits give 1,
                // 3, 5 and so on. An even count would be half an import, and a falling one an
                // older state.
                if (count < lastCount || count % 2 != 1)
                    ++wrong;
                lastCount = count;
            }
        });
    }
    for (int i = 0; i < writes; ++i) {
        const QString text = QString::number(i);
        ASSERT_FALSE(db.importPinboard("p" + text, 0, {textClip(text + "a"), textClip(text + "b")}).uuid.isEmpty());
    }
    // The readers loop until this flag is cleared, so it must be cleared before they are joined.
    writing = false;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // With 60 imports of two clips each this is 1 + 120 = 121.
    EXPECT_EQ(db.totalClipCount(), 1 + 2 * writes);
}
