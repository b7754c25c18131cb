#pragma once

#include "core/ClipTypes.h"
#include "model/settings/AIToolsSource.h"

class UserDefaults;

// What the settings panes show in snapshot mode: fixed sample data, nothing reaches a keychain or a server.
class SampleAIToolsSource : public AIToolsSource {
public:
    // Filled: a running server, three apps and 20 tool calls; else nothing yet.
    SampleAIToolsSource(bool filled, Date now);
    bool isReady() const override { return true; }
    void prepare() override {}
    Status status() const override { return state; }
    QList<Client> clients() const override { return list; }
    QList<Activity> activity() const override { return log; }
    QList<Kind> kinds() const override { return {}; }
    void applySettings() override {}
    void add(int, std::function<void(AddOutcome, QString)>) override {}
    void copy(const QString&, std::function<void(std::optional<QString>)>) override {}
    void revoke(const QString&) override {}
    void clearActivity() override {}

    // The pinboards the pane lists, and the settings that show the filled pane.
    static QList<Pinboard> pinboards();
    static void fill(UserDefaults& defaults);

private:
    Status state;
    QList<Client> list;
    QList<Activity> log;
};
