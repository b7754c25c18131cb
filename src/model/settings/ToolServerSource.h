#pragma once

#include "model/settings/AIToolsSource.h"

#include <functional>

class ToolServerHost;

// The AI Tools pane's view of the tool server: its state, the client store and the access log as the host
// holds them (read off the main thread the first time the pane asks), and the keychain asked on the host's
// worker.
class ToolServerSource : public AIToolsSource {
public:
    explicit ToolServerSource(ToolServerHost& host, QObject* parent = nullptr);

    bool isReady() const override;
    void prepare() override;
    Status status() const override;
    QList<Client> clients() const override;
    QList<Activity> activity() const override;
    QList<Kind> kinds() const override;
    void applySettings() override;
    void add(int kind, std::function<void(AddOutcome outcome, QString destination)> done) override;
    void copy(const QString& clientID, std::function<void(std::optional<QString> destination)> done) override;
    void revoke(const QString& clientID) override;
    void clearActivity() override;

private:
    ToolServerHost& host;
};
