#include "app/AIToolsWiring.h"

#include "app/ToolServerWiring.h"
#include "services/mcp/MCPClientStore.h"
#include "services/mcp/MCPService.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AIToolsPage.h"

#include <QPointer>

ToolServerSource::ToolServerSource(ToolServerWiring& wiring, QObject* parent) : AIToolsSource(parent), wiring(wiring) {
    wiring.observe(this, [this] { Q_EMIT changed(); });
}

bool ToolServerSource::isReady() const {
    return wiring.clientStore() && wiring.service();
}

void ToolServerSource::prepare() {
    wiring.prepare();
}

AIToolsSource::Status ToolServerSource::status() const {
    Status status;
    const MCPService* service = wiring.service();
    if (!service)
        return status;
    const MCPHTTPServer::State& state = service->state();
    switch (state.kind) {
    case MCPHTTPServer::State::Kind::running:
        status.kind = Status::Kind::running;
        status.address = QStringLiteral("http://127.0.0.1:%1/mcp").arg(state.port);
        break;
    case MCPHTTPServer::State::Kind::failed:
        status.kind = Status::Kind::failed;
        status.error = state.errorMessage;
        break;
    case MCPHTTPServer::State::Kind::stopped:
        break;
    }
    return status;
}

QList<AIToolsSource::Client> ToolServerSource::clients() const {
    QList<Client> list;
    if (const MCPClientStore* store = wiring.clientStore())
        for (const MCPClient& client : store->clients())
            list.append({client.id, client.name, client.lastUsedAt});
    return list;
}

QList<AIToolsSource::Activity> ToolServerSource::activity() const {
    QList<Activity> list;
    if (const MCPAccessLog* log = wiring.accessLog())
        for (const MCPAccessLog::Entry& entry : log->entries())
            list.append({entry.id, entry.date, entry.client, entry.tool, entry.succeeded});
    return list;
}

QList<AIToolsSource::Kind> ToolServerSource::kinds() const {
    QList<Kind> list;
    for (const MCPClientKind kind : MCPClientKinds::all())
        list.append({int(kind), MCPClientKinds::displayName(kind)});
    return list;
}

void ToolServerSource::applySettings() {
    wiring.applySettings();
}

void ToolServerSource::add(int kind, std::function<void(AddOutcome outcome, QString destination)> done) {
    const auto chosen = MCPClientKind(kind);
    QPointer<ToolServerSource> self(this);
    wiring.addClient(chosen, [self, chosen, done](const std::optional<MCPClient>& client, const QString& key) {
        if (!self)
            return;
        if (!client) {
            done(AddOutcome::notSaved, QString());
            return;
        }
        MCPService* service = self->wiring.service();
        if (service && service->copyConfiguration(*client, key))
            done(AddOutcome::copied, MCPClientKinds::destination(chosen));
        else
            done(AddOutcome::keyUnreadable, QString());
    });
}

void ToolServerSource::copy(const QString& clientID, std::function<void(std::optional<QString> destination)> done) {
    QPointer<ToolServerSource> self(this);
    wiring.readKey(clientID, [self, clientID, done](const std::optional<QString>& key) {
        if (!self)
            return;
        const MCPClientStore* store = self->wiring.clientStore();
        MCPService* service = self->wiring.service();
        if (!key || !store || !service) {
            done(std::nullopt);
            return;
        }
        for (const MCPClient& client : store->clients()) {
            if (client.id != clientID)
                continue;
            if (service->copyConfiguration(client, *key))
                done(MCPClientKinds::destination(client.kind));
            else
                done(std::nullopt);
            return;
        }
        done(std::nullopt); // revoked meanwhile
    });
}

void ToolServerSource::revoke(const QString& clientID) {
    MCPClientStore* store = wiring.clientStore();
    if (!store)
        return;
    for (const MCPClient& client : store->clients()) {
        if (client.id == clientID) {
            store->revoke(client);
            return;
        }
    }
}

void ToolServerSource::clearActivity() {
    if (MCPAccessLog* log = wiring.accessLog())
        log->clear();
}

namespace AIToolsWiring {

void registerPage(SettingsPages& pages, AIToolsSource& source, UserDefaults& defaults,
                  std::function<QList<Pinboard>()> pinboards) {
    AIToolsPane::Parts services;
    services.defaults = &defaults;
    services.source = &source;
    services.pinboards = std::move(pinboards);
    pages.add(SettingsPane::aiTools, std::make_unique<AIToolsPage>(std::move(services)));
}

} // namespace AIToolsWiring
