#pragma once

#include "ui/cards/CardServices.h"

#include <QPointer>
#include <functional>

class AppModel;
class CopiedHUD;
class PanelControl;
class PasteService;
class PasteStack;

// What the cards' commands reach outside the model: the paste service's copies, recognised text and
// the paste stack. A missing service makes its command do nothing. (Image hosting is the model's
// ImageUploadCommands, which the cards call themselves.)
class CardWiring : public CardServices {
public:
    // `recognizeText` asks text recognition for a pass now.
    CardWiring(AppModel& model, PasteService* paste, CopiedHUD* messages, PanelControl* panel,
               std::function<void()> recognizeText);

    // The paste stack is started after the panel; until then "Paste as Stack" does nothing.
    void setPasteStack(PasteStack* stack);

    void copy(const QList<ClipItem>& clips, bool plainText) override;
    void copyText(const QString& text, bool concealed) override;
    void pasteAsStack(const QList<ClipItem>& clips) override;
    void copyRecognizedText(const ClipItem& clip) override;
    bool isConcealed(const ClipItem& clip) override;

private:
    AppModel& model;
    PasteService* paste;
    CopiedHUD* messages;
    PanelControl* panel;
    std::function<void()> recognizeText;
    QPointer<PasteStack> stack;
};
