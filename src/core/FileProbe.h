#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// File-system calls that may never return (a path on a hung network mount; a FIFO opened for
// reading) run here, on a few threads of their own, and the caller waits only until its deadline.
// A call that is still running then keeps its thread; once every thread is held so, new calls fail at
// once instead of queueing, so stuck calls never hold up the capture of later copies.
namespace FileProbe {

enum class Kind { missing, regular, directory, other };

constexpr int maxThreads = 4;
// Paths looked at per probe call: a long file list is checked in slices, never one thread per path.
constexpr int batchSize = 512;

// Runs `work` on a probe thread; absent when no thread is free or the deadline passes first.
template <typename T> std::optional<T> run(std::function<T()> work, const QDeadlineTimer& deadline);

// What each path is, by lstat (and stat for a symbolic link, so a link to a FIFO is "other"). Paths
// that are not looked at before the deadline count as missing. With `stopAtFirstFound` the walk ends
// at the first path that exists; the paths after it are reported missing.
QList<Kind> look(const QStringList& paths, const QDeadlineTimer& deadline, bool stopAtFirstFound = false);
// Kind of one path, right here: it may block, so capture calls it only through run() or look().
Kind kindOf(const QString& path);

namespace detail {
// Starts `job` on a probe thread; false when every thread is taken.
bool start(std::function<void()> job);
} // namespace detail

template <typename T> std::optional<T> run(std::function<T()> work, const QDeadlineTimer& deadline) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    const bool started = detail::start([state, work = std::move(work)] {
        T v = work();
        std::lock_guard lock(state->m);
        state->value = std::move(v);
        state->cv.notify_all();
    });
    if (!started)
        return std::nullopt;
    std::unique_lock lock(state->m);
    state->cv.wait_for(lock, std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())),
                       [&] { return state->value.has_value(); });
    return state->value;
}

} // namespace FileProbe
