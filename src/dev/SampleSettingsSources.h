#pragma once

#include "core/ClipTypes.h"
#include "model/CaptureSwitch.h"
#include "model/settings/AIToolsSource.h"
#include "model/settings/DataFolder.h"
#include "model/settings/ImageHostSource.h"
#include "model/settings/SyncControl.h"
#include "model/settings/SyncServerSource.h"
#include "core/UserDefaults.h"
#include "ui/settings/SettingsPage.h"

#include <QTemporaryDir>
#include <memory>
#include <optional>

class CaptureRulesEditor;
class HotKeyManager;
class ShortcutRecorderCoordinator;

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

// The image host with a filled form and uploads, some needing attention; deletions never end, so a clean-up
// shows running.
class SampleImageHostSource : public ImageHostSource {
public:
    SampleImageHostSource(bool filled, Date now);
    // On a later turn of the event loop, as the keychain answers: the pane is in its window by then, greyed
    // until the answer, as the program shows it.
    void load(std::function<void(Loaded)> done) override;
    // False: as without a desktop keychain.
    bool readable = true;
    void save(const ImageHostConfig&, std::function<void(bool)> done) override { done(true); }
    void clear(std::function<void(bool)> done) override { done(false); }
    // Answers with `probeAnswer`; without one the probe runs on and on.
    void probe(const ImageHostConfig&, std::function<void(ProbeOutcome)> done) override {
        if (probeAnswer)
            done(*probeAnswer);
    }
    std::optional<ProbeOutcome> probeAnswer;
    void uploads(std::function<void(Uploads)> done) override { done(answer); }
    void remove(const UploadRecord&, const ImageHostConfig&, std::shared_ptr<const CancelFlag>,
                std::function<void(bool)>) override {}

private:
    ImageHostConfig config;
    Uploads answer;
};

// Capture as the Privacy pane sees it: running, never paused by the picture.
class SampleCaptureSwitch : public CaptureSwitch {
public:
    bool isPaused() const override { return false; }
    void setPaused(bool) override {}
    QString statusText() const override;
};

// Filled: capture rules and ignored applications as someone who set some up has them.
void fillPrivacySample(UserDefaults& defaults);

// The sync server dialog's source: a filled form for a server elsewhere, or for a socket folder on this
// computer without encryption; tests answer at once with `answer`.
class SampleSyncServerSource : public SyncServerSource {
public:
    enum class Sample { empty, remote, socketFolder };
    explicit SampleSyncServerSource(Sample sample) : sample(sample) {}
    void load(std::function<void(Loaded)> done) override;
    void test(const SyncServerForm&, const std::optional<QString>&, std::function<void(TestOutcome)> done) override {
        done(answer);
    }
    void setUp(const SyncServerForm&, const std::optional<QString>&, std::function<void(TestOutcome)> done) override {
        done(answer);
    }
    void save(const SyncServerForm&, const std::optional<QString>&, std::function<void(SaveOutcome)> done) override {
        done({true, QString()});
    }
    void cancel() override {}

    TestOutcome answer;

private:
    Sample sample;
};

// Cloud sync as the General pane shows it: off, on and synced a few minutes ago, or on after a run that
// could not reach the server. Nothing runs; the buttons do nothing.
class SampleSyncControl : public SyncControl {
public:
    enum class Sample { off, synced, failed };
    // Stores the switch the sample has.
    SampleSyncControl(Sample sample, UserDefaults& defaults, Date now);
    void setEnabled(bool) override {}
    void syncNow() override {}
    void confirmAccountChange(const std::optional<QString>&) override {}
    QString statusText() const override { return status; }
    bool isSyncing() const override { return false; }
    std::optional<QString> pendingScope() const override { return std::nullopt; }

private:
    QString status;
};

// A data folder of a few files; `failure`, when set, is the store's last failed write.
class SampleDataFolder : public DataFolder {
public:
    explicit SampleDataFolder(QString root, std::optional<QString> failure = std::nullopt);
    QString rootPath() const override { return root; }
    QString proposedExportName() const override { return QStringLiteral("Sorvanta-history.json"); }
    std::optional<QString> lastWriteFailure() override { return failure; }
    void retryStorage() override {}
    void exportHistory(const QString&) override {}
    void backup(const QString&) override {}
    void restore(const QString&, const QString&) override {}

private:
    QString root;
    std::optional<QString> failure;
};

// Every pane of the settings window over the samples above, as the settings snapshots show them; nothing
// reaches the desktop, a keychain, a data folder in use or a server.
class SampleSettingsPanes {
public:
    struct Options {
        bool filled = false;          // the panes in use, else as on a first opening
        bool keychainReadable = true; // false: as without a desktop keychain
        SampleSyncControl::Sample sync = SampleSyncControl::Sample::off;
        std::optional<QString> storageFailure; // the store's last failed write: the General pane's banner
        std::optional<ImageHostSource::ProbeOutcome> probeAnswer; // what Test Connection hears; none: it runs on
    };
    explicit SampleSettingsPanes(Options options);
    ~SampleSettingsPanes();

    SettingsPages& pages() { return registry; }
    UserDefaults& defaults() { return settings; }

private:
    QTemporaryDir root;
    UserDefaults settings;
    SettingsPages registry;
    SampleSyncControl sync;
    SampleSyncServerSource syncServer{SampleSyncServerSource::Sample::remote};
    SampleDataFolder data;
    std::unique_ptr<HotKeyManager> hotKeys;
    std::unique_ptr<ShortcutRecorderCoordinator> recorders;
    SampleCaptureSwitch capture;
    std::unique_ptr<CaptureRulesEditor> rules;
    std::unique_ptr<SampleAIToolsSource> tools;
    std::unique_ptr<SampleImageHostSource> host;
};
