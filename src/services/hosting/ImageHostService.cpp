/*
 * Moves every slow image-host task off the caller's thread and posts its answer back as a queued
 * call on the home object. Uploads, removals and probes share one single-thread pool, so they
 * never overlap; configuration work and the upload listing share another; clean-up deletions have
 * a third. Exceptions stop at the worker and come back as a failure text or a false flag. The jobs
 * capture this, so the pools must be drained before the members go away.
 */
#include "services/hosting/ImageHostService.h"

#include "core/UserDefaults.h"
#include "services/hosting/ImageHostError.h"
#include "services/hosting/ImageHostSettings.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

ImageHostService::ImageHostService(Database& database, KeychainStore& keychain, UserDefaults& defaults,
                                   HttpTransport& transport, Clock& clock)
    : database(database), keychain(keychain), defaults(defaults), hostUploader(database, transport, clock) {
    operations.setMaxThreadCount(1);
    reads.setMaxThreadCount(1);
    cleanups.setMaxThreadCount(cleanupWidth);
}

ImageHostService::~ImageHostService() {
    // The flag goes up before the waits, so a running upload can end early. Removals and probes
    // are not given this flag, so the wait lasts until they finish by themselves. Answers still
    // queued for home are dropped when it is destroyed.
    stopping->cancel();
    operations.waitForDone();
    reads.waitForDone();
    cleanups.waitForDone();
}

ImageHostConfig ImageHostService::configuration(const Settings& settings) {
    if (!settings.configuration)
        return ImageHostConfig();
    // The pointer carries no type, so this cast holds only for settings whose configuration was
    // made by settingsFor.
    return *static_cast<const ImageHostConfig*>(settings.configuration.get());
}

ImageHostGateway::Settings ImageHostService::settingsFor(const ImageHostConfig& config) {
    Settings settings;
    settings.isComplete = config.validationProblems().isEmpty();
    settings.target = config.target();
    settings.markdownLinks = config.linkFormat == UploadLinkFormat::markdown;
    // The settings own a constant copy, so later edits to the caller's configuration do not reach
    // an operation started with them.
    settings.configuration = std::make_shared<const ImageHostConfig>(config);
    return settings;
}

void ImageHostService::loadSettings(std::function<void(Settings)> done) {
    QThreadPool* pool = &reads;
    QtConcurrent::run(pool, [this, done = std::move(done)] {
        const Settings settings = settingsFor(ImageHostSettings::load(defaults, keychain));
        // Giving home as the context makes the callback run in that object's thread, from its
        // event loop and not from the worker.
        QMetaObject::invokeMethod(&home, [done, settings] { done(settings); }, Qt::QueuedConnection);
    });
}

void ImageHostService::run(std::function<Outcome()> work, std::function<void(Outcome)> done) {
    QtConcurrent::run(&operations, [this, work = std::move(work), done = std::move(done)] {
        Outcome outcome;
        try {
            outcome = work();
        } catch (...) {
            // An outcome counts as a success when this text is empty, so a failure is visible to
            // the caller only through it.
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
            // The service's own flag goes along, which lets the destructor interrupt the upload.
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

void ImageHostService::loadConfiguration(std::function<void(Loaded)> done) {
    QtConcurrent::run(&reads, [this, done = std::move(done)] {
        const std::optional<ImageHostConfig> stored = ImageHostSettings::loadReadable(defaults, keychain);
        const Loaded loaded{stored.has_value(), stored.value_or(ImageHostConfig())};
        QMetaObject::invokeMethod(&home, [done, loaded] { done(loaded); }, Qt::QueuedConnection);
    });
}

void ImageHostService::saveConfiguration(const ImageHostConfig& config, std::function<void(bool stored)> done) {
    // Loads and saves share a single worker, so a load requested after a save runs after it and
    // sees the new values.
    QtConcurrent::run(&reads, [this, config, done = std::move(done)] {
        const bool stored = ImageHostSettings::save(config, defaults, keychain);
        QMetaObject::invokeMethod(&home, [done, stored] { done(stored); }, Qt::QueuedConnection);
    });
}

void ImageHostService::clearConfiguration(std::function<void(bool cleared)> done) {
    QtConcurrent::run(&reads, [this, done = std::move(done)] {
        const bool cleared = ImageHostSettings::clear(defaults, keychain);
        QMetaObject::invokeMethod(&home, [done, cleared] { done(cleared); }, Qt::QueuedConnection);
    });
}

void ImageHostService::probe(const ImageHostConfig& config,
                             std::function<void(std::optional<ImageHostProbeResult> result, QString failure)> done) {
    // Runs in the same queue as uploads, so the measured times are not disturbed by another of
    // this service's uploads.
    QtConcurrent::run(&operations, [this, config, done = std::move(done)] {
        std::optional<ImageHostProbeResult> result;
        QString failure;
        try {
            result = hostUploader.probe(config);
        } catch (...) {
            failure = imageHostFailureText(std::current_exception());
        }
        QMetaObject::invokeMethod(&home, [done, result, failure] { done(result, failure); }, Qt::QueuedConnection);
    });
}

void ImageHostService::uploads(std::function<void(Database::UploadStats stats, QList<UploadRecord> records)> done) {
    QtConcurrent::run(&reads, [this, done = std::move(done)] {
        // An unavailable store reads as nothing uploaded.
        const Database::UploadStats stats = database.uploadStats();
        const QList<UploadRecord> records = database.allUploads();
        QMetaObject::invokeMethod(&home, [done, stats, records] { done(stats, records); }, Qt::QueuedConnection);
    });
}

void ImageHostService::deleteForCleanup(const UploadRecord& record, const ImageHostConfig& config,
                                        std::shared_ptr<const CancelFlag> cancel, std::function<void(bool deleted)> done) {
    QtConcurrent::run(&cleanups, [this, record, config, cancel, done = std::move(done)] {
        bool deleted = false;
        // A deletion may have waited in the pool while a flag was raised. With ten queued and
        // three running, the other seven then answer false without sending anything.
        if (!(cancel && cancel->isCancelled()) && !stopping->isCancelled()) {
            try {
                hostUploader.deleteUpload(record, config, cancel);
                // Reached only when deleteUpload returns normally; a throw leaves false, and the
                // reason is not passed on.
                deleted = true;
            } catch (...) {
            }
        }
        QMetaObject::invokeMethod(&home, [done, deleted] { done(deleted); }, Qt::QueuedConnection);
    });
}
