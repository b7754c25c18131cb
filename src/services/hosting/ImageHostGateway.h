#pragma once

#include "core/ClipTypes.h"
#include "core/store/Database.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The image host as the model's upload commands use it: ImageHostService is the one, tests answer by hand. The
// commands never see the configuration's secrets, only what they decide on. Every answer arrives on the main
// thread, later: the keychain and the network are other programs.
class ImageHostGateway {
public:
    // The stored configuration, read afresh.
    struct Settings {
        bool isComplete = false; // no validation problems
        QString target;          // the endpoint and bucket uploads go to
        bool markdownLinks = false;
        std::shared_ptr<const void> configuration; // handed back to upload() and remove() as it is
    };
    struct Outcome {
        std::optional<UploadRecord> record; // upload: the record as stored
        QString failure;                    // the failure's text, empty on success
        bool succeeded() const { return failure.isEmpty(); }
    };

    virtual ~ImageHostGateway() = default;
    virtual void loadSettings(std::function<void(Settings)> done) = 0;
    // Uploads an image clip once per target and checks its public link.
    virtual void upload(const ClipItem& clip, const Settings& settings, std::function<void(Outcome)> done) = 0;
    // Deletes the record's object from the bucket and forgets the record.
    virtual void remove(const UploadRecord& record, const Settings& settings, std::function<void(Outcome)> done) = 0;
};

namespace ImageHostLink {
// Safe inside the brackets of a Markdown link: line breaks become one space, \ [ ] ( ) ! ` get a backslash.
QString escape(const QString& text);
// "![title](url)" with the title escaped and the link's parentheses percent-encoded.
QString markdownImage(const QString& title, const QString& url);
} // namespace ImageHostLink
