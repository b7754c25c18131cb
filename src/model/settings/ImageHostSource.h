#pragma once

#include "core/CancelFlag.h"
#include "core/ImageHostConfig.h"
#include "core/UploadRecord.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

// The image host as the Image Hosting pane sees it, built by app over the image-host service, so the pane sees
// no service. The keychain, the network and the store are asked on workers; every answer arrives later, on the
// main thread.
class ImageHostSource {
public:
    struct Loaded {
        // False when the keychain could not be asked (locked, no Secret Service): `config` is then the empty
        // one and must not be saved over what may be stored.
        bool readable = true;
        ImageHostConfig config;
    };
    struct ProbeOutcome {
        bool connected = false;
        qint64 uploadMilliseconds = 0;
        qint64 readMilliseconds = 0;
        QString failure; // translated, free of secrets
    };
    struct Uploads {
        int count = 0; // every target
        qint64 bytes = 0;
        QList<UploadRecord> records; // every target, newest first
    };

    virtual ~ImageHostSource() = default;
    virtual void load(std::function<void(Loaded)> done) = 0;
    // False when the keychain refused it.
    virtual void save(const ImageHostConfig& config, std::function<void(bool stored)> done) = 0;
    // Stores the empty configuration and removes the older storage; false unless all of it succeeded.
    virtual void clear(std::function<void(bool cleared)> done) = 0;
    virtual void probe(const ImageHostConfig& config, std::function<void(ProbeOutcome)> done) = 0;
    virtual void uploads(std::function<void(Uploads)> done) = 0;
    // Deletes the record's object from the bucket and then the record; a failed deletion keeps the record as
    // needing clean-up. Several run at once; a raised `cancel` ends those still in flight as failed.
    virtual void remove(const UploadRecord& record, const ImageHostConfig& config,
                        std::shared_ptr<const CancelFlag> cancel, std::function<void(bool deleted)> done) = 0;
};
