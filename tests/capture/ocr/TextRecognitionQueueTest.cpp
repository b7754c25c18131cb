/*
 * Drives TextRecognitionQueue over a temporary database, mostly with a fake recogniser that can be
 * held, released or made to fail. A test adds image clips, asks for a pass through schedule() or a
 * notification, and runs the event loop until the pass is over; it then checks the stored text,
 * the recogniser's calls and the number of announcements. Recognition happens off the test's
 * thread, so the fake guards its calls with a mutex, while the end of a pass reaches the queue's
 * counters through the event loop. A held fake must be released before the queue goes away, which
 * TearDown sees to.
 */
#include "capture/ocr/TextRecognitionQueue.h"
#include "OcrTestSupport.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/search/SearchParser.h"
#include "core/store/Database.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment(QStringLiteral("/data")));

// A recogniser that answers from a table by file name, records its calls and can be held: each call
// takes one permit while holding is on.
class FakeRecognizer {
public:
    QList<RecognizedLine> operator()(const QString& path) {
        const QString name = path.section(u'/', -1);
        std::unique_lock lock(mutex);
        // Recorded before the wait, so a call count of 1 tells a test that recognition has begun
        // even while the call is held.
        calls << name;
        changed.notify_all();
        // A call made while holding is on blocks here until a permit or release() arrives. The
        // condition is checked again on each wake-up, so the notification sent above for a new
        // call lets nobody through by itself.
        changed.wait(lock, [this] { return !holding || permits > 0; });
        if (holding)
            --permits;
        if (failing.contains(name))
            throw std::runtime_error(failing.value(name).toStdString());
        // The hook and the answer are copied under the lock, but the hook runs after unlocking, so
        // it may take its time or use the fake without a deadlock.
        auto hook = hooks.value(name);
        QList<RecognizedLine> lines = answers.value(name);
        lock.unlock();
        if (hook)
            hook();
        return lines;
    }
    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    // Permits add up, and each lets one held call through: after allow(1) the next call blocks
    // again.
    void allow(int n) {
        std::lock_guard lock(mutex);
        permits += n;
        changed.notify_all();
    }
    // Lets every waiting and later call pass. Unused permits are kept and would count again after
    // another hold().
    void release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    QStringList callList() {
        std::lock_guard lock(mutex);
        return calls;
    }
    int callCount() { return int(callList().size()); }

    std::mutex mutex;
    std::condition_variable changed;
    // Calls read these three tables under the mutex, but tests fill them directly, so fill them
    // while no recognition can be running.
    QHash<QString, QList<RecognizedLine>> answers;
    QHash<QString, QString> failing;
    QHash<QString, std::function<void()>> hooks;

private:
    QStringList calls;
    bool holding = false;
    int permits = 0;
};

class TextRecognitionQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureOcrTestApp();
        db = std::make_unique<Database>(folder.path() + "/store");
        ASSERT_TRUE(db->isReady());
        NotificationCenter::defaultCenter().observe(Notifications::recognizedTextDidChange, &context,
                                                    [this](const QVariant&) { ++announcements; });
    }

    void TearDown() override {
        // Releasing comes first, since a call still held would keep its thread blocked while the
        // queue is being destroyed. The queue refers to the database and must go before it.
        fake->release();
        queue.reset();
    }

    TextRecognitionQueue& makeQueue(TextRecognitionQueue::Recognize recognize = {}) {
        TextRecognitionQueue::Timing timing;
        timing.pauseAfterImageSeconds = 0.005;
        // The lambda shares ownership of the fake, so the fake stays alive as long as a copy of
        // the recogniser does. The pause of 5 ms keeps even the 30-image test short.
        auto f = fake;
        if (!recognize)
            recognize = [f](const QString& path) { return (*f)(path); };
        queue = std::make_unique<TextRecognitionQueue>(*db, defaults, NotificationCenter::defaultCenter(), recognize,
                                                       timing);
        return *queue;
    }

    // An image clip whose blob file exists (unless told otherwise), made `age` seconds ago.
    qint64 addImage(const QString& blobName, double age, bool writeFile = true, const QByteArray& bytes = "png") {
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.text = QString();
        clip.blobPath = blobName;
        clip.fingerprint = Fingerprint::data(blobName.toUtf8());
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // A larger age means an older clip: age 10 is created at 1699999990, before age 0 at
        // 1700000000. Passes take the newest first, so this argument sets the order of
        // recognition.
        clip.createdAt = Date::fromSeconds(1'700'000'000 - age);
        if (writeFile) {
            QFile f(db->blobsPath() + "/" + blobName);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        return db->insertClip(clip, false, false).id;
    }

    // Both conditions are needed. After cancel() the queue reports that it is not running while
    // the cancelled pass may still be finishing its image; only equal counters show that this pass
    // has ended too.
    bool waitUntilIdle(int ms = 20000) {
        return QTest::qWaitFor(
            [&] { return !queue->isRunning() && queue->passesEnded() == queue->passesStarted(); }, ms);
    }

    static QList<RecognizedLine> line(const QString& text) { return {{text, 0.1, 0.2, 0.3, 0.04}}; }

    QTemporaryDir folder;
    std::unique_ptr<Database> db;
    UserDefaults defaults;
    std::shared_ptr<FakeRecognizer> fake = std::make_shared<FakeRecognizer>();
    std::unique_ptr<TextRecognitionQueue> queue;
    QObject context;
    int announcements = 0;
};

} // namespace

TEST_F(TextRecognitionQueueTest, RecognisesEveryImageNewestFirstAndAnnouncesOnce) {
    QStringList newestFirst;
    QList<qint64> ids;
    for (int i = 0; i < 30; ++i) {
        const QString name = QString("img%1.png").arg(i);
        // The ages run from 1000 for img0 down to 971 for img29, so prepending each name builds
        // the order expected of the recogniser.
        ids << addImage(name, 1000 - i); // img29 is the newest
        newestFirst.prepend(name);
        // Odd images get a word and even ones nothing, so the pass meets both kinds in turn.
        if (i % 2)
            fake->answers[name] = line("word " + QString::number(i));
    }
    makeQueue().schedule(0);
    ASSERT_TRUE(waitUntilIdle());
    // Leaves time for a surplus announcement to arrive; without it, a count of one would prove
    // little.
    QTest::qWait(20);

    EXPECT_EQ(fake->callList(), newestFirst);
    EXPECT_EQ(announcements, 1);
    // Images without text are stored as done as well, otherwise each pass would pick them up
    // again.
    EXPECT_TRUE(db->imagesNeedingOCR(50).isEmpty());
    const auto results = db->ocrResults(ids);
    ASSERT_EQ(results.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(results.value(ids[i]).text, i % 2 ? "word " + QString::number(i) : QString()) << i;
}

TEST_F(TextRecognitionQueueTest, StoresTextAndLinesAndMarksImagesWithoutText) {
    const qint64 withText = addImage("text.png", 10);
    const qint64 blank = addImage("blank.png", 20);
    const qint64 failing = addImage("broken.png", 30);
    // The row names a blob that was not written; the recogniser is not called for it at all.
    const qint64 missing = addImage("missing.png", 40, false);
    const QList<RecognizedLine> lines = {{"First line", 0.1, 0.8, 0.5, 0.05}, {"Second", 0.1, 0.7, 0.2, 0.05}};
    fake->answers["text.png"] = lines;
    fake->failing["broken.png"] = "engine exploded";

    makeQueue().schedule(0);
    ASSERT_TRUE(waitUntilIdle());
    QTest::qWait(20);

    const auto stored = db->ocrResult(withText);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->text, "First line\nSecond");
    EXPECT_EQ(RecognizedLine::decode(stored->lines), lines);
    // No text, a recogniser that threw and a missing file all end in the same row: empty text and
    // no lines. One bad image therefore does not stop the pass from storing the others.
    for (qint64 id : {blank, failing, missing}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(db->ocrResult(id), (Database::RecognizedText{"", std::nullopt}));
    }
    EXPECT_FALSE(fake->callList().contains("missing.png"));
    // The log is shared by the whole process, so the message has to be one that no other test here
    // produces.
    int logged = 0;
    for (const QString& l : Diagnostics::shared().recentLines(200))
        logged += l.contains("Text recognition failed: engine exploded");
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(announcements, 1);
}

TEST_F(TextRecognitionQueueTest, APassThatFindsNoTextAnnouncesNothing) {
    addImage("a.png", 1);
    addImage("b.png", 2);
    makeQueue().schedule(0);
    ASSERT_TRUE(waitUntilIdle());
    QTest::qWait(20);
    // Two calls show that the pass did its work, so the silence is due to the lack of text.
    EXPECT_EQ(fake->callCount(), 2);
    EXPECT_EQ(announcements, 0);
}

TEST_F(TextRecognitionQueueTest, OnlyAStoredFalseTurnsRecognitionOff) {
    addImage("a.png", 1);
    TextRecognitionQueue& q = makeQueue();
    defaults.set(Settings::Keys::recognizeImageText, false);
    // The setting is looked at when a pass is requested: the request is dropped, not kept for
    // later.
    q.schedule(0);
    EXPECT_FALSE(q.isRunning());
    EXPECT_FALSE(q.isRunAgainPending());
    EXPECT_EQ(q.passesStarted(), 0u);

    defaults.set(Settings::Keys::recognizeImageText, QString("no")); // not a Boolean: on
    q.schedule(0);
    // The queue counts as running as soon as schedule() returns, before any event is processed.
    EXPECT_TRUE(q.isRunning());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(fake->callCount(), 1);
}

TEST_F(TextRecognitionQueueTest, StartsOnceAndRecognisesACaptureAfterItIsAnnounced) {
    TextRecognitionQueue& q = makeQueue();
    q.start();
    q.start();
    EXPECT_EQ(q.passesStarted(), 1u); // the first pass, still waiting out its delay
    // Cancelling takes back the delayed first pass, so the capture below starts a pass of its own.
    // The count of started passes does not go down.
    q.cancel();
    EXPECT_FALSE(q.isRunning());

    const qint64 id = addImage("captured.png", 0);
    fake->answers["captured.png"] = line("captured words");
    NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, QVariant::fromValue(id));
    EXPECT_EQ(q.passesStarted(), 2u); // one observer pair: one request
    // Had the second start() registered its observers again, the same capture would have made two
    // requests, and the second would be pending here.
    EXPECT_FALSE(q.isRunAgainPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return db->ocrResult(id).has_value(); }, 20000));
    EXPECT_EQ(db->ocrResult(id)->text, "captured words");
}

TEST_F(TextRecognitionQueueTest, RequestsDuringAPassGiveExactlyOneMorePass) {
    addImage("a.png", 1);
    fake->hold();
    TextRecognitionQueue& q = makeQueue();
    q.schedule(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->callCount() == 1; }, 10000));
    // These come before start(), so the queue is not listening yet and they ask for nothing.
    for (int i = 0; i < 5; ++i)
        NotificationCenter::defaultCenter().post(i % 2 ? Notifications::clipboardDidChange
                                                       : Notifications::clipboardDidCapture);
    q.start(); // observers now, plus one more request
    for (int i = 0; i < 5; ++i)
        NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, QVariant::fromValue(qint64(i)));
    // The six requests, one from start() and five from captures, set a single flag and are not
    // counted. The held pass is still the only one started.
    EXPECT_TRUE(q.isRunAgainPending());
    EXPECT_EQ(q.passesStarted(), 1u);
    fake->release();
    // Waiting for two ended passes covers the follow-up as well, which starts only when the first
    // is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return q.passesEnded() == 2; }, 20000));
    EXPECT_FALSE(q.isRunning());
    EXPECT_EQ(q.passesStarted(), 2u);
}

TEST_F(TextRecognitionQueueTest, CancelClearsTheHandleAtOnceAndStopsBeforeTheNextImage) {
    for (int i = 0; i < 4; ++i)
        addImage(QString("c%1.png").arg(i), i);
    fake->hold();
    TextRecognitionQueue& q = makeQueue();
    q.schedule(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->callCount() == 1; }, 10000));
    // This request arrives during a pass and waits as a pending one, so that cancel() has both a
    // pass and a follow-up to clear.
    q.schedule(0);
    EXPECT_TRUE(q.isRunAgainPending());
    q.cancel();
    EXPECT_FALSE(q.isRunning());
    EXPECT_FALSE(q.isRunAgainPending());
    fake->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return q.passesEnded() == 1; }, 20000));
    EXPECT_EQ(fake->callCount(), 1);
    // Three of four are left: the image in hand when cancel() came was still finished and stored,
    // and the others were not begun.
    EXPECT_EQ(db->imagesNeedingOCR(10).size(), 3);
}

// At quit the program waits for the image being recognised: nothing of a pass may run on while the
// program's globals are torn down. Afterwards nothing starts.
TEST_F(TextRecognitionQueueTest, StopWaitsForTheRunningImageAndStartsNothingAfter) {
    for (int i = 0; i < 3; ++i)
        addImage(QString("s%1.png").arg(i), i);
    // The fake's hold is no use here: stop() blocks the test's thread, which could then not
    // release it. A sleep of 300 ms in the first call keeps the image busy instead, and a stop()
    // that returned early would find the flag still false.
    auto started = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    TextRecognitionQueue& q = makeQueue([started, finished](const QString&) {
        if (++*started == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            *finished = true;
        }
        return QList<RecognizedLine>();
    });
    q.schedule(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started->load() == 1; }, 10000));
    q.stop();
    EXPECT_TRUE(finished->load()) << "stop returned while an image was still being recognised";
    EXPECT_EQ(started->load(), 1) << "the pass stopped before the next image";
    q.schedule(0);
    EXPECT_FALSE(q.isRunning()) << "a stopped queue starts no pass";
}

// A pass cancelled while recognising ends after a newer pass has started; its end must not clear the
// newer pass's handle, or the next request would start a second pass beside the running one.
TEST_F(TextRecognitionQueueTest, AnOldPassEndingDoesNotClearTheNewerPass) {
    // Despite the names, old.png is the more recent clip, with age 1 against 2, and is recognised
    // first, by the old pass.
    addImage("old.png", 1);
    addImage("new.png", 2);
    fake->hold();
    TextRecognitionQueue& q = makeQueue();
    q.schedule(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->callCount() == 1; }, 10000));
    q.cancel();
    q.schedule(0); // the newer pass, queued behind the cancelled one
    EXPECT_EQ(q.passesStarted(), 2u);
    // Holding stays on, so the single permit frees the old pass while the newer one blocks at its
    // first image. This keeps the newer pass running at the moment the old pass's end arrives.
    fake->allow(1); // the old pass finishes its image and stops
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->callCount() == 2; }, 10000)); // the newer pass is working
    ASSERT_TRUE(QTest::qWaitFor([&] { return q.passesEnded() == 1; }, 10000));  // the old pass's end is delivered
    EXPECT_TRUE(q.isRunning());
    // With the newer pass's handle intact, this request becomes pending; with the handle cleared,
    // it would start a third pass.
    q.schedule(0);
    EXPECT_EQ(q.passesStarted(), 2u);
    EXPECT_TRUE(q.isRunAgainPending());
    fake->release();
    ASSERT_TRUE(waitUntilIdle());
}

TEST_F(TextRecognitionQueueTest, AnImageReplacedWhileRecognisedGetsItsNewText) {
    const qint64 id = addImage("before.png", 1);
    QFile after(db->blobsPath() + "/after.png");
    ASSERT_TRUE(after.open(QIODevice::WriteOnly));
    after.write("png");
    // Closing writes the bytes out, so the file is complete before a pass can open it.
    after.close();
    fake->answers["before.png"] = line("stale words");
    fake->answers["after.png"] = line("fresh words");
    Database* store = db.get();
    // The hook runs on the recognising thread, after the answer was taken and before it is
    // returned. The row thus points to after.png by the time the old words are to be saved.
    fake->hooks["before.png"] = [store, id] { store->replaceImage(id, "after.png", "fp-after", std::nullopt); };

    TextRecognitionQueue& q = makeQueue();
    q.schedule(0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(db->ocrResult(id).has_value()); // not saved with the old text; the batch saved nothing
    // The row still lacks a result, so a further pass finds it again, now with the new file.
    q.schedule(0);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(db->ocrResult(id).has_value());
    EXPECT_EQ(db->ocrResult(id)->text, "fresh words");
    EXPECT_EQ(fake->callList(), (QStringList{"before.png", "after.png"}));
}

// End to end with the real recogniser: an image's words become searchable.
TEST_F(TextRecognitionQueueTest, SearchFindsAnImageByARecognisedWord) {
    QImage image(900, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(30, 50, 840, 100), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Pelican shipping invoice"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const qint64 id = addImage("scan.png", 1, true, bytes);
    // Ten bytes hold the 8-byte PNG signature and little else, so the image cannot be decoded. It
    // must neither stop the pass nor turn up in the search.
    addImage("other.png", 2, true, bytes.left(10)); // unreadable: recognised as without text

    makeQueue(TextRecognitionQueue::defaultRecognizer()).schedule(0);
    ASSERT_TRUE(waitUntilIdle());

    QList<qint64> found;
    // The lower-case query finds the capitalised word drawn in the image.
    for (const ClipItem& clip : db->fetchClips(std::nullopt, SearchParser::parse("pelican"), 50))
        found << clip.id;
    EXPECT_EQ(found, QList<qint64>{id});
}
