#pragma once

// The engine's run state and its step helpers, shared by the files that make up a run.

#include "services/sync/SyncEngine.h"
#include "core/Futures.h"

#include "core/store/Database.h"
#include "services/sync/CloudError.h"
#include "services/sync/CloudRecord.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QThread>
#include <exception>

class SyncPageBuffer;

// Thrown at a step whose run is no longer the current one; the failure path drops it.
class SyncRunSuperseded : public std::exception {
public:
    const char* what() const noexcept override { return "Sync run superseded"; }
};

struct SyncEngine::Push {
    struct Prepared {
        Database::PendingSyncRecord pending;
        CloudRecord record;
    };
    struct Conflict {
        Database::PendingSyncRecord pending;
        CloudRecord sent;
        CloudError error;
    };
    CloudZoneId zone;
    // Shared with each batch's preparation rather than copied into it.
    std::shared_ptr<const std::vector<Database::PendingSyncRecord>> saves;
    QSet<qint64> concealed;
    size_t index = 0;
    std::vector<Prepared> batch; // what the last save call carried, in its order
    std::vector<Conflict> conflicts;
    std::function<void()> done;
};

struct SyncEngine::Fetch {
    CloudZoneId zone;
    bool changedStore = false;
    bool tokenReset = false;
    QSet<QString> skippedThisCall; // poison records already passed over in this call
    std::shared_ptr<SyncPageBuffer> buffer;
    std::function<void()> done;
};

struct SyncEngine::Run {
    QUuid token;
    QString environment;
    std::optional<QString> approvedScope;
    std::optional<QString> scope; // known once the account was asked
    bool cancelled = false;
    QStringList failedNames; // records that could not be uploaded this time
    std::shared_ptr<Push> push;
    std::shared_ptr<Fetch> fetch;
};

namespace SyncEngineText {
// The error's text for the person (a cloud error's own description when it has one).
QString describe(const std::exception_ptr& error);
// The error's text for the logs.
QString logText(const std::exception_ptr& error);
const CloudError* cloudError(const std::exception_ptr& error, CloudError& holder);
} // namespace SyncEngineText

template <typename T>
void SyncEngine::awaitCall(const RunPtr& run, QFuture<T> call, std::function<void(T)> next,
                           std::function<void(Failure)> onError) {
    Futures::then(call, this, [this, run, next = std::move(next), onError = std::move(onError)](QFuture<T> done) {
        const auto fail = [&](Failure error) {
            if (onError)
                onError(error);
            else
                runFailed(run, error);
        };
        T value;
        try {
            value = done.result();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (!guard(run)) {
            fail(std::make_exception_ptr(SyncRunSuperseded()));
            return;
        }
        next(std::move(value));
    });
}

template <typename T>
void SyncEngine::offMain(const RunPtr& run, std::function<T()> body, std::function<void(T)> next,
                         std::function<void(Failure)> onError) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, body = std::move(body)] {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread());
        try {
            promise->addResult(body());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    awaitCall<T>(run, future, std::move(next), std::move(onError));
}
