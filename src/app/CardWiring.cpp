/*
 * Carries the card commands to the services outside the model: copies go to the paste service, a
 * stacked paste goes to the paste stack, and recognised text is first read from the model's
 * content. Each service pointer is tested before use, so a missing one is survivable. Recognised
 * text leaves through copyText(), so it too depends on the paste service.
 */
#include "app/CardWiring.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/PasteStack.h"
#include "ui/shared/CopiedHUD.h"

CardWiring::CardWiring(AppModel& model, PasteService* paste, CopiedHUD* messages, PanelControl* panel,
                       std::function<void()> recognizeText)
    : model(model), paste(paste), messages(messages), panel(panel), recognizeText(std::move(recognizeText)) {}

// Held through a QPointer, so a stack destroyed elsewhere reads as null and pasteAsStack() ends
// before it hides the panel.
void CardWiring::setPasteStack(PasteStack* s) {
    stack = s;
}

void CardWiring::copy(const QList<ClipItem>& clips, bool plainText) {
    if (paste)
        paste->copy(clips, plainText);
}

void CardWiring::copyText(const QString& text, bool concealed) {
    if (paste)
        paste->copyText(text, concealed);
}

void CardWiring::pasteAsStack(const QList<ClipItem>& clips) {
    if (!stack) {
        Diagnostics::log(QStringLiteral("Paste as Stack: the paste stack is not available"));
        return;
    }
    // The panel goes first, giving the keyboard back to the window the stack pastes into.
    if (panel)
        panel->hide(true);
    stack->begin(clips);
}

// No result yet asks for a recognition pass and copies nothing; an empty result is only reported;
// text is copied with the clip's concealed mark. Nothing here retries after the pass, so the
// command has to be given again.
void CardWiring::copyRecognizedText(const ClipItem& clip) {
    const std::optional<ClipContent::RecognizedText> result = model.content().recognizedText(clip.id);
    if (!result) {
        if (messages)
            messages->showStatus(L10n::t(QStringLiteral("Text in this image hasn't been recognized yet.")),
                                 QStringLiteral("hourglass"), StatusTint::neutral, AppModel::statusDurationSeconds);
        if (recognizeText)
            recognizeText();
        return;
    }
    if (result->text.isEmpty()) {
        if (messages)
            messages->showStatus(L10n::t(QStringLiteral("No text found in this image.")),
                                 QStringLiteral("text.viewfinder"), StatusTint::neutral,
                                 AppModel::statusDurationSeconds);
        return;
    }
    copyText(result->text, isConcealed(clip));
}

bool CardWiring::isConcealed(const ClipItem& clip) {
    // A store that cannot tell counts as concealed: a secret is never written unmarked.
    return model.content().isConcealed(clip.id);
}
