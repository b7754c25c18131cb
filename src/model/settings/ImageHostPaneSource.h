#pragma once

#include "model/settings/ImageHostSource.h"

class ImageHostService;

// The Image Hosting pane's view of the image-host service. Without a service (no keychain) the configuration
// reads as unreadable, so the pane stays disabled and says why.
class ImageHostPaneSource : public ImageHostSource {
public:
    explicit ImageHostPaneSource(ImageHostService* service) : service(service) {}
    void load(std::function<void(Loaded)> done) override;
    void save(const ImageHostConfig& config, std::function<void(bool stored)> done) override;
    void clear(std::function<void(bool cleared)> done) override;
    void probe(const ImageHostConfig& config, std::function<void(ProbeOutcome)> done) override;
    void uploads(std::function<void(Uploads)> done) override;
    void remove(const UploadRecord& record, const ImageHostConfig& config, std::shared_ptr<const CancelFlag> cancel,
                std::function<void(bool deleted)> done) override;

private:
    ImageHostService* service;
};
