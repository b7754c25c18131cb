#pragma once

#include "core/Date.h"
#include "services/mcp/MCPClientKind.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class UserDefaults;

// One AI client the user connected; its key lives in the keychain only.
struct MCPClient {
    QString id; // upper-case UUID
    MCPClientKind kind = MCPClientKind::other;
    QString name;
    Date createdAt;
    std::optional<Date> lastUsedAt;
    bool operator==(const MCPClient&) const = default;
};

// The AI clients, kept in the mcpClients setting, and their keys, kept in the keychain under
// "mcp-client." + id. Keys stay in memory only as SHA-256 digests. Used on the main thread.
class MCPClientStore : public QObject {
public:
    using ReadSecret = std::function<std::optional<QString>(const QString& account)>;
    using WriteSecret = std::function<bool(const QString& value, const QString& account)>;
    using RemoveSecret = std::function<bool(const QString& account)>;
    using RandomBytes = std::function<std::optional<QByteArray>(int count)>;

    static constexpr double useNotingInterval = 60;
    static constexpr int keyRandomBytes = 32;

    MCPClientStore(UserDefaults& defaults, ReadSecret readSecret, WriteSecret writeSecret, RemoveSecret removeSecret,
                   QObject* parent = nullptr);

    const QList<MCPClient>& clients() const { return list; }
    const QHash<QByteArray, QString>& tokenHashes() const { return digests; }
    const ReadSecret& secretReader() const { return readSecret; }

    // A new client of that kind and its key, handed out this once; nothing when no key could be made or kept.
    std::optional<std::pair<MCPClient, QString>> add(MCPClientKind kind, Date now = Date::now());

    // The same in two steps, so the keychain is written off the main thread: a new client id and its key, the
    // key already kept under the id's account; nothing when no key could be made or kept.
    struct NewKey {
        QString id;
        QString key;
    };
    static std::optional<NewKey> makeClientKey(const WriteSecret& write, const RandomBytes& random = systemRandomBytes);
    // Then, on the main thread, the client itself; nothing when the list cannot be written (the caller removes
    // the key again).
    std::optional<MCPClient> insert(MCPClientKind kind, const NewKey& made, Date now = Date::now());
    // False while the stored list cannot be read: a client added now could not be recorded.
    bool canAdd() const { return !storedValueUnreadable; }
    // Removes the client, its key and its digest; the key stops working even if the keychain keeps it.
    void revoke(const MCPClient& client);
    // Records a use at most once a minute per client.
    void noteUse(const QString& id, Date at);

    static QString account(const QString& clientID) { return QStringLiteral("mcp-client.") + clientID; }
    static QByteArray hash(const QString& key);
    // "sv_" and the base64url text of 32 random bytes, unpadded: 46 characters.
    static std::optional<QString> makeKey(const RandomBytes& random = systemRandomBytes);
    static std::optional<QByteArray> systemRandomBytes(int count);
    // Tests draw keys from a generator that fails.
    void setRandomBytes(RandomBytes random) { randomBytes = std::move(random); }

    // Called after every change of the list (the settings pane redraws).
    std::function<void()> onChange;

    // The list follows edits of the settings file: a client added there by hand is taken, one removed there
    // goes (its key stops working). Keys of clients new to the store are handed here to be read off the main
    // thread and given back through acceptKey; without it they are read at once.
    std::function<void(const QString& clientID)> readKeyLater;
    void acceptKey(const QString& clientID, const QString& key);

private:
    void load();
    // Reads the stored list; keys are not read.
    void parse();
    bool save();
    void settingsChanged();

    UserDefaults& defaults;
    ReadSecret readSecret;
    WriteSecret writeSecret;
    RemoveSecret removeSecret;
    RandomBytes randomBytes = systemRandomBytes;
    QList<MCPClient> list;
    QHash<QByteArray, QString> digests;
    // Stored entries that could not be read: written back untouched, so no client and no key is lost.
    QList<QJsonValue> unreadable;
    // The stored value is no list at all: it is never overwritten.
    bool storedValueUnreadable = false;
    // What the store itself wrote last: its own write is no edit to follow.
    std::optional<QByteArray> written;
};

// The last tool calls of AI clients, newest first, kept in the mcpAccessLog setting.
class MCPAccessLog : public QObject {
public:
    struct Entry {
        QString id;
        Date date;
        QString client;
        QString tool;
        bool succeeded = false;
        bool operator==(const Entry&) const = default;
    };
    static constexpr int maxEntries = 200;

    explicit MCPAccessLog(UserDefaults& defaults, QObject* parent = nullptr);
    const QList<Entry>& entries() const { return list; }
    void record(const QString& client, const QString& tool, bool succeeded, Date at);
    void clear();

    std::function<void()> onChange;

private:
    void save();
    UserDefaults& defaults;
    QList<Entry> list;
};

// Dates in the stored lists: seconds since 2001-01-01 00:00:00 UTC.
namespace MCPStoredDates {
constexpr double referenceSince1970 = 978307200;
inline double encode(Date date) {
    return date.secondsSince1970 - referenceSince1970;
}
inline Date decode(double seconds) {
    return Date::fromSeconds(seconds + referenceSince1970);
}
} // namespace MCPStoredDates
