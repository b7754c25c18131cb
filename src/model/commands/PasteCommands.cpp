/*
 * Hands whole clips or a merged text to the paste service. Pasting hides the panel and then waits
 * a short scheduled delay before the hand-over; copying goes to the service directly. Clips are
 * read in full beforehand, so the delayed call carries its own data and checks only that the model
 * still exists. A merge also carries a concealed mark from its parts to the service.
 */
#include "model/commands/PasteCommands.h"

#include "core/Clock.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/commands/CommandContext.h"

#include <QPointer>

// The joined text and whether one of its parts was concealed, kept together so that pasting and
// copying both pass the mark on.
struct PasteCommands::MergeInput {
    QString text;
    bool concealed = false;
};

PasteCommands::PasteCommands(CommandContext& context) : context(context) {}

void PasteCommands::paste(const QList<ClipItem>& clips, bool asPlainText) {
    if (clips.isEmpty())
        return;
    const AppModel::Services& services = context.services;
    const QList<ClipItem> full = context.content.hydrated(clips);

    const bool recordForSuggestions = Settings::boolValue(*services.defaults, Settings::Keys::suggestClips);
    // Without a known target there is nothing to link the clips to, so the paste goes ahead
    // unrecorded.
    const std::optional<QString> target = services.paste ? services.paste->targetBundleID() : std::nullopt;
    if (recordForSuggestions && target) {
        QList<qint64> ids;
        ids.reserve(full.size());
        for (const ClipItem& clip : full)
            ids << clip.id;
        // Off the main thread and never waited for: the paste must not stand behind a write.
        Database* store = &context.store;
        // Taken here and not in the background task, so the record keeps the time of the request
        // however long the write waits.
        const Date at = services.clock->now();
        context.sideWrites.start([store, ids, target = *target, at] { store->recordPaste(ids, target, at); });
    }

    if (services.panel)
        services.panel->hide(false);

    // The panel's hide starts first, so the target can take the keyboard back before the keystroke.
    QPointer<AppModel> self(&context.model);
    // The paste service is looked up through this pointer when the delay ends, and only after the
    // check that the model is still there.
    const AppModel::Services* neighbours = &services;
    services.scheduler->schedule(AppModel::pasteHandOverSeconds, [self, neighbours, full, asPlainText] {
        if (self && neighbours->paste)
            neighbours->paste->paste(full, asPlainText, true, false);
    });
}

void PasteCommands::quickPaste(int index, bool asPlainText) {
    const QList<ClipItem>& clips = context.model.clips();
    // Positions start at 1 and the list at 0, so index 3 pastes clips.at(2). A position beyond the
    // list does nothing.
    if (index < 1 || index > 9 || index > clips.size())
        return;
    paste({clips.at(index - 1)}, asPlainText);
}

bool PasteCommands::canMergeSelection() const {
    int withText = 0;
    for (const ClipItem& clip : context.model.selectedClips()) {
        // The count rises only for clips with a text, and the loop ends at the second one.
        if (!clip.text.isEmpty() && ++withText >= 2)
            return true;
    }
    return false;
}

std::optional<PasteCommands::MergeInput> PasteCommands::mergeInput(MergeSeparator separator) const {
    QStringList texts;
    bool concealed = false;
    for (const ClipItem& clip : context.content.hydrated(context.model.selectedClips())) {
        if (clip.text.isEmpty())
            continue;
        texts << clip.text;
        // A store that cannot tell might be hiding a secret: the merged text is marked rather than leaked.
        concealed = concealed || context.content.isConcealed(clip.id);
    }
    // One text is enough here, although canMergeSelection asks for two; only a selection without
    // any text gives nothing.
    if (texts.isEmpty())
        return std::nullopt;
    return MergeInput{MergeSeparators::merge(texts, separator), concealed};
}

void PasteCommands::mergeAndPaste(MergeSeparator separator, PasteHandOver* pasteService) {
    const std::optional<MergeInput> input = mergeInput(separator);
    const AppModel::Services& services = context.services;
    PasteHandOver* service = pasteService ? pasteService : services.paste;
    if (!input || !service)
        return;
    // Only for this one paste: never stored, so nothing in the history moves.
    ClipItem merged;
    merged.kind = ClipKind::text;
    merged.text = input->text;
    merged.createdAt = services.clock->now();
    // The panel is hidden only for the model's own service; with a service passed in it is left
    // alone.
    if (service == services.paste && services.panel)
        services.panel->hide(false);
    // Guards the model only: a service passed in is held as a plain pointer and must live until
    // the delay ends.
    QPointer<AppModel> self(&context.model);
    const bool concealed = input->concealed;
    services.scheduler->schedule(AppModel::pasteHandOverSeconds, [self, service, merged, concealed] {
        if (self)
            service->paste({merged}, true, true, concealed);
    });
}

void PasteCommands::mergeAndCopy(MergeSeparator separator, PasteHandOver* pasteService) {
    const std::optional<MergeInput> input = mergeInput(separator);
    PasteHandOver* service = pasteService ? pasteService : context.services.paste;
    if (!input || !service)
        return;
    // Copying needs no keyboard focus in the target, so the panel stays and no delay is scheduled.
    service->copyText(input->text, input->concealed);
}
