/*
 * Finds out what kind of file each path names without letting a file system that does not answer
 * block the caller for good. The function look splits the paths into batches and waits for each
 * until a shared deadline, while detail::start runs jobs on a pool and refuses new ones once every
 * thread is taken.
 */
#include "core/FileProbe.h"

#include "core/Diagnostics.h"

#include <QFile>
#include <QThreadPool>
#include <atomic>
#include <sys/stat.h>

namespace FileProbe {
namespace {

QThreadPool& pool() {
    static QThreadPool* p = [] {
        auto* created = new QThreadPool; // never destroyed: a stuck thread must not hold up exit
        created->setMaxThreadCount(maxThreads);
        created->setObjectName(QStringLiteral("file probe"));
        return created;
    }();
    return *p;
}

// Jobs accepted and not yet finished. A job that hangs keeps its place, which is how start notices
// that the pool is full.
std::atomic<int> inFlight{0};

} // namespace

bool detail::start(std::function<void()> job) {
    int busy = inFlight.load();
    // A failed exchange reloads busy, so the limit is tested again against the new count and two
    // callers cannot both take the last place.
    do {
        if (busy >= maxThreads) {
            static std::atomic<bool> said{false};
            if (!said.exchange(true))
                Diagnostics::log(QStringLiteral("File checks: every probe thread is held by a call that does not "
                                                "return (a hung mount?); such paths count as missing"));
            return false;
        }
    } while (!inFlight.compare_exchange_weak(busy, busy + 1));
    pool().start([job = std::move(job)] {
        job();
        --inFlight;
    });
    return true;
}

Kind kindOf(const QString& path) {
    if (path.isEmpty())
        return Kind::missing;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return Kind::missing;
    // For a link the second call replaces st with the target's details, so the kind returned is
    // the target's.
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0)
        return Kind::missing; // a dangling link
    if (S_ISREG(st.st_mode))
        return Kind::regular;
    if (S_ISDIR(st.st_mode))
        return Kind::directory;
    return Kind::other;
}

QList<Kind> look(const QStringList& paths, const QDeadlineTimer& deadline, bool stopAtFirstFound) {
    QList<Kind> kinds(paths.size(), Kind::missing);
    for (qsizetype from = 0; from < paths.size(); from += batchSize) {
        if (deadline.hasExpired())
            break;
        const QStringList batch = paths.mid(from, batchSize);
        // The job owns a copy of its batch, because it may still be running after the wait has
        // ended.
        const auto found = run<QList<Kind>>(
            [batch, stopAtFirstFound] {
                QList<Kind> out;
                out.reserve(batch.size());
                for (const QString& p : batch) {
                    out.append(kindOf(p));
                    if (stopAtFirstFound && out.back() != Kind::missing)
                        break;
                }
                return out;
            },
            deadline);
        if (!found)
            break; // no answer in time: the rest count as missing
        bool hit = false;
        // An answer cut short by stopAtFirstFound has fewer entries than the batch; the remaining
        // paths keep the value missing.
        for (qsizetype i = 0; i < found->size(); ++i) {
            kinds[from + i] = found->at(i);
            hit = hit || found->at(i) != Kind::missing;
        }
        if (stopAtFirstFound && hit)
            break;
    }
    return kinds;
}

} // namespace FileProbe
