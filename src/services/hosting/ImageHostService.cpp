#include "services/hosting/ImageHostService.h"

#include "core/UserDefaults.h"
#include "services/hosting/ImageHostError.h"
#include "services/hosting/ImageHostSettings.h"

#include <QMetaObject>
#include <QtConcurrent>

ImageHostService::ImageHostService(Database& database, KeychainStore& keychain, UserDefaults& defaults,
                                   HttpTransport& transport, Clock& clock)
    : keychain(keychain), defaults(defaults), hostUploader(database, transport, clock) {
    operations.setMaxThreadCount(1);
    reads.setMaxThreadCount(1);
}

ImageHostService::~ImageHostService() {
    stopping->cancel();
    operations.waitForDone();
    reads.waitForDone();
}

ImageHostConfig ImageHostService::configuration(const Settings& settings) {
    if (!settings.configuration)
        return ImageHostConfig();
    return *static_cast<const ImageHostConfig*>(settings.configuration.get());
}

ImageHostGateway::Settings ImageHostService::settingsFor(const ImageHostConfig& config) {
    Settings settings;
    settings.isComplete = config.validationProblems().isEmpty();
    settings.target = config.target();
    settings.markdownLinks = config.linkFormat == UploadLinkFormat::markdown;
    settings.configuration = std::make_shared<const ImageHostConfig>(config);
    return settings;
}

void ImageHostService::loadSettings(std::function<void(Settings)> done) {
    QThreadPool* pool = &reads;
    QtConcurrent::run(pool, [this, done = std::move(done)] {
        const Settings settings = settingsFor(ImageHostSettings::load(defaults, keychain));
        QMetaObject::invokeMethod(&home, [done, settings] { done(settings); }, Qt::QueuedConnection);
    });
}

void ImageHostService::run(std::function<Outcome()> work, std::function<void(Outcome)> done) {
    QtConcurrent::run(&operations, [this, work = std::move(work), done = std::move(done)] {
        Outcome outcome;
        try {
            outcome = work();
        } catch (...) {
            outcome.failure = imageHostFailureText(std::current_exception());
        }
        QMetaObject::invokeMethod(&home, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    });
}

void ImageHostService::upload(const ClipItem& clip, const Settings& settings, std::function<void(Outcome)> done) {
    const ImageHostConfig config = configuration(settings);
    run(
        [this, clip, config] {
            Outcome outcome;
            outcome.record = hostUploader.upload(clip, config, stopping);
            return outcome;
        },
        std::move(done));
}

void ImageHostService::remove(const UploadRecord& record, const Settings& settings,
                              std::function<void(Outcome)> done) {
    const ImageHostConfig config = configuration(settings);
    run(
        [this, record, config] {
            hostUploader.deleteUpload(record, config);
            return Outcome();
        },
        std::move(done));
}
