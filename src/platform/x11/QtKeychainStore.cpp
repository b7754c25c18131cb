/*
 * Runs QtKeychain jobs on a private thread and makes each call look synchronous to its caller.
 * Reading, writing and deleting differ in the job they build and in what they take from it; the
 * rest is shared in run. That queues the job to an object living on the keychain thread and waits
 * on a semaphore until the job's finished handler has filled in the answer, or time runs out. The
 * thread starts with the first call and stops in the destructor.
 */
#include "platform/x11/QtKeychainStore.h"

#include <QSemaphore>
#include <qt6keychain/keychain.h>

namespace {
// The answer is written before `done` is released and read after it is acquired, so the semaphore
// is all the locking it needs.
struct Pending {
    QSemaphore done;
    KeychainStore::Answer answer;
};
} // namespace

QtKeychainStore::QtKeychainStore(QString service, bool headless, int timeoutMs)
    : KeychainStore(std::move(service), headless), timeoutMs(timeoutMs) {
    thread.setObjectName(QStringLiteral("keychain"));
}

QtKeychainStore::~QtKeychainStore() {
    // Destroying a running QThread aborts the program, so its event loop is told to end and then
    // waited for. A store that was never asked for anything has no thread to stop.
    if (thread.isRunning()) {
        thread.quit();
        thread.wait();
    }
}

// The lock lets several threads make the first call at once and still create one context and start
// the thread once. The context has no parent, as moveToThread requires, and is deleted when the
// thread finishes.
QObject* QtKeychainStore::keychainThreadContext() {
    std::lock_guard guard(startLock);
    if (!context) {
        context = new QObject;
        context->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    return context;
}

// Must not be called on the keychain thread: the wait would block the event loop that has to
// deliver the answer. `make` and `collect` run on that thread after being queued, so they must own
// what they capture, not refer to the caller's locals.
KeychainStore::Answer QtKeychainStore::run(std::function<QKeychain::Job*()> make,
                                           std::function<void(QKeychain::Job&, Answer&)> collect) {
    // Shared with the keychain thread, which may still answer after this call gave up waiting.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        keychainThreadContext(),
        [pending, make = std::move(make), collect = std::move(collect)] {
            QKeychain::Job* job = make();
            // Deletion is taken over from QtKeychain; the handler below schedules it with
            // deleteLater once the result has been read.
            job->setAutoDelete(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [pending, collect](QKeychain::Job* finished) {
                Answer& answer = pending->answer;
                switch (finished->error()) {
                case QKeychain::NoError:
                    answer.status = Answer::Status::ok;
                    collect(*finished, answer);
                    break;
                // A missing entry has its own status, so callers can tell it from a keychain that
                // failed.
                case QKeychain::EntryNotFound:
                    answer.status = Answer::Status::notFound;
                    break;
                default:
                    answer.status = Answer::Status::failed;
                    answer.code = int(finished->error());
                    answer.reason = finished->errorString();
                    break;
                }
                finished->deleteLater();
                pending->done.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // After a timeout the shared answer is not read, because the job may be writing it at that
    // moment; a separate one is returned. The job is not cancelled, so a write reported as failed
    // here may still take effect later.
    if (!pending->done.tryAcquire(1, timeoutMs)) {
        Answer late;
        late.status = Answer::Status::failed;
        late.code = timedOutCode;
        late.reason = QStringLiteral("no answer from the keychain");
        return late;
    }
    return pending->answer;
}

// The service name is copied before queuing, so the lambda does not reach back into the store from
// the other thread.
KeychainStore::Answer QtKeychainStore::readItem(const QString& account) {
    const QString itemService = service();
    return run(
        [itemService, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(itemService);
            job->setKey(account);
            return job;
        },
        [](QKeychain::Job& job, Answer& answer) { answer.data = static_cast<QKeychain::ReadPasswordJob&>(job).binaryData(); });
}

// Success carries no data, so `collect` is empty. Bytes that were not valid UTF-8 would be changed
// by the conversion to text.
KeychainStore::Answer QtKeychainStore::writeItem(const QString& account, const QByteArray& value) {
    const QString itemService = service();
    return run(
        [itemService, account, value]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(itemService);
            job->setKey(account);
            // Stored as text so other keychain tools show it readably; the bytes are already UTF-8.
            job->setTextData(QString::fromUtf8(value));
            return job;
        },
        [](QKeychain::Job&, Answer&) {});
}

KeychainStore::Answer QtKeychainStore::deleteItem(const QString& account) {
    const QString itemService = service();
    return run(
        [itemService, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::DeletePasswordJob(itemService);
            job->setKey(account);
            return job;
        },
        [](QKeychain::Job&, Answer&) {});
}
