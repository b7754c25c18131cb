/*
 * Runs one connection test or database set-up on the calling thread and turns its end into a
 * TestOutcome. run() checks the certificate files, installs the schema over a direct connection if
 * asked, then has a PgCloudService with the same login report its account status. Meanwhile stop()
 * and timeOut() may come from other threads: they raise flags, trigger the interrupt given to the
 * direct connections and cancel the service that run() has published. The flags are never lowered,
 * so a stopped probe stays stopped.
 */
#include "model/settings/SyncConnectionProbe.h"

#include "core/L10n.h"
#include "services/sync/CloudError.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/PgErrorMap.h"
#include "services/sync/PgSchema.h"
#include "services/sync/PgSession.h"
#include "services/sync/SyncPasswordStore.h"
#include "services/sync/SyncServerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <mutex>

namespace {

// The password typed in the dialog, for a test before it is stored. Nothing is ever written to it.
class GivenPassword : public SyncPasswordStore {
public:
    explicit GivenPassword(QString text) : text(std::move(text)) {}
    Lookup password(const SyncServerSettings&, QString& out) override {
        out = text;
        // An empty typed password counts as absent, not unavailable, so the connection is still
        // tried with an empty secret instead of being refused as an unreadable keychain.
        return text.isEmpty() ? Lookup::absent : Lookup::found;
    }
    bool setPassword(const SyncServerSettings&, const QString&) override { return false; }
    bool removePassword(const SyncServerSettings&) override { return false; }

private:
    QString text;
};

using Outcome = SyncServerSource::TestOutcome;
Outcome outcome(Outcome::Result result, const QString& message) {
    Outcome o;
    o.result = result;
    o.message = message;
    return o;
}

} // namespace

// Shared by the worker inside run() and the threads that stop it. The lock guards only `service`;
// the two flags are atomic and read without it.
struct SyncConnectionProbe::State {
    std::mutex lock;
    // Null until run() publishes it and again once run() releases it; stop() then has no service
    // to cancel.
    std::shared_ptr<PgCloudService> service;
    PgInterrupt interrupt;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> timedOut{false};
};

SyncConnectionProbe::SyncConnectionProbe() : state(std::make_unique<State>()) {}

// Defined here, where State is complete, because unique_ptr needs the whole type to delete it.
SyncConnectionProbe::~SyncConnectionProbe() = default;

void SyncConnectionProbe::stop() {
    // Raised before the lock is taken. run() publishes the service under the lock and reads this
    // flag afterwards, so either stop() finds the service or run() finds the flag; the other order
    // could let a stop slip between the two.
    state->cancelled = true;
    state->interrupt.trigger();
    std::lock_guard guard(state->lock);
    if (state->service)
        state->service->cancel();
}

void SyncConnectionProbe::timeOut() {
    // Set ahead of stop(), so that a run() that sees `cancelled` already finds the reason and
    // reports a slow server, not a cancelled test.
    state->timedOut = true;
    stop();
}

SyncServerSource::TestOutcome SyncConnectionProbe::run(const SyncServerSettings& server,
                                                       std::shared_ptr<SyncPasswordStore> passwords,
                                                       const std::optional<QString>& password, bool install,
                                                       const Limits& limits) {
    using R = Outcome::Result;
    State& job = *state;
    // timeOut() raises both flags, so `timedOut` is asked first. With limitMs 30000 the message
    // says 30 s.
    const auto stopped = [&] {
        return job.timedOut ? outcome(R::failed, L10n::t("The server did not answer within %1 s.")
                                                     .arg(limits.limitMs / 1000))
                            : outcome(R::cancelled, QString());
    };
    // libpq leaves out a client certificate whose file is missing without a word, and the server then only
    // says that it wants one: name the file instead.
    if (!server.unencryptedAllowed()) {
        // An empty path means that no certificate was chosen and passes; only a named file that
        // cannot be read ends the test.
        if (!server.clientCert.isEmpty() && !QFileInfo(server.clientCert).isReadable())
            return outcome(R::failed, L10n::t("The client certificate %1 cannot be read.").arg(server.clientCert));
        if (!server.clientKey.isEmpty() && !QFileInfo(server.clientKey).isReadable())
            return outcome(R::failed, L10n::t("The client key %1 cannot be read.").arg(server.clientKey));
    }
    // A typed password replaces the store for the whole run, even when it is empty.
    const std::shared_ptr<SyncPasswordStore> store =
        password ? std::make_shared<GivenPassword>(*password) : std::move(passwords);
    // A connection of our own, to look at the database itself rather than through the sync functions.
    const auto openDirect = [&]() -> std::unique_ptr<PgConnection> {
        QString secret;
        // Only an unreadable keychain stops here, with null. An absent password goes on with an
        // empty secret, since a server may accept the login without one.
        if (store->password(server, secret) == SyncPasswordStore::Lookup::unavailable)
            return nullptr;
        // Whole seconds: 10000 ms gives 10, while 500 ms would divide to 0 and is raised to 1,
        // because libpq takes a connect timeout of zero as no limit.
        auto keywords = server.connectionKeywords(secret, std::max(1, limits.connectTimeoutMs / 1000));
        secret.fill(QLatin1Char('\0'));
        return PgConnection::open(keywords, job.interrupt, limits.connectTimeoutMs);
    };

    if (install) {
        try {
            // Lives only in this block, so the set-up connection is gone before the service below
            // is made.
            const std::unique_ptr<PgConnection> owner = openDirect();
            if (!owner)
                return outcome(R::failed, L10n::t("The keychain could not be read, so no password was sent."));
            if (!PgSchema::ownerMayInstall(*owner))
                return outcome(R::failed, L10n::t("Only a login that owns the database can set it up, and only "
                                                  "while it has no sync tables."));
            PgSchema::installForOwner(*owner);
        } catch (const PgError& e) {
            // An interrupted connection can surface as an ordinary PgError, so the flag is asked
            // before the error is worded as the server's.
            if (job.cancelled)
                return stopped();
            return outcome(R::failed, PgErrorMap::toCloudError(e).description);
        } catch (const std::exception& e) {
            return outcome(R::failed, QString::fromUtf8(e.what()));
        }
    }

    PgCloudService::Options serviceOptions;
    serviceOptions.stagingFolder = limits.stagingFolder.isEmpty() ? QDir::tempPath() : limits.stagingFolder;
    serviceOptions.connectTimeoutMs = limits.connectTimeoutMs;
    serviceOptions.statementTimeoutMs = limits.limitMs;
    // The service is given a fixed copy of the form's settings, so it tests what was typed and not
    // what is stored.
    auto service = std::make_shared<PgCloudService>([server] { return server; }, store, serviceOptions);
    {
        std::lock_guard guard(job.lock);
        job.service = service;
    }
    // Withdraws the service from stop(); the local pointer keeps it alive until run() returns.
    const auto release = [&] {
        std::lock_guard guard(job.lock);
        job.service.reset();
    };
    // Catches a stop that came before the service was published, when there was nothing to cancel.
    if (job.cancelled) {
        release();
        return stopped();
    }
    Outcome result;
    try {
        switch (service->accountStatus()) {
        case AccountStatus::available:
            // The name itself is not used. The call is made because a CloudError from it leads to
            // the catch below, so `connected` is reported only after it succeeded.
            service->userRecordName();
            result = outcome(R::connected,
                             L10n::t("Connected: this computer syncs as %1 on this server.").arg(server.user));
            break;
        case AccountStatus::noAccount:
            result = outcome(R::failed, L10n::t("The server asks for a password."));
            break;
        case AccountStatus::temporarilyUnavailable:
            result = outcome(R::failed, L10n::t("The keychain could not be read, so no password was sent."));
            break;
        default:
            result = outcome(R::failed, L10n::t("The server did not accept this login."));
            break;
        }
    } catch (const CloudError& e) {
        // Either sign is enough: a call ended by stop() may carry another error code, and the flag
        // then tells.
        if (e.code == CloudError::operationCancelled || job.cancelled) {
            release();
            return stopped();
        }
        result = outcome(R::failed, e.description);
        // A plain test looks a second time, to learn whether this login could set up the database.
        // The failure above stands if the keychain is unreadable or the login may not install.
        // After an install the offer would be pointless, so it is skipped.
        if (e.code == CloudError::badContainer && !install) {
            try {
                const std::unique_ptr<PgConnection> direct = openDirect();
                if (direct && PgSchema::ownerMayInstall(*direct))
                    result = outcome(R::needsSetUp, L10n::t("The database has no sync tables yet. Set Up Database "
                                                            "makes them, owned by %1.")
                                                        .arg(server.user));
            } catch (const PgError&) {
                // The test's own message says more than this second look could.
            }
        }
    }
    release();
    return result;
}
