#include "core/Futures.h"

#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

class FuturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeTestApplication("futures_tests"); }
};

// Work that ends on the pool while continuations are being attached, directly and through a relay: each runs
// once, with its own result, in the context's thread.
TEST_F(FuturesTest, AContinuationRacingTheWorksEndRunsExactlyOnce) {
    QObject context;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    constexpr int rounds = 3000;
    std::vector<int> runs(rounds, 0);
    std::vector<QFuture<int>> outs;
    for (int i = 0; i < rounds; ++i) {
        QFuture<int> work = QtConcurrent::run(&pool, [i] { return i; });
        if (i % 2)
            work = Futures::relay(work).then(&context, [](int v) { return v; });
        outs.push_back(Futures::then(work, &context, [&runs, i](int v) {
            ++runs[i];
            return v * 2;
        }));
    }
    ASSERT_TRUE(waitUntil([&] { return outs.back().isFinished() && pool.activeThreadCount() == 0; }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& out : outs)
            if (!out.isFinished())
                return false;
        return true;
    }));
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(runs[i], 1) << "round " << i;
        EXPECT_EQ(outs[i].result(), i * 2);
    }
}

TEST_F(FuturesTest, FailuresCancellationsAndAGoneContextCarryOverAsQFutureThenDoes) {
    // A failure of the work skips a continuation that takes the result and reaches the returned future.
    QObject context;
    bool ran = false;
    QFuture<int> failing = QtConcurrent::run([]() -> int { throw std::runtime_error("no"); });
    QFuture<int> out = Futures::then(failing, &context, [&](int) {
        ran = true;
        return 1;
    });
    ASSERT_TRUE(waitUntil([&] { return out.isFinished(); }));
    EXPECT_FALSE(ran);
    EXPECT_ANY_THROW(out.waitForFinished());

    // One that takes the future sees the failure itself.
    bool sawFailure = false;
    QFuture<void> seen = Futures::then(QtConcurrent::run([] { throw std::runtime_error("no"); }), &context,
                                       [&](QFuture<void> done) {
                                           try {
                                               done.waitForFinished();
                                           } catch (...) {
                                               sawFailure = true;
                                           }
                                       });
    ASSERT_TRUE(waitUntil([&] { return seen.isFinished(); }));
    EXPECT_TRUE(sawFailure);

    // A cancelled future skips the continuation and cancels the returned one.
    QPromise<int> promise;
    promise.start();
    QFuture<int> cancelledOut = Futures::then(promise.future(), &context, [&](int) {
        ran = true;
        return 1;
    });
    promise.future().cancel();
    promise.finish();
    ASSERT_TRUE(waitUntil([&] { return cancelledOut.isFinished(); }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cancelledOut.isCanceled());

    // The context gone first: the continuation never runs and the returned future ends cancelled.
    QPromise<int> late;
    late.start();
    auto* gone = new QObject;
    QFuture<int> orphan = Futures::then(late.future(), gone, [&](int) {
        ran = true;
        return 1;
    });
    delete gone;
    late.addResult(7);
    late.finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(orphan.isCanceled());
}

} // namespace
