#pragma once

#include "services/hosting/ImageHostGateway.h"
#include "services/hosting/ImageHostUploader.h"

#include <QObject>
#include <QThreadPool>
#include <memory>

class KeychainStore;
class UserDefaults;

// The image host behind the model's upload commands: reads the configuration from the keychain and runs the
// uploader's operations one at a time on a worker of their own, answering on the thread that made the service.
// Going away raises the cancel flag of a running upload and waits for it.
class ImageHostService : public ImageHostGateway {
public:
    ImageHostService(Database& database, KeychainStore& keychain, UserDefaults& defaults, HttpTransport& transport,
                     Clock& clock = Clock::system());
    ~ImageHostService() override;

    void loadSettings(std::function<void(Settings)> done) override;
    void upload(const ClipItem& clip, const Settings& settings, std::function<void(Outcome)> done) override;
    void remove(const UploadRecord& record, const Settings& settings, std::function<void(Outcome)> done) override;

    // The settings pane's operations: the keychain on the read worker, the probe one operation among the others,
    // the store read on the read worker, and clean-up deletions on a pool of their own, three at a time.
    struct Loaded {
        bool readable = true;
        ImageHostConfig config;
    };
    void loadConfiguration(std::function<void(Loaded)> done);
    void saveConfiguration(const ImageHostConfig& config, std::function<void(bool stored)> done);
    void clearConfiguration(std::function<void(bool cleared)> done);
    // The measured times, or the failure's text.
    void probe(const ImageHostConfig& config,
               std::function<void(std::optional<ImageHostProbeResult> result, QString failure)> done);
    void uploads(std::function<void(Database::UploadStats stats, QList<UploadRecord> records)> done);
    // A raised flag ends a deletion in flight and keeps those not begun from starting; each ends as failed.
    void deleteForCleanup(const UploadRecord& record, const ImageHostConfig& config,
                          std::shared_ptr<const CancelFlag> cancel, std::function<void(bool deleted)> done);
    static constexpr int cleanupWidth = 3;

    // The configuration the settings carry (the empty one when they carry none).
    static ImageHostConfig configuration(const Settings& settings);
    static Settings settingsFor(const ImageHostConfig& config);

    ImageHostUploader& uploader() { return hostUploader; }

private:
    void run(std::function<Outcome()> work, std::function<void(Outcome)> done);

    Database& database;
    KeychainStore& keychain;
    UserDefaults& defaults;
    ImageHostUploader hostUploader;
    std::shared_ptr<CancelFlag> stopping = std::make_shared<CancelFlag>();
    QThreadPool operations; // one at a time, like the store's own queue
    QThreadPool reads;      // keychain reads never wait behind an upload
    QThreadPool cleanups;   // a clean-up's deletions, three at a time; the store serialises its own calls
    QObject home;           // answers are delivered in its thread
};
