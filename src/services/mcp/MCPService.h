#pragma once

#include "services/mcp/MCPClientStore.h"
#include "services/mcp/MCPHTTPServer.h"
#include "services/mcp/MCPPolicy.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Database;
class NotificationCenter;
class UserDefaults;

// Ties the AI tool server to the application: starts and stops it as the settings say, decides which keys are
// accepted and what each client may see, notes uses and tool calls, and copies a client's configuration.
// Everything but authorize() runs on the main thread; authorize() runs on the server's thread and touches only the
// snapshot under its lock.
class MCPService : public QObject {
public:
    // Writes a concealed text to the clipboard; false when there is no clipboard to write to.
    using CopyText = std::function<bool(const QString& text)>;

    static constexpr double useNotingInterval = 60;

    // `notifications` is told clipboardDidChange after a tool call changed the history.
    MCPService(UserDefaults& defaults, Database& database, NotificationCenter& notifications, MCPClientStore& clients,
               MCPAccessLog& accessLog, QString version, QString bridgePath, CopyText copyText,
               QObject* parent = nullptr);
    ~MCPService() override;

    const MCPHTTPServer::State& state() const { return currentState; }
    quint16 port() const;
    QString endpointURL() const;
    const QString& bridgePath() const { return bridge; }

    void applySettings();
    void reload();
    std::optional<MCPHTTPServer::Context> authorize(const QString& token, Date now);
    // False, and nothing copied, when the key cannot be read or the clipboard cannot be written.
    bool copyConfiguration(const MCPClient& client);
    // The same with the key already read (off the main thread); false when the clipboard cannot be written.
    bool copyConfiguration(const MCPClient& client, const QString& key);

    // The port setting; outside 1024 to 65535 its fallback.
    static quint16 portSetting(const UserDefaults& defaults);

    // Called on the main thread when `state` changed (the settings pane shows it).
    std::function<void()> onStateChanged;

private:
    struct ClientEntry {
        QString id;
        QString name;
    };
    struct AccessSnapshot {
        bool isEnabled = false;
        bool allowWritesSetting = false;
        MCPPolicy basePolicy;
        QHash<QByteArray, ClientEntry> clientsByTokenHash;
    };

    UserDefaults& defaults;
    Database& database;
    NotificationCenter& notifications;
    MCPClientStore& clients;
    MCPAccessLog& accessLog;
    const QString version;
    const QString bridge;
    const CopyText copyText;
    std::unique_ptr<MCPHTTPServer> server;
    MCPHTTPServer::State currentState;

    std::mutex authLock; // guards the two below, nothing else
    std::shared_ptr<const AccessSnapshot> snapshot;
    QHash<QString, Date> lastNotedUse;

    QHash<QString, QByteArray> cachedClientTokenHashes;
    QSet<QString> unreadableKeys; // client ids, until the server is turned off
    std::optional<QByteArray> cachedCaptureRulesData;
    bool captureRulesRead = false;
    std::optional<MCPPolicy> cachedBasePolicy;
};
