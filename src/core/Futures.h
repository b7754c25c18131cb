#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// A continuation attached with QFuture::then in the Qt we build on (6.4) runs twice when the future finishes on
// another thread while the continuation is being attached; the second run starts a spent promise and crashes.
// These attach through a QFutureWatcher instead, which hands over a finished future exactly once.
namespace Futures {

namespace Detail {
template <typename T, typename Fn> auto call(Fn& fn, QFuture<T>& done) {
    if constexpr (std::is_invocable_v<Fn&, QFuture<T>>)
        return fn(done);
    else if constexpr (std::is_void_v<T>)
        return fn();
    else
        return fn(done.result());
}
} // namespace Detail

// Runs `fn` in `context`'s thread once `future` has finished, and never once `context` is gone. `fn` takes the
// future itself, its result, or nothing (a void future). Taking the result, `fn` is skipped when the future was
// cancelled or failed, and the returned future carries that on, as QFuture::then does.
template <typename T, typename Fn> auto then(QFuture<T> future, QObject* context, Fn&& fn) {
    using Result = decltype(Detail::call<T>(fn, future));
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> out = promise->future();
    promise->start();
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context ? context : watcher,
                     [watcher, promise, fn = std::forward<Fn>(fn)]() mutable {
                         watcher->deleteLater();
                         QFuture<T> done = watcher->future();
                         try {
                             if constexpr (!std::is_invocable_v<Fn&, QFuture<T>>) {
                                 if (done.isCanceled()) {
                                     done.waitForFinished(); // rethrows a failure of the work
                                     promise->future().cancel();
                                     promise->finish();
                                     return;
                                 }
                             }
                             if constexpr (std::is_void_v<Result>)
                                 Detail::call<T>(fn, done);
                             else
                                 promise->addResult(Detail::call<T>(fn, done));
                         } catch (...) {
                             promise->setException(std::current_exception());
                         }
                         promise->finish();
                     });
    watcher->setFuture(std::move(future));
    return out;
}

// `future` handed over on the main thread: it finishes there, so a continuation that main-thread code attaches
// to it (QFuture::then included) can never race its end. Same result, cancellation or failure.
template <typename T> QFuture<T> relay(QFuture<T> future) {
    QObject* app = QCoreApplication::instance();
    if constexpr (std::is_void_v<T>)
        return then(std::move(future), app, [] {});
    else
        return then(std::move(future), app, [](const T& value) { return value; });
}

} // namespace Futures
