#pragma once

#include "core/ClipTypes.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class CommandContext;
class ImageHostGateway;
struct UploadRecord;

// The image-hosting entries of a card's menu and its accessibility action, as the cards call them.
// ImageUploadCommands carries them out; ui tests record them.
class CardImageHosting {
public:
    virtual ~CardImageHosting() = default;
    virtual void upload(const ClipItem& clip) = 0;
    virtual void copyLink(const ClipItem& clip, bool markdown) = 0;
    virtual void openLink(const ClipItem& clip) = 0;
};

// Uploads image clips to the user's bucket through the hosting service, copies and opens their links and
// deletes the bucket copy. The upload states are the model's, which the cards observe; the messages, the
// clipboard, the panel and the desktop are reached through the model's neighbours.
// A QObject so that answers arriving after it went are dropped.
class ImageUploadCommands : public QObject, public CardImageHosting {
public:
    // Without a host nothing is uploaded or deleted; `showSettings` opens the image-hosting settings.
    ImageUploadCommands(CommandContext& context, ImageHostGateway* host, std::function<void()> showSettings);

    // Uploads an image clip and copies its link (plain or Markdown, as configured); with incomplete settings
    // the panel hides and the image-hosting settings open instead. One upload of a clip at a time.
    void upload(const ClipItem& clip) override;
    void copyLink(const ClipItem& clip, bool markdown) override;
    // Only http and https links are opened.
    void openLink(const ClipItem& clip) override;
    // Deletes the bucket copy; the panel's alert calls it once the person confirmed
    // AppModel::requestDeleteUpload().
    void deleteUpload(const ClipItem& clip);

    // The copied text: the public link, or "![title](link)".
    static QString linkText(const UploadRecord& record, const ClipItem& clip, bool markdown);

private:
    CommandContext& context;
    ImageHostGateway* host;
    std::function<void()> showSettings;
    // Clips whose upload waits for the settings to be read: a second upload is not started meanwhile.
    QSet<QString> readingSettings;
};
