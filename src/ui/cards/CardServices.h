#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <QString>

// What a card's commands reach besides the application model: the paste service's copies and the
// paste stack. The application wires the real ones; tests record the calls. (Image hosting is the
// model's, model/commands/ImageUploadCommands.h.)
class CardServices {
public:
    virtual ~CardServices() = default;
    // Copies the clips (whole texts) without pasting.
    virtual void copy(const QList<ClipItem>& clips, bool plainText) = 0;
    // One text onto the clipboard, confirmed with the copy sound and "Copied to Clipboard".
    virtual void copyText(const QString& text, bool concealed) = 0;
    // Hides the panel and starts the paste stack with the clips.
    virtual void pasteAsStack(const QList<ClipItem>& clips) = 0;
    // The text recognised in an image clip onto the clipboard.
    virtual void copyRecognizedText(const ClipItem& clip) = 0;
    // Whether the clip's content is concealed (a password manager's copy); true when unknown.
    virtual bool isConcealed(const ClipItem& clip) = 0;
};
