#pragma once

#include "ui/cards/CardServices.h"

#include <functional>

class AppModel;
class CopiedHUD;
class PasteService;

// What the cards' commands reach outside the model: the paste service's copies, recognised text,
// the paste stack and image hosting. Either may be missing: the command then does nothing.
class CardWiring : public CardServices, public CardImageHosting {
public:
    CardWiring(AppModel& model, PasteService* paste, CopiedHUD* messages);

    // The paste stack and image hosting hand their entry points over when they exist.
    std::function<void(const QList<ClipItem>&)> startPasteStack;
    CardImageHosting* hosting = nullptr;

    void copy(const QList<ClipItem>& clips, bool plainText) override;
    void copyText(const QString& text, bool concealed) override;
    void pasteAsStack(const QList<ClipItem>& clips) override;
    void copyRecognizedText(const ClipItem& clip) override;
    bool isConcealed(const ClipItem& clip) override;

    void upload(const ClipItem& clip) override;
    void copyLink(const ClipItem& clip, bool markdown) override;
    void openLink(const ClipItem& clip) override;

private:
    AppModel& model;
    PasteService* paste;
    CopiedHUD* messages;
};
