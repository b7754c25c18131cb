/*
 * Runs update checks as a chain of callbacks. A scheduled task or the person's request enters
 * runCheck, the finished transfer goes to replyFinished, the body is parsed on a pool thread, and
 * the outcome returns to the manager's thread. Refusals, failures and results all end in finish,
 * which books the next check and emits the signal. `reply` is set only during the transfer,
 * `ticket` marks a scheduled check, and `userWaiting` remembers that a person expects an answer.
 */
#include "services/update/UpdateManager.h"
#include "core/Futures.h"

#include "core/Clock.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "services/update/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

UpdateManager::UpdateManager(Configuration c, Services s, QObject* parent)
    : QObject(parent), configuration(std::move(c)), services(std::move(s)) {
    // ownNetwork stays null when a network is handed in, so the manager never deletes one it did
    // not create.
    network = services.network;
    if (!network) {
        ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork.get();
    }
}

UpdateManager::~UpdateManager() {
    // The scheduled task holds `this`, so it must not outlive the manager.
    if (ticket && services.cancel)
        services.cancel(ticket);
    // Disconnecting comes before abort, because abort emits finished and would otherwise call
    // replyFinished on an object being destroyed.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

UpdateManager::Configuration UpdateManager::builtIn(const QString& currentVersion) {
    const QString feed = QStringLiteral(SORVANTA_UPDATE_FEED);
    return {feed, feed, currentVersion};
}

bool UpdateManager::canCheck(const Configuration& configuration, const UserDefaults& defaults) {
    return !UpdateFeed::refusal(currentFeedURL(configuration, defaults));
}

QString UpdateManager::currentFeedURL() const {
    return currentFeedURL(configuration, *services.defaults);
}

QString UpdateManager::currentFeedURL(const Configuration& configuration, const UserDefaults& defaults) {
    const bool beta = Settings::boolValue(defaults, Settings::Keys::betaUpdates);
    if (!beta)
        return configuration.feedURL.trimmed();
    // With no usable address this is an empty string, which refusal reports as no feed configured.
    return UpdateFeed::betaFeedURL(true, configuration.feedURL, configuration.builtInFeed).value_or(QString());
}

QSet<QString> UpdateManager::allowedChannels() const {
    if (Settings::boolValue(*services.defaults, Settings::Keys::betaUpdates))
        return {QStringLiteral("beta")};
    return {};
}

bool UpdateManager::canCheck() const {
    return canCheck(configuration, *services.defaults);
}

void UpdateManager::start() {
    if (started)
        return;
    started = true;
    syncSettings();
}

void UpdateManager::syncSettings() {
    if (!started)
        return;
    // The old ticket goes before the settings are read, so switching checks off leaves nothing
    // scheduled. A transfer already running is not touched.
    if (ticket && services.cancel)
        services.cancel(ticket);
    ticket = 0;
    if (!Settings::boolValue(*services.defaults, Settings::Keys::checkForUpdates))
        return;
    if (UpdateFeed::refusal(currentFeedURL()))
        return; // said when a check is asked for
    const double now = services.clock->now().secondsSince1970;
    const double last = Settings::numberValue(*services.defaults, Settings::Keys::lastUpdateCheck);
    // Checked two hours ago: 21600 - 7200 leaves 14400 seconds. Checked seven hours ago: the
    // result is -3600, which the maximum below raises to 10.
    double due = last + checkIntervalSeconds - now;
    if (last <= 0 || last > now)
        due = 0; // never checked, or a clock that went back
    scheduleNext(std::max(due, shortDelaySeconds));
}

void UpdateManager::scheduleNext(double delaySeconds) {
    if (!services.schedule)
        return;
    ticket = services.schedule(delaySeconds, [this] {
        // Cleared before the check runs, because finish books the next one only when no ticket is
        // pending.
        ticket = 0;
        runCheck(false);
    });
}

void UpdateManager::checkForUpdates() {
    runCheck(true);
}

void UpdateManager::runCheck(bool userInitiated) {
    if (reply) {
        // One check at a time; the person still hears how the running one ends.
        userWaiting = userWaiting || userInitiated;
        return;
    }
    const QString feed = currentFeedURL();
    if (const std::optional<QString> reason = UpdateFeed::refusal(feed)) {
        // Automatic checks log a refused feed once until the address changes; a request by the
        // person is logged each time.
        if (lastRefusedFeed != feed || userInitiated) {
            Diagnostics::log(QStringLiteral("Update check off: ") + *reason);
            lastRefusedFeed = feed;
        }
        if (userInitiated && services.presenter)
            services.presenter->checkUnavailable();
        finish(Result::refused, userInitiated);
        return;
    }
    userWaiting = userInitiated;
    QNetworkRequest request{QUrl(feed.trimmed())};
    request.setTransferTimeout(transferTimeoutMs);
    // Redirects may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Sorvanta/%1").arg(configuration.currentVersion));
    reply = network->get(request);
    QNetworkReply* r = reply;
    // An unknown total arrives as -1 and passes, so the received count has to be tested as well.
    // The abort leads to replyFinished through the finished signal.
    connect(r, &QNetworkReply::downloadProgress, this, [r](qint64 received, qint64 total) {
        if (received > Appcast::maxFeedBytes || total > Appcast::maxFeedBytes)
            r->abort();
    });
    // userWaiting is read when the transfer ends, so a request made while it ran is counted.
    connect(r, &QNetworkReply::finished, this, [this] { replyFinished(userWaiting); });
}

void UpdateManager::replyFinished(bool userInitiated) {
    QNetworkReply* r = reply;
    r->deleteLater();
    reply = nullptr;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A missing status attribute converts to 0 and is treated as a failure too.
    if (r->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        QString reason = r->error() == QNetworkReply::OperationCanceledError
                             ? QStringLiteral("the feed is larger than %1 bytes").arg(Appcast::maxFeedBytes)
                             : r->errorString();
        if (r->error() == QNetworkReply::NoError)
            reason = QStringLiteral("the feed answered with status %1").arg(status);
        Diagnostics::log(QStringLiteral("Update check failed: ") + reason);
        if (userInitiated && services.presenter)
            services.presenter->checkFailed(reason);
        finish(Result::failed, userInitiated);
        return;
    }
    // Reading one byte past the limit keeps an oversized body recognisable as too large for the
    // parser.
    const QByteArray body = r->read(Appcast::maxFeedBytes + 1);
    // Version and channels are fixed before parsing starts, so a settings change meanwhile does
    // not affect this result.
    const QString current = configuration.currentVersion;
    const QSet<QString> channels = allowedChannels();
    // The worker gets its own copy of the bytes and touches no manager state. The continuation
    // runs in the manager's thread and is dropped if the manager is destroyed first.
    Futures::relay(QtConcurrent::run([body] { return Appcast::parse(body); }))
        .then(this, [this, userInitiated, current, channels](const Appcast::Parsed& parsed) {
            if (parsed.error) {
                Diagnostics::log(QStringLiteral("Update check failed: ") + *parsed.error);
                if (userInitiated && services.presenter)
                    services.presenter->checkFailed(*parsed.error);
                finish(Result::failed, userInitiated);
                return;
            }
            // Stored only after a feed was parsed, so a failed check does not postpone the one due
            // after a restart.
            services.defaults->set(Settings::Keys::lastUpdateCheck, services.clock->now().secondsSince1970);
            const std::optional<AppcastItem> update = Appcast::newestUpdate(parsed.items, current, channels);
            if (update) {
                Diagnostics::log(QStringLiteral("Update found: ") + update->displayVersion);
                if (services.presenter)
                    services.presenter->updateAvailable(*update, current);
                finish(Result::updateFound, userInitiated);
            } else {
                Diagnostics::log(QStringLiteral("Update check: no newer version"));
                if (userInitiated && services.presenter)
                    services.presenter->upToDate(current);
                finish(Result::upToDate, userInitiated);
            }
        });
}

void UpdateManager::finish(Result result, bool userInitiated) {
    // A ticket already pending is kept. A refused feed books nothing, as it would be refused again
    // until syncSettings is called after a change. The signal comes last, when the schedule is
    // settled.
    userWaiting = false;
    // An automatic check, or any check while the schedule runs, starts the next interval.
    if (started && !ticket && Settings::boolValue(*services.defaults, Settings::Keys::checkForUpdates) &&
        result != Result::refused)
        scheduleNext(checkIntervalSeconds);
    Q_EMIT checkFinished(result);
}
