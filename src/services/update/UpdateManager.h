#pragma once

#include <QObject>

#include "services/update/Appcast.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;
class UserDefaults;

// What the person sees of a check. A found update is only announced: its page may be opened, nothing is
// downloaded or run.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    virtual void updateAvailable(const AppcastItem& item, const QString& currentVersion) = 0;
    // Only after a check the person asked for.
    virtual void upToDate(const QString& currentVersion) = 0;
    virtual void checkFailed(const QString& reason) = 0;
    // A check asked for where this build cannot check (it names no usable feed): said, so the ask is not lost.
    virtual void checkUnavailable() = 0;
};

// Checks an https appcast for a newer version: automatically every six hours while `checkForUpdates` is
// on, and when the person asks. Off while no usable feed is configured.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    static constexpr double checkIntervalSeconds = 21'600;
    // The first automatic check waits at least this long after start or a settings change.
    static constexpr double shortDelaySeconds = 10;
    static constexpr int transferTimeoutMs = 30'000;
    static constexpr int maxRedirects = 5;

    struct Configuration {
        QString feedURL;     // the regular feed; empty: no updates
        QString builtInFeed; // base of the beta feed when feedURL is unusable
        QString currentVersion;
    };
    // The feed this build names (`cmake -DSORVANTA_UPDATE_FEED=...`), for the program at this version.
    static Configuration builtIn(const QString& currentVersion);
    // Whether a program of this configuration checks for updates with these settings: false while the feed
    // asked for is missing or unusable. The snapshot mode shows the About pane by it, as the program does.
    static bool canCheck(const Configuration& configuration, const UserDefaults& defaults);

    struct Services {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        UpdatePresenter* presenter = nullptr;
        // Runs a task after a delay and returns a ticket for cancel (the main scheduler in the program).
        std::function<quint64(double seconds, std::function<void()> task)> schedule;
        std::function<void(quint64 ticket)> cancel;
        // Made by the manager when absent.
        QNetworkAccessManager* network = nullptr;
    };

    enum class Result { updateFound, upToDate, failed, refused };

    UpdateManager(Configuration configuration, Services services, QObject* parent = nullptr);
    ~UpdateManager() override;

    // Begins the automatic schedule; idempotent.
    void start();
    // Applies the settings after they changed: the schedule restarts after a short delay.
    void syncSettings();
    // The check the person asked for: runs whatever the automatic setting says and reports every outcome.
    void checkForUpdates();

    // The feed asked for now (the beta feed while `betaUpdates` is on), whether usable or not.
    QString currentFeedURL() const;
    static QString currentFeedURL(const Configuration& configuration, const UserDefaults& defaults);
    QSet<QString> allowedChannels() const;
    // Whether this build checks for updates at all: false while the feed asked for is missing or unusable.
    bool canCheck() const;
    bool isChecking() const { return reply != nullptr; }

Q_SIGNALS:
    void checkFinished(UpdateManager::Result result);

private:
    void scheduleNext(double delaySeconds);
    void runCheck(bool userInitiated);
    void replyFinished(bool userInitiated);
    void finish(Result result, bool userInitiated);

    Configuration configuration;
    Services services;
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reply = nullptr; // the check in flight
    bool started = false;
    bool userWaiting = false;
    quint64 ticket = 0;
    QString lastRefusedFeed;
};
