// The one way views load off the main thread: a result is applied only for the newest load of its slot,
// never after a drop or after the loader went, and a loader with its own pool waits for its work.
#include "UiTestSupport.h"

#include "support/Wait.h"
#include "ui/shared/BackgroundLoader.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>

TEST(BackgroundLoader, OnlyTheNewestLoadOfASlotThatWasNotDroppedIsApplied) {
    uiTestApplication();
    QThreadPool pool;
    pool.setMaxThreadCount(4); // every load held at once
    BackgroundLoader loads(&pool);
    std::map<QString, std::unique_ptr<QSemaphore>> gates;
    QStringList applied;
    int finished = 0;
    QObject::connect(&loads, &BackgroundLoader::finished, [&] { ++finished; });
    const auto start = [&](const QString& slot, const QString& value) {
        auto& gate = gates[value];
        gate = std::make_unique<QSemaphore>();
        QSemaphore* held = gate.get();
        loads.run<QString>(
            slot,
            [held, value] {
                held->acquire();
                return value;
            },
            [&applied](QString v) { applied.append(v); });
    };

    start(QStringLiteral("image"), QStringLiteral("first"));
    start(QStringLiteral("image"), QStringLiteral("second"));
    start(QStringLiteral("text"), QStringLiteral("dropped"));
    start(QStringLiteral("file"), QStringLiteral("kept"));
    loads.drop(QStringLiteral("text"));
    EXPECT_EQ(loads.runningCount(), 4);
    // The superseded load ends last: it still must not win.
    for (const char* value : {"second", "dropped", "kept", "first"})
        gates[QString::fromLatin1(value)]->release();
    ASSERT_TRUE(waitUntil([&] { return loads.runningCount() == 0; }));
    EXPECT_EQ(finished, 4) << "every load reports back, dropped ones too";
    applied.sort();
    EXPECT_EQ(applied, (QStringList{QStringLiteral("kept"), QStringLiteral("second")}));
}

TEST(BackgroundLoader, ALoaderWithItsOwnPoolWaitsForItsWorkAndAppliesNothingAfterItWent) {
    uiTestApplication();
    QSemaphore started;
    std::atomic<bool> done{false};
    bool applied = false;
    {
        BackgroundLoader loads(1);
        loads.run<int>(
            QStringLiteral("slow"),
            [&] {
                started.release();
                // Long enough that a loader which did not wait would be gone before this ends.
                QThread::msleep(200);
                done = true;
                return 1;
            },
            [&](int) { applied = true; });
        started.acquire();
    }
    EXPECT_TRUE(done) << "the work ended before the loader was gone";
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
}
