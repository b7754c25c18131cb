#include "model/settings/ToolServerHost.h"

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/PasteService.h"
#include "platform/KeychainStore.h"
#include "services/mcp/MCPClientStore.h"
#include "services/mcp/MCPService.h"

#include <QDir>
#include <QMetaObject>
#include <QThread>
#include <mutex>

// The client store made on the worker thread, waiting for the main thread to take it.
struct ToolServerHost::Pending {
    std::mutex lock;
    std::unique_ptr<MCPClientStore> store;
};

ToolServerHost::ToolServerHost(Parts p) : parts(std::move(p)) {
    reads.setMaxThreadCount(1);
    Settings::observe(*parts.defaults, {Settings::Keys::mcpEnabled, Settings::Keys::mcpPort}, this,
                      [this] { settingChanged(); });
}

ToolServerHost::~ToolServerHost() {
    // A read still running uses the keychain and the settings, which go after this.
    reads.waitForDone();
    mcp.reset(); // its server thread ends before the store and the log it reports to
}

QString ToolServerHost::bridgePathBeside(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("sorvanta-mcp"));
}

std::pair<bool, quint16> ToolServerHost::wanted() const {
    return {Settings::boolValue(*parts.defaults, Settings::Keys::mcpEnabled), MCPService::portSetting(*parts.defaults)};
}

void ToolServerHost::applySettings() {
    const std::pair<bool, quint16> want = wanted();
    if (!mcp) {
        if (want.first && !pending)
            startBuilding(); // applies once the keys are read
        else if (!want.first)
            applied = want; // never on: nothing to stop
        return;
    }
    applied = want;
    mcp->applySettings();
}

void ToolServerHost::settingChanged() {
    // Only these two change whether and where it listens; every other setting reaches the service's own
    // authorisation snapshot. Starting again is not free (it replaces the listener), so an unchanged outcome
    // is left alone.
    if (applied && *applied == wanted())
        return;
    applySettings();
}

void ToolServerHost::startBuilding() {
    pending = std::make_shared<Pending>();
    KeychainStore* keychain = parts.keychain;
    UserDefaults* defaults = parts.defaults;
    QThread* home = thread();
    reads.start([this, job = pending, keychain, defaults, home] {
        MCPClientStore::ReadSecret read = [keychain](const QString& account) -> std::optional<QString> {
            return keychain ? keychain->get(account) : std::nullopt;
        };
        MCPClientStore::WriteSecret write = [keychain](const QString& value, const QString& account) {
            return keychain && keychain->set(value, account);
        };
        // A revoked key stops working at once (its digest goes); the keychain forgets it on the worker.
        MCPClientStore::RemoveSecret remove = [this, keychain](const QString& account) {
            if (keychain)
                reads.start([keychain, account] { keychain->remove(account); });
            return keychain != nullptr;
        };
        // The store reads every client's key as it is made: here, not on the main thread.
        auto store = std::make_unique<MCPClientStore>(*defaults, std::move(read), std::move(write), std::move(remove));
        store->moveToThread(home);
        {
            std::lock_guard guard(job->lock);
            job->store = std::move(store);
        }
        QMetaObject::invokeMethod(this, [this] { finishBuilding(); }, Qt::QueuedConnection);
    });
}

void ToolServerHost::finishBuilding() {
    if (!pending)
        return;
    {
        std::lock_guard guard(pending->lock);
        clients = std::move(pending->store);
    }
    pending.reset();
    if (!clients)
        return;
    log = std::make_unique<MCPAccessLog>(*parts.defaults);
    clients->onChange = [this] { notify(); };
    // A client added by hand in the settings file: its key is read on the worker, then the server takes it.
    clients->readKeyLater = [this](const QString& id) {
        readKey(id, [this, id](const std::optional<QString>& key) {
            if (!key || !clients)
                return;
            clients->acceptKey(id, *key);
            if (mcp)
                mcp->reload();
        });
    };
    log->onChange = [this] { notify(); };
    PasteService* paste = parts.paste;
    const auto copyText = [paste](const QString& text) {
        if (!paste)
            return false;
        paste->writeTextToPasteboard(text, true); // marked concealed; capture skips our own change
        return true;
    };
    mcp = std::make_unique<MCPService>(*parts.defaults, *parts.database, *parts.notifications, *clients,
                                       *log, parts.version.isEmpty() ? QStringLiteral("dev") : parts.version,
                                       parts.bridgePath, copyText);
    mcp->onStateChanged = [this, service = mcp.get()] {
        const MCPHTTPServer::State& state = service->state();
        switch (state.kind) {
        case MCPHTTPServer::State::Kind::running:
            Diagnostics::log(QStringLiteral("AI tool server listening on 127.0.0.1 port %1").arg(state.port));
            break;
        case MCPHTTPServer::State::Kind::failed:
            Diagnostics::log(QStringLiteral("AI tool server cannot listen on port %1: %2")
                                 .arg(service->port())
                                 .arg(state.errorMessage));
            break;
        case MCPHTTPServer::State::Kind::stopped:
            Diagnostics::log(QStringLiteral("AI tool server stopped"));
            break;
        }
        notify();
    };
    applySettings();
    notify();
}

void ToolServerHost::prepare() {
    if (!mcp && !pending)
        startBuilding(); // applies the settings once read: the server stays off unless it is wanted
}

void ToolServerHost::observe(QObject* context, std::function<void()> changed) {
    listeners.emplace_back(context, std::move(changed));
}

void ToolServerHost::notify() {
    std::erase_if(listeners, [](const auto& listener) { return listener.first.isNull(); });
    const auto current = listeners; // a listener may add another
    for (const auto& listener : current)
        if (listener.first)
            listener.second();
}

void ToolServerHost::addClient(MCPClientKind kind,
                                 std::function<void(std::optional<MCPClient> client, QString key)> done) {
    if (!clients || !clients->canAdd() || !parts.keychain) {
        QMetaObject::invokeMethod(this, [done] { done(std::nullopt, QString()); }, Qt::QueuedConnection);
        return;
    }
    KeychainStore* keychain = parts.keychain;
    reads.start([this, keychain, kind, done] {
        const std::optional<MCPClientStore::NewKey> made = MCPClientStore::makeClientKey(
            [keychain](const QString& value, const QString& account) { return keychain->set(value, account); });
        QMetaObject::invokeMethod(
            this,
            [this, keychain, kind, made, done] {
                std::optional<MCPClient> client;
                if (made && clients)
                    client = clients->insert(kind, *made);
                if (!client) {
                    if (made) // listed nowhere: its key goes too
                        reads.start([keychain, account = MCPClientStore::account(made->id)] {
                            keychain->remove(account);
                        });
                    done(std::nullopt, QString());
                    return;
                }
                done(client, made->key);
            },
            Qt::QueuedConnection);
    });
}

void ToolServerHost::readKey(const QString& clientID, std::function<void(std::optional<QString> key)> done) {
    KeychainStore* keychain = parts.keychain;
    reads.start([this, keychain, clientID, done] {
        std::optional<QString> key = keychain ? keychain->get(MCPClientStore::account(clientID)) : std::nullopt;
        if (key && key->isEmpty())
            key.reset();
        QMetaObject::invokeMethod(this, [key, done] { done(key); }, Qt::QueuedConnection);
    });
}
