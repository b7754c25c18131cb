#include "app/ImageHostWiring.h"

#include "services/hosting/ImageHostService.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/ImageHostPage.h"

#include <QTimer>

namespace {
// Answers later, as the service would, so the pane never sees an answer inside its own call.
template <typename F> void later(F f) {
    QTimer::singleShot(0, [f = std::move(f)] { f(); });
}
} // namespace

void ImageHostPaneSource::load(std::function<void(Loaded)> done) {
    if (!service)
        return later([done] { done(Loaded{false, ImageHostConfig()}); });
    service->loadConfiguration([done](const ImageHostService::Loaded& loaded) { done({loaded.readable, loaded.config}); });
}

void ImageHostPaneSource::save(const ImageHostConfig& config, std::function<void(bool stored)> done) {
    if (!service)
        return later([done] { done(false); });
    service->saveConfiguration(config, std::move(done));
}

void ImageHostPaneSource::clear(std::function<void(bool cleared)> done) {
    if (!service)
        return later([done] { done(false); });
    service->clearConfiguration(std::move(done));
}

void ImageHostPaneSource::probe(const ImageHostConfig& config, std::function<void(ProbeOutcome)> done) {
    if (!service)
        return later([done] { done(ProbeOutcome()); });
    service->probe(config, [done](const std::optional<ImageHostProbeResult>& result, const QString& failure) {
        ProbeOutcome outcome;
        outcome.connected = result.has_value();
        if (result) {
            outcome.uploadMilliseconds = result->uploadMilliseconds;
            outcome.readMilliseconds = result->readMilliseconds;
        }
        outcome.failure = failure;
        done(outcome);
    });
}

void ImageHostPaneSource::uploads(std::function<void(Uploads)> done) {
    if (!service)
        return later([done] { done(Uploads()); });
    service->uploads([done](const Database::UploadStats& stats, const QList<UploadRecord>& records) {
        done(Uploads{stats.count, stats.bytes, records});
    });
}

void ImageHostPaneSource::remove(const UploadRecord& record, const ImageHostConfig& config,
                                 std::shared_ptr<const CancelFlag> cancel, std::function<void(bool deleted)> done) {
    if (!service)
        return later([done] { done(false); });
    service->deleteForCleanup(record, config, std::move(cancel), std::move(done));
}

namespace ImageHostWiring {

void registerPage(SettingsPages& pages, ImageHostSource& source) {
    pages.add(SettingsPane::imageHost, std::make_unique<ImageHostPage>(ImageHostPane::Parts{&source}));
}

} // namespace ImageHostWiring
