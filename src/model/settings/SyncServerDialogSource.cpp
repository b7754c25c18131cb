/*
 * Moves the sync server form between the dialog, the stored settings and the keychain, and runs
 * its connection tests. Settings are read and forms converted on the caller's thread, keychain and
 * network work goes to a small pool, and answers are queued to the thread of `home`, where changed
 * settings are also written. One probe at a time is current, guarded by `lock`; starting another
 * stops it. A save that changes something announces it and then restarts sync.
 */
#include "model/settings/SyncServerDialogSource.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncPasswordStore.h"
#include "services/sync/SyncServerSettings.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

namespace {

// Decides whether a save drops the old password. A change of encryption or certificates alone
// keeps the same login, and so its password.
bool sameLogin(const SyncServerSettings& a, const SyncServerSettings& b) {
    return a.host == b.host && a.port == b.port && a.database == b.database && a.user == b.user;
}

} // namespace

SyncServerDialogSource::SyncServerDialogSource(UserDefaults& defaults, std::shared_ptr<SyncPasswordStore> passwords,
                                               NotificationCenter& notifications, std::function<void()> startSync,
                                               Options options)
    : defaults(defaults), passwords(std::move(passwords)), notifications(notifications),
      startSync(std::move(startSync)), options(std::move(options)) {
    // With two threads a new probe can start while a stopped one is still winding down; a third
    // job waits its turn.
    workers.setMaxThreadCount(2);
}

SyncServerDialogSource::~SyncServerDialogSource() {
    // The workers use this object's members, so it must outlast them; stopping the current probe
    // first shortens the wait. Earlier probes were stopped when they were replaced. Qt drops
    // answers still queued once `home` is destroyed.
    cancel();
    workers.waitForDone();
}

SyncServerForm SyncServerDialogSource::formOf(const SyncServerSettings& s) {
    SyncServerForm f;
    f.host = s.host;
    f.port = QString::number(s.port);
    f.database = s.database;
    f.user = s.user;
    // Any other mode shows as encrypted, and settingsOf() writes it back as verifyFull.
    f.unencrypted = s.tls == SyncServerSettings::localUnencrypted;
    // One string holds three choices: empty for libpq's default, the system marker, or else a file
    // path. settingsOf() reverses this.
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
    // Text that is no number or is out of range, such as "abc" or "70000", leaves the port that a
    // fresh SyncServerSettings has; " 5433 " gives 5433.
    if (ok && port >= 1 && port <= 65535)
        s.port = port;
    // Database and user are taken as typed, not trimmed like the host, because PostgreSQL names
    // may contain spaces.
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
    // A blank field falls back to "postgres", so the peer user is never stored empty.
    s.peerUser = f.peerUser.trimmed().isEmpty() ? QStringLiteral("postgres") : f.peerUser.trimmed();
    s.clientCert = f.clientCertificate.trimmed();
    s.clientKey = f.clientKey.trimmed();
    return s;
}

void SyncServerDialogSource::load(std::function<void(Loaded)> done) {
    // Read here and captured by value, so the worker does not touch `defaults`.
    const SyncServerSettings server = SyncServerSettings::read(defaults);
    workers.start([this, server, done = std::move(done)] {
        Loaded loaded;
        loaded.form = formOf(server);
        if (server.isConfigured()) {
            QString password;
            const SyncPasswordStore::Lookup found = passwords->password(server, password);
            // An absent password still counts as readable; the form then simply has none to show.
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
        // No password given leaves the keychain item as it is, an empty one removes it, and other
        // text is stored only if it differs from what was found.
        if (password && after.isConfigured()) {
            QString current;
            const SyncPasswordStore::Lookup found = passwords->password(after, current);
            if (password->isEmpty()) {
                // An unreadable keychain is asked to remove it as well, so that a refusal shows in
                // `stored` and ends the save.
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
                // The settings are still untouched here, so a refused password leaves the previous
                // server in force.
                if (!stored) {
                    done({false, L10n::t("The keychain did not store the password; nothing was saved.")});
                    return;
                }
                // Written ahead of the notice below, so that whoever reads the settings in answer
                // to it finds the new login.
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
    // Shared by `running`, the worker and the queued answer, so replacing it in `running` does not
    // destroy a probe still at work.
    auto job = std::make_shared<SyncConnectionProbe>();
    {
        std::lock_guard guard(lock);
        if (running)
            running->stop();
        running = job;
    }
    std::weak_ptr<SyncConnectionProbe> watched = job;
    // The limit counts from the request, so time spent waiting for a free worker is included. The
    // weak pointer lets a finished probe go, and a late timer then does nothing.
    QTimer::singleShot(options.limitMs, &home, [watched] {
        if (auto late = watched.lock())
            late->timeOut();
    });
    const SyncServerSettings server = settingsOf(form);
    workers.start([this, job, server, password, install, done = std::move(done)] {
        const TestOutcome result = job->run(server, passwords, password, install, options);
        QMetaObject::invokeMethod(
            &home,
            [this, job, done, result] {
                {
                    std::lock_guard guard(lock);
                    // A newer probe may have taken the place meanwhile; clearing it regardless
                    // would put that one out of reach of cancel().
                    if (running == job)
                        running.reset();
                }
                // Called after the lock is released, since `done` may start another test or
                // cancel, and locking a std::mutex twice on one thread is not allowed.
                done(result);
            },
            Qt::QueuedConnection);
    });
}
