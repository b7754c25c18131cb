/*
 * Runs the tool server as the settings ask and decides which keys it accepts. reload() builds a
 * snapshot of clients and policy on this object's thread and publishes it under authLock;
 * authorize() picks it up on the server's thread. In the other direction, state changes, key use,
 * log entries and clipboard changes are posted to this object with invokeMethod, so the stores and
 * handlers are not touched from the server's thread. applySettings() is what starts and ends the
 * server, while a changed setting on its own leads only to reload().
 */
#include "services/mcp/MCPService.h"

#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <QMetaObject>

MCPService::MCPService(UserDefaults& defaults, Database& database, NotificationCenter& notifications,
                       MCPClientStore& clients, MCPAccessLog& accessLog, QString version, QString bridgePath,
                       CopyText copyText, QObject* parent)
    : QObject(parent), defaults(defaults), database(database), notifications(notifications), clients(clients),
      accessLog(accessLog), version(std::move(version)), bridge(std::move(bridgePath)), copyText(std::move(copyText)) {
    // A change of what the snapshot is made of rebuilds it: the client list, writes, scope and the privacy settings.
    namespace K = Settings::Keys;
    // The port is not in this list, since the snapshot does not depend on it; a new port takes
    // effect through applySettings(). No snapshot exists until the first reload(), and authorize()
    // refuses every key until then.
    Settings::observe(defaults,
                      {K::mcpEnabled, K::mcpAllowWrites, K::mcpClients, K::mcpLimitPinboards, K::mcpPinboards,
                       K::captureRules, K::excludedApps, K::ignoreSecrets},
                      this, [this] { reload(); });
}

MCPService::~MCPService() {
    server.reset(); // its thread ends before anything it calls back into goes
}

quint16 MCPService::portSetting(const UserDefaults& defaults) {
    return quint16(Settings::integerValue(defaults, Settings::Keys::mcpPort));
}

quint16 MCPService::port() const {
    return portSetting(defaults);
}

QString MCPService::endpointURL() const {
    // The path has to stay equal to MCPHTTPServer::path, or copied configurations would point
    // where the server does not answer.
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port());
}

void MCPService::applySettings() {
    // Comes before start() so that the first request already finds a snapshot with the current
    // clients.
    reload();
    if (Settings::boolValue(defaults, Settings::Keys::mcpEnabled)) {
        if (!server) {
            server = std::make_unique<MCPHTTPServer>(
                database, version, [this](const QString& key) { return authorize(key, Date::now()); },
                [this] {
                    QMetaObject::invokeMethod(this, [this] { notifications.post(Notifications::clipboardDidChange); });
                });
        }
        // Starting again replaces the listener, so a changed port takes effect.
        server->start(port(), [this](const MCPHTTPServer::State& state) {
            QMetaObject::invokeMethod(this, [this, state] {
                // The same outcome can be reported again after a restart on an unchanged port; the
                // comparison keeps onStateChanged for real changes.
                if (currentState != state) {
                    currentState = state;
                    if (onStateChanged)
                        onStateChanged();
                }
            });
        });
        return;
    }
    server.reset();
    // No start() follows on this path to report an outcome, so the stopped state is set here
    // directly.
    if (currentState != MCPHTTPServer::State::stopped()) {
        currentState = MCPHTTPServer::State::stopped();
        if (onStateChanged)
            onStateChanged();
    }
}

void MCPService::reload() {
    // A new snapshot is filled each time and the published one is left alone, because a request
    // may still be reading it on the server's thread.
    auto next = std::make_shared<AccessSnapshot>();
    next->isEnabled = Settings::boolValue(defaults, Settings::Keys::mcpEnabled);
    next->allowWritesSetting = Settings::boolValue(defaults, Settings::Keys::mcpAllowWrites);

    // The policy is rebuilt only when what it is made of changed: the client list and the access log are
    // written after nearly every request, and each write comes back here.
    const std::optional<QByteArray> rulesData = Settings::dataValue(defaults, Settings::Keys::captureRules);
    MCPPolicy fresh = MCPPolicy::fromSettingsWithoutRules(defaults);
    // The stored bytes are compared, which avoids parsing the rules. captureRulesRead tells "not
    // read yet" from "read and absent", as the cached data is empty in both cases.
    const bool rulesUnchanged = captureRulesRead && rulesData == cachedCaptureRulesData;
    // These three fields are the ones fromSettingsWithoutRules() fills, so a setting added there
    // needs a comparison here too, or its change would go unnoticed.
    if (rulesUnchanged && cachedBasePolicy && cachedBasePolicy->pinboardScope == fresh.pinboardScope &&
        cachedBasePolicy->excludedApps == fresh.excludedApps && cachedBasePolicy->ignoreSecrets == fresh.ignoreSecrets) {
        next->basePolicy = *cachedBasePolicy;
    } else {
        if (!rulesUnchanged) {
            cachedCaptureRulesData = rulesData;
            captureRulesRead = true;
            fresh.captureRules = MCPPolicy::loadCaptureRules(defaults);
        } else if (cachedBasePolicy) {
            fresh.captureRules = cachedBasePolicy->captureRules;
        }
        fresh.compiledIgnoreRules = MCPPolicy::compileIgnoreRules(fresh.captureRules);
        cachedBasePolicy = fresh;
        next->basePolicy = fresh;
    }

    if (next->isEnabled) {
        // Rebuilt from the present client list, so the digest of a removed client drops out of the
        // cache. A digest is looked for in the cache, then in the store's hashes, and last by
        // reading the key itself.
        QHash<QString, QByteArray> kept;
        for (const MCPClient& client : clients.clients()) {
            QByteArray digest = cachedClientTokenHashes.value(client.id);
            if (digest.isEmpty()) {
                // The store hashed the keys it read when it was made (off the main thread in the program), so
                // turning the server on does not ask the keychain again and wait on it here.
                for (auto it = clients.tokenHashes().cbegin(); it != clients.tokenHashes().cend(); ++it) {
                    // The map runs from digest to client id, so finding the digest of a client
                    // means searching by value.
                    if (it.value() == client.id) {
                        digest = it.key();
                        break;
                    }
                }
            }
            if (digest.isEmpty()) {
                // A key that could not be read is not asked for again while the server stays on: every tool call
                // writes the settings and so reloads, and each read may wait on a locked keychain.
                if (unreadableKeys.contains(client.id))
                    continue;
                const std::optional<QString> key =
                    clients.secretReader() ? clients.secretReader()(MCPClientStore::account(client.id)) : std::nullopt;
                if (!key || key->isEmpty()) {
                    unreadableKeys.insert(client.id);
                    continue; // it cannot authenticate
                }
                digest = MCPClientStore::hash(*key);
            }
            kept.insert(client.id, digest);
            next->clientsByTokenHash.insert(digest, {client.id, client.name});
        }
        cachedClientTokenHashes = kept;
    } else {
        cachedClientTokenHashes.clear();
        // Forgetting the unreadable keys lets them be tried once more when the server is turned on
        // again.
        unreadableKeys.clear();
    }

    // Taken only now, since reading keys above may wait for long and authorize() would be held up
    // on the server's thread.
    std::lock_guard lock(authLock);
    snapshot = next;
    if (next->isEnabled) {
        QSet<QString> ids;
        for (const ClientEntry& entry : next->clientsByTokenHash)
            ids.insert(entry.id);
        // Drops the times of clients that are gone, so the map does not outgrow the client list.
        lastNotedUse.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    } else {
        lastNotedUse.clear();
    }
}

std::optional<MCPHTTPServer::Context> MCPService::authorize(const QString& token, Date now) {
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray digest = MCPClientStore::hash(token);
    std::shared_ptr<const AccessSnapshot> current;
    ClientEntry client;
    bool noteUse = false;
    {
        std::lock_guard lock(authLock);
        if (!snapshot || !snapshot->isEnabled)
            return std::nullopt;
        const auto found = snapshot->clientsByTokenHash.constFind(digest);
        if (found == snapshot->clientsByTokenHash.constEnd())
            return std::nullopt;
        // Sharing ownership keeps this snapshot alive after the lock is released, even if reload()
        // replaces it meanwhile, so the policy can be copied outside the lock.
        current = snapshot;
        client = *found;
        const auto last = lastNotedUse.constFind(client.id);
        // Noting a use writes the settings and so triggers reload(); the interval keeps a busy
        // client from doing that on every request. The time is stored before the note is posted,
        // so the next request does not post a second one.
        if (last == lastNotedUse.constEnd() || now.secondsSince(*last) >= useNotingInterval) {
            lastNotedUse.insert(client.id, now);
            noteUse = true;
        }
    }
    if (noteUse)
        QMetaObject::invokeMethod(this, [this, id = client.id, now] { clients.noteUse(id, now); });

    // A copy, because the base policy is shared by all clients; the write permission and the name
    // are added to the copy alone.
    MCPPolicy policy = current->basePolicy;
    policy.canWrite = current->allowWritesSetting;
    policy.clientName = client.name;
    const QString name = client.name;
    // The name and the call are captured by value, since the entry is written later on this
    // object's thread, when the request may be over.
    return MCPHTTPServer::Context{name, std::move(policy), [this, name](const MCPProtocol::CallRecord& call) {
                                     QMetaObject::invokeMethod(this, [this, name, call] {
                                         accessLog.record(name, call.tool, call.succeeded, Date::now());
                                     });
                                 }};
}

bool MCPService::copyConfiguration(const MCPClient& client) {
    // The snapshot holds digests only, so the key has to be read again here; without a reader or a
    // readable key nothing is copied.
    const std::optional<QString> key =
        clients.secretReader() ? clients.secretReader()(MCPClientStore::account(client.id)) : std::nullopt;
    if (!key || key->isEmpty())
        return false;
    return copyConfiguration(client, *key);
}

bool MCPService::copyConfiguration(const MCPClient& client, const QString& key) {
    if (key.isEmpty())
        return false;
    // Address and port are read from the settings at this moment, so a configuration copied
    // earlier keeps the port it was made with. Without a copyText function the answer is false.
    return copyText && copyText(MCPClientKinds::configuration(client.kind, endpointURL(), key, port(), bridge));
}
