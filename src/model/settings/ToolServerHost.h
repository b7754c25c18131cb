#pragma once

#include "model/settings/ToolServer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Database;
class KeychainStore;
class MCPAccessLog;
struct MCPClient;
enum class MCPClientKind;
class MCPClientStore;
class MCPService;
class NotificationCenter;
class PasteService;
class UserDefaults;

// The AI tool server as start-up and the settings see it. The server runs while its setting is on and listens
// on the port setting; both are observed, so an edit of the settings file turns it on, off or onto another port.
// The client list and its keys are read only once the server is first turned on, and on a worker thread:
// the keychain is another program and may wait on an unlock prompt.
class ToolServerHost : public QObject, public ToolServer {
public:
    struct Parts {
        UserDefaults* defaults = nullptr;
        Database* database = nullptr;
        KeychainStore* keychain = nullptr; // null: no key can be read or kept
        PasteService* paste = nullptr;     // null: no configuration can be copied
        QString version;
        QString bridgePath;
        NotificationCenter* notifications = nullptr; // told when a tool changed the history
    };

    explicit ToolServerHost(Parts parts);
    ~ToolServerHost() override;

    void applySettings() override;
    // Reads the clients and the log (off the main thread) without turning the server on, for the settings
    // pane; the server starts only when its setting says so.
    void prepare();
    // Called on the main thread after the state, the clients or the log changed, or once they were read;
    // ends with `context`.
    void observe(QObject* context, std::function<void()> changed);

    // A new client of the kind: its key made and kept on the worker, the client listed on the main thread.
    // Nothing (and no key left behind) when the keychain refuses it or the list cannot be written.
    void addClient(MCPClientKind kind, std::function<void(std::optional<MCPClient> client, QString key)> done);
    // The client's key, read on the worker; nothing when the keychain cannot give it.
    void readKey(const QString& clientID, std::function<void(std::optional<QString> key)> done);

    // Null until the server was first turned on or prepared.
    MCPService* service() const { return mcp.get(); }
    MCPClientStore* clientStore() const { return clients.get(); }
    MCPAccessLog* accessLog() const { return log.get(); }

    // The bridge program, installed beside the application's own.
    static QString bridgePathBeside(const QString& programFolder);

private:
    struct Pending;
    void settingChanged();
    void startBuilding();
    void finishBuilding();
    std::pair<bool, quint16> wanted() const;
    void notify();

    Parts parts;
    QThreadPool reads; // the keychain reads of the client store
    std::shared_ptr<Pending> pending;
    std::unique_ptr<MCPClientStore> clients;
    std::unique_ptr<MCPAccessLog> log;
    std::unique_ptr<MCPService> mcp;
    std::optional<std::pair<bool, quint16>> applied;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;
};
