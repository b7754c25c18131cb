/*
 * Loads, saves and tests the sync server login behind a settings dialog, with keychain and network
 * work done on a small thread pool. Each operation queues its callback through `home`, so results
 * arrive on the thread that object belongs to. test and setUp share probe, which keeps the current
 * Job in `running` so that a newer probe, cancel or the time limit can stop it. `lock` guards
 * `running`, and each Job has its own lock for its service pointer.
 */
#include "app/SyncServerWiring.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "services/sync/CloudError.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/PgErrorMap.h"
#include "services/sync/PgSchema.h"
#include "services/sync/PgSession.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncPasswordStore.h"
#include "services/sync/SyncServerSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

namespace {

QString t(const char* english) {
    return L10n::t(QString::fromUtf8(english));
}

// The password typed in the dialog, for a test before it is stored. Nothing is ever written to it.
class GivenPassword : public SyncPasswordStore {
public:
    explicit GivenPassword(QString text) : text(std::move(text)) {}
    // An empty text counts as absent, the same answer as for a login with nothing stored.
    Lookup password(const SyncServerSettings&, QString& out) override {
        out = text;
        return text.isEmpty() ? Lookup::absent : Lookup::found;
    }
    bool setPassword(const SyncServerSettings&, const QString&) override { return false; }
    bool removePassword(const SyncServerSettings&) override { return false; }

private:
    QString text;
};

// Compares only the four fields that name a login. A change of TLS mode or certificates alone
// therefore leaves the logins equal, and save does not remove the password it has just kept.
bool sameLogin(const SyncServerSettings& a, const SyncServerSettings& b) {
    return a.host == b.host && a.port == b.port && a.database == b.database && a.user == b.user;
}

using Outcome = SyncServerSource::TestOutcome;
Outcome outcome(Outcome::Result result, const QString& message) {
    Outcome o;
    o.result = result;
    o.message = message;
    return o;
}

} // namespace

// State of one probe, shared by its worker, the timer and cancel. The service exists only for part
// of the probe, so its pointer is read and written under the lock; the two flags are atomic and
// need none.
struct SyncServerDialogSource::Job {
    std::mutex lock;
    std::shared_ptr<PgCloudService> service;
    PgInterrupt interrupt;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> timedOut{false};

    // The flag is set before the lock is taken. If the worker has not published its service yet,
    // there is nothing to cancel here, but the worker checks the flag right after publishing and
    // gives up. The interrupt covers the direct connections, which are opened with it and not
    // through the service.
    void stop() {
        cancelled = true;
        interrupt.trigger();
        std::lock_guard guard(lock);
        if (service)
            service->cancel();
    }
};

SyncServerDialogSource::SyncServerDialogSource(UserDefaults& defaults, std::shared_ptr<SyncPasswordStore> passwords,
                                               NotificationCenter& notifications, std::function<void()> startSync,
                                               Options options)
    : defaults(defaults), passwords(std::move(passwords)), notifications(notifications),
      startSync(std::move(startSync)), options(std::move(options)) {
    // With two threads a new probe can run while the one it replaced is still unwinding; a further
    // job waits its turn.
    workers.setMaxThreadCount(2);
}

SyncServerDialogSource::~SyncServerDialogSource() {
    // The workers use this object, so it has to wait for them. Cancelling first makes a running
    // probe stop early instead of being waited out.
    cancel();
    workers.waitForDone();
}

SyncServerForm SyncServerDialogSource::formOf(const SyncServerSettings& s) {
    SyncServerForm f;
    f.host = s.host;
    f.port = QString::number(s.port);
    f.database = s.database;
    f.user = s.user;
    f.unencrypted = s.tls == SyncServerSettings::localUnencrypted;
    // One string holds three choices: empty for libpq's default, the systemRoots constant, and
    // anything else as the path of a file. settingsOf turns them back the same way.
    if (s.rootCert.isEmpty()) {
        f.roots = SyncServerForm::Roots::libpqDefault;
    } else if (s.rootCert == SyncServerSettings::systemRoots) {
        f.roots = SyncServerForm::Roots::system;
    } else {
        f.roots = SyncServerForm::Roots::file;
        f.rootFile = s.rootCert;
    }
    f.peerUser = s.peerUser;
    f.clientCertificate = s.clientCert;
    f.clientKey = s.clientKey;
    return f;
}

SyncServerSettings SyncServerDialogSource::settingsOf(const SyncServerForm& f) {
    SyncServerSettings s;
    s.host = f.host.trimmed();
    bool ok = false;
    const int port = f.port.trimmed().toInt(&ok);
    // Text that is no number or lies outside the range, such as "70000", leaves the port that a
    // new SyncServerSettings starts with.
    if (ok && port >= 1 && port <= 65535)
        s.port = port;
    // Not trimmed, unlike the host: a PostgreSQL database or role name may itself begin or end
    // with a space.
    s.database = f.database;
    s.user = f.user;
    s.tls = f.unencrypted ? SyncServerSettings::localUnencrypted : SyncServerSettings::verifyFull;
    switch (f.roots) {
    case SyncServerForm::Roots::libpqDefault:
        s.rootCert.clear();
        break;
    case SyncServerForm::Roots::system:
        s.rootCert = SyncServerSettings::systemRoots;
        break;
    case SyncServerForm::Roots::file:
        s.rootCert = f.rootFile.trimmed();
        break;
    }
    // A blank field becomes "postgres", so the form shows that name the next time it is loaded.
    s.peerUser = f.peerUser.trimmed().isEmpty() ? QStringLiteral("postgres") : f.peerUser.trimmed();
    s.clientCert = f.clientCertificate.trimmed();
    s.clientKey = f.clientKey.trimmed();
    return s;
}

void SyncServerDialogSource::load(std::function<void(Loaded)> done) {
    // Read before the job is queued, so the worker gets its own copy of the settings and only the
    // keychain lookup is left to it.
    const SyncServerSettings server = SyncServerSettings::read(defaults);
    workers.start([this, server, done = std::move(done)] {
        Loaded loaded;
        loaded.form = formOf(server);
        if (server.isConfigured()) {
            QString password;
            const SyncPasswordStore::Lookup found = passwords->password(server, password);
            // An absent password still counts as readable. This keeps "none is stored" apart from
            // "the keychain could not tell", where the password stays unset as well.
            loaded.passwordReadable = found != SyncPasswordStore::Lookup::unavailable;
            if (found == SyncPasswordStore::Lookup::found)
                loaded.password = password;
        }
        QMetaObject::invokeMethod(&home, [done, loaded] { done(loaded); }, Qt::QueuedConnection);
    });
}

void SyncServerDialogSource::save(const SyncServerForm& form, const std::optional<QString>& password,
                                  std::function<void(SaveOutcome)> done) {
    const SyncServerSettings before = SyncServerSettings::read(defaults);
    const SyncServerSettings after = settingsOf(form);
    workers.start([this, before, after, password, done = std::move(done)] {
        bool stored = true;
        bool passwordChanged = false;
        // No value leaves the stored password alone, an empty one removes it and any other text
        // replaces it. The stored one is read first, so saving the same password again counts as
        // no change and does not restart sync.
        if (password && after.isConfigured()) {
            QString current;
            const SyncPasswordStore::Lookup found = passwords->password(after, current);
            if (password->isEmpty()) {
                // Only a sure absence skips the removal. When the keychain could not be read, the
                // result of removePassword decides whether the save succeeds.
                if (found != SyncPasswordStore::Lookup::absent) {
                    stored = passwords->removePassword(after);
                    passwordChanged = true;
                }
            } else if (found != SyncPasswordStore::Lookup::found || current != *password) {
                stored = passwords->setPassword(after, *password);
                passwordChanged = true;
            }
            current.fill(QLatin1Char('\0'));
        }
        // The old login's password is of no use once the settings name another.
        if (stored && before.isConfigured() && !sameLogin(before, after) && !passwords->removePassword(before))
            qWarning("Sync server: the previous login's password could not be removed from the keychain");
        QMetaObject::invokeMethod(
            &home,
            [this, before, after, stored, passwordChanged, done] {
                // The password goes first and the settings follow only if it was stored, so the
                // defaults do not come to name a login whose password was refused.
                if (!stored) {
                    done({false, t("The keychain did not store the password; nothing was saved.")});
                    return;
                }
                // With only a new password nothing is written here, but sync still restarts below.
                // With neither changed, both steps are skipped and the save simply reports
                // success.
                if (after != before)
                    after.write(defaults);
                // The engine starts over with the new login, then re-reads whether it has a server at all.
                if (after != before || passwordChanged) {
                    notifications.post(SyncNotifications::accountChanged);
                    if (startSync)
                        startSync();
                }
                done({true, QString()});
            },
            Qt::QueuedConnection);
    });
}

void SyncServerDialogSource::test(const SyncServerForm& form, const std::optional<QString>& password,
                                  std::function<void(TestOutcome)> done) {
    probe(form, password, false, std::move(done));
}

void SyncServerDialogSource::setUp(const SyncServerForm& form, const std::optional<QString>& password,
                                   std::function<void(TestOutcome)> done) {
    probe(form, password, true, std::move(done));
}

void SyncServerDialogSource::cancel() {
    std::lock_guard guard(lock);
    if (running)
        running->stop();
}

void SyncServerDialogSource::probe(const SyncServerForm& form, const std::optional<QString>& password, bool install,
                                   std::function<void(TestOutcome)> done) {
    auto job = std::make_shared<Job>();
    {
        // The replaced probe is stopped but still calls its own `done`, so every caller gets an
        // answer while this object lives.
        std::lock_guard guard(lock);
        if (running)
            running->stop();
        running = job;
    }
    // The timer holds only a weak reference, so it does not keep a finished probe alive and does
    // nothing when it fires late. The limit counts from here, including any wait for a free
    // thread.
    std::weak_ptr<Job> watched = job;
    QTimer::singleShot(options.limitMs, &home, [watched] {
        if (auto late = watched.lock()) {
            late->timedOut = true;
            late->stop();
        }
    });
    const SyncServerSettings server = settingsOf(form);
    workers.start([this, job, server, password, install, done = std::move(done)] {
        const TestOutcome result = runProbe(*job, server, password, install);
        QMetaObject::invokeMethod(
            &home,
            [this, job, done, result] {
                {
                    std::lock_guard guard(lock);
                    // A newer probe may have taken the slot by now; clearing it then would put
                    // that one out of cancel's reach.
                    if (running == job)
                        running.reset();
                }
                // Called after the lock is released, because `done` may start another probe, which
                // takes the same lock.
                done(result);
            },
            Qt::QueuedConnection);
    });
}

// Runs on a worker thread. It checks the certificate files, installs the tables when asked, and
// then signs in through a PgCloudService, so a set-up ends with the same check as a plain test.
SyncServerSource::TestOutcome SyncServerDialogSource::runProbe(Job& job, const SyncServerSettings& server,
                                                                const std::optional<QString>& password, bool install) {
    using R = TestOutcome::Result;
    // The timer sets timedOut before it calls stop, so running out of time reads as a failure and
    // other stops as cancelled. A limitMs of 15000 is shown as 15 s.
    const auto stopped = [&] {
        return job.timedOut ? outcome(R::failed, t("The server did not answer within %1 s.")
                                                     .arg(options.limitMs / 1000))
                            : outcome(R::cancelled, QString());
    };
    // libpq leaves out a client certificate whose file is missing without a word, and the server then only
    // says that it wants one: name the file instead.
    if (!server.unencryptedAllowed()) {
        if (!server.clientCert.isEmpty() && !QFileInfo(server.clientCert).isReadable())
            return outcome(R::failed, t("The client certificate %1 cannot be read.").arg(server.clientCert));
        if (!server.clientKey.isEmpty() && !QFileInfo(server.clientKey).isReadable())
            return outcome(R::failed, t("The client key %1 cannot be read.").arg(server.clientKey));
    }
    // Without a typed password the stored one is used. An empty typed one still counts as given,
    // so the test then sends none even if the keychain holds one.
    const std::shared_ptr<SyncPasswordStore> store =
        password ? std::make_shared<GivenPassword>(*password) : passwords;
    // A connection of our own, to look at the database itself rather than through the sync functions.
    const auto openDirect = [&]() -> std::unique_ptr<PgConnection> {
        QString secret;
        // Null means only that the keychain could not be read. An absent password goes on with an
        // empty secret, since a server may let the login in without one.
        if (store->password(server, secret) == SyncPasswordStore::Lookup::unavailable)
            return nullptr;
        // Whole seconds, rounded down but at least 1: 2500 ms gives 2, and 400 ms gives 1 instead
        // of 0, which libpq takes as no limit.
        auto keywords = server.connectionKeywords(secret, std::max(1, options.connectTimeoutMs / 1000));
        secret.fill(QLatin1Char('\0'));
        return PgConnection::open(keywords, job.interrupt, options.connectTimeoutMs);
    };

    if (install) {
        try {
            // Lives only inside this block, so the owner's connection is closed before the service
            // below opens its own.
            const std::unique_ptr<PgConnection> owner = openDirect();
            if (!owner)
                return outcome(R::failed, t("The keychain could not be read, so no password was sent."));
            if (!PgSchema::ownerMayInstall(*owner))
                return outcome(R::failed, t("Only a login that owns the database can set it up, and only while it "
                                            "has no sync tables."));
            PgSchema::installForOwner(*owner);
        } catch (const PgError& e) {
            // An interrupted call can surface as an ordinary PgError; the flag tells a stop from a
            // real failure.
            if (job.cancelled)
                return stopped();
            return outcome(R::failed, PgErrorMap::toCloudError(e).description);
        } catch (const std::exception& e) {
            return outcome(R::failed, QString::fromUtf8(e.what()));
        }
    }

    PgCloudService::Options serviceOptions;
    serviceOptions.stagingFolder = options.stagingFolder.isEmpty() ? QDir::tempPath() : options.stagingFolder;
    serviceOptions.connectTimeoutMs = options.connectTimeoutMs;
    serviceOptions.statementTimeoutMs = options.limitMs;
    // The service is given a fixed copy of the form's settings instead of reading the defaults, so
    // values that were not saved can be tested.
    auto service = std::make_shared<PgCloudService>([server] { return server; }, store, serviceOptions);
    {
        std::lock_guard guard(job.lock);
        job.service = service;
    }
    // The Job outlives this call until its result is delivered. Dropping the service here, under
    // the lock, means a later stop finds nothing to cancel.
    const auto release = [&] {
        std::lock_guard guard(job.lock);
        job.service.reset();
    };
    // A stop that came before the service was published could not cancel it, so the flag is
    // checked once more before anything connects.
    if (job.cancelled) {
        release();
        return stopped();
    }
    TestOutcome result;
    try {
        switch (service->accountStatus()) {
        case AccountStatus::available:
            // The name itself is dropped. What counts is that the call returns: a CloudError from
            // it lands in the handler below instead of being reported as connected.
            service->userRecordName();
            result = outcome(R::connected, t("Connected: this computer syncs as %1 on this server.").arg(server.user));
            break;
        case AccountStatus::noAccount:
            result = outcome(R::failed, t("The server asks for a password."));
            break;
        case AccountStatus::temporarilyUnavailable:
            result = outcome(R::failed, t("The keychain could not be read, so no password was sent."));
            break;
        default:
            result = outcome(R::failed, t("The server did not accept this login."));
            break;
        }
    } catch (const CloudError& e) {
        // A stop may also show up under another error code, so the flag counts as much as the
        // code.
        if (e.code == CloudError::operationCancelled || job.cancelled) {
            release();
            return stopped();
        }
        result = outcome(R::failed, e.description);
        // Missing tables become an offer to set up only if this login may make them; otherwise the
        // first message stays. After an install the offer is skipped, as that step was just done.
        if (e.code == CloudError::badContainer && !install) {
            try {
                const std::unique_ptr<PgConnection> direct = openDirect();
                if (direct && PgSchema::ownerMayInstall(*direct))
                    result = outcome(R::needsSetUp, t("The database has no sync tables yet. Set Up Database makes "
                                                      "them, owned by %1.")
                                                        .arg(server.user));
            } catch (const PgError&) {
                // The test's own message says more than this second look could.
            }
        }
    }
    release();
    return result;
}
