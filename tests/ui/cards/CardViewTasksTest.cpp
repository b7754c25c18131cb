/*
 * Checks how a card's pictures and rich text are loaded on a thread pool and matched to what the
 * card shows when they arrive. `prepare()` returns what is ready and starts a load for what is
 * not; the held loaders let a test change the card while that load is still running. The repaint
 * signal, the running count and the start counter then show whether a result was used, dropped or
 * found in the cache.
 */
#include "CardTestSupport.h"

#include "support/Wait.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/cards/CardViewTasks.h"

#include <QMutex>
#include <QSemaphore>
#include <map>
#include <memory>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// Loaders that hold every load until the test lets it go, and say which blob they loaded.
struct HeldLoaders {
    // Raised before the wait at the gate, so a test can see that a load is running; atomic because
    // pool threads raise it.
    std::atomic<int> started{0};
    QMutex mutex;
    std::map<QString, std::unique_ptr<QSemaphore>> gates;

    // Loader threads and the test both reach the map, so the lookup is locked and whoever comes
    // first makes the semaphore. The lock ends on return and the caller waits without it;
    // otherwise `release()` could never get in. The reference stays valid, as the semaphore lives
    // on the heap.
    QSemaphore& gate(const QString& blob) {
        QMutexLocker lock(&mutex);
        std::unique_ptr<QSemaphore>& g = gates[blob];
        if (!g)
            g = std::make_unique<QSemaphore>();
        return *g;
    }
    // Lets one load of the blob through. A release that comes before the load is kept by the
    // semaphore.
    void release(const QString& blob) { gate(blob).release(1); }

    CardViewTasks::Loaders loaders() {
        CardViewTasks::Loaders l;
        l.picture = [this](const ClipItem& clip, const QString&, const QString&) {
            ++started;
            gate(clip.blobPath.value_or(QString())).acquire();
            QImage image(4, 4, QImage::Format_RGB32);
            // The blob's name travels with the picture, so the test can tell whose result came
            // back.
            image.setText(QStringLiteral("blob"), clip.blobPath.value_or(QString()));
            return image;
        };
        l.richText = [this](const QString&, const QString& blob, bool) {
            ++started;
            gate(blob).acquire();
            return std::optional<StyledText>(StyledText(blob));
        };
        return l;
    }
};

CardScene sceneIn(const QString& folder, CardRenderCache* cache) {
    CardScene s;
    s.blobsDir = folder + QStringLiteral("/blobs");
    s.thumbsDir = folder + QStringLiteral("/thumbs");
    s.cache = cache;
    return s;
}

} // namespace

TEST(CardViewTasks, AResultForWhatTheCardNoLongerShowsIsDropped) {
    uiTestApplication();
    QTemporaryDir folder;
    QThreadPool pool;
    HeldLoaders held;
    CardRenderCache cache;
    // Declared after the pool, loaders and cache it uses, so it is destroyed before them.
    CardViewTasks tasks(&pool, held.loaders());
    int repaints = 0;
    QObject::connect(&tasks, &CardViewTasks::loaded, [&](qint64) { ++repaints; });
    const CardScene scene = sceneIn(folder.path(), &cache);

    ClipItem image = CardModelFixture::clip(1, ClipKind::image);
    image.blobPath = QStringLiteral("old.png");
    EXPECT_TRUE(tasks.prepare(image, scene).picture.isNull()) << "the placeholder while it loads";
    ASSERT_TRUE(waitUntil([&] { return held.started == 1; }));

    // The image was replaced before the first load finished: that result is not the card's.
    image.blobPath = QStringLiteral("new.png");
    tasks.prepare(image, scene);
    // The first load is still held, so this one runs beside it on a second thread.
    ASSERT_TRUE(waitUntil([&] { return held.started == 2; }));
    held.release(QStringLiteral("old.png"));
    ASSERT_TRUE(waitUntil([&] { return tasks.runningCount() == 1; }));
    EXPECT_TRUE(tasks.prepare(image, scene).picture.isNull());
    EXPECT_EQ(repaints, 0);
    held.release(QStringLiteral("new.png"));
    ASSERT_TRUE(waitUntil([&] { return repaints == 1; }));
    EXPECT_EQ(tasks.prepare(image, scene).picture.text(QStringLiteral("blob")), QStringLiteral("new.png"));
    EXPECT_EQ(held.started, 2) << "a loaded picture is not loaded again";

    // A card that went out of view drops its result too.
    ClipItem other = CardModelFixture::clip(2, ClipKind::file);
    other.blobPath = QStringLiteral("file.png");
    tasks.prepare(other, scene);
    ASSERT_TRUE(waitUntil([&] { return held.started == 3; }));
    tasks.keepOnly({image.id});
    held.release(QStringLiteral("file.png"));
    ASSERT_TRUE(waitUntil([&] { return tasks.runningCount() == 0; }));
    // Still the one repaint for "new.png"; the load for clip 2 ended unseen.
    EXPECT_EQ(repaints, 1);
}

TEST(CardViewTasks, RichTextIsDecodedOffTheMainThreadAndKeptInTheSharedCache) {
    uiTestApplication();
    QTemporaryDir folder;
    QThreadPool pool;
    HeldLoaders held;
    CardRenderCache cache;
    CardViewTasks tasks(&pool, held.loaders());
    CardScene scene = sceneIn(folder.path(), &cache);
    ClipItem rich = CardModelFixture::clip(3, ClipKind::richText);
    rich.blobPath = QStringLiteral("r.rtf");

    EXPECT_FALSE(tasks.prepare(rich, scene).richText) << "plain text until it is ready";
    held.release(QStringLiteral("r.rtf"));
    // The wait may call `prepare()` many times while the load runs; the count of 1 further down
    // shows that none of these calls started another.
    ASSERT_TRUE(waitUntil([&] { return tasks.prepare(rich, scene).richText.has_value(); }));
    EXPECT_EQ(tasks.prepare(rich, scene).richText->text(), QStringLiteral("r.rtf"));

    // A search shows plain text and loads nothing; ending it finds the text at once, without a read.
    scene.searchTerms = {QStringLiteral("x")};
    EXPECT_FALSE(tasks.prepare(rich, scene).richText);
    scene.searchTerms.clear();
    EXPECT_TRUE(tasks.prepare(rich, scene).richText.has_value());
    // Another scheme is another rendering; a fresh card finds the first one in the cache.
    CardViewTasks fresh(&pool, held.loaders());
    EXPECT_TRUE(fresh.prepare(rich, scene).richText.has_value());
    EXPECT_EQ(held.started, 1);
    scene.appearance = Appearance::dark;
    EXPECT_FALSE(fresh.prepare(rich, scene).richText);
    // The first permit was used up by the first load, so the second needs its own.
    held.release(QStringLiteral("r.rtf"));
    // Waits for the load to end as well as start, so that none is running when the locals it uses
    // go.
    ASSERT_TRUE(waitUntil([&] { return held.started == 2 && fresh.runningCount() == 0; }));
}
