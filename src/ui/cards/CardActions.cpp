/*
 * Turns clicks, drops and accessibility actions into commands on the model. Paste, copy and delete
 * work on the model's selection, so their handlers first call focusFirst to make sure the clip
 * belongs to it. Image actions instead pass the clip itself to the hosting object, chosen by the
 * upload state recorded under the clip's uuid. Nothing is remembered here between calls.
 */
#include "ui/cards/CardActions.h"

#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "model/AppModel.h"
#include "model/ClipDragData.h"
#include "model/commands/ModelCommands.h"
#include "ui/cards/CardServices.h"

#include <QMimeData>
#include <QPointer>

namespace CardActions {

void singleClick(AppModel& model, const ClipItem& clip, Qt::KeyboardModifiers modifiers) {
    model.select(clip, modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier));
}

void focusFirst(AppModel& model, const ClipItem& clip) {
    // A card already selected leaves the selection alone: with three cards selected, acting on one
    // of them affects all three.
    if (!model.selectedIDs().contains(clip.id))
        model.focusClip(clip);
}

void doubleClick(AppModel& model, const ClipItem& clip, Qt::KeyboardModifiers modifiers, ModifierChoice plainText) {
    focusFirst(model, clip);
    model.commands().pasting.paste(model.selectedClips(), ModifierChoices::isHeld(plainText, modifiers));
}

bool acceptsReorder(const AppModel& model) {
    // The search text is tested as well as the search itself; text of nothing but spaces does not
    // block reordering.
    return model.activePinboardID().has_value() && !model.isSearching() &&
           UnicodeText::trimmed(model.searchText()).isEmpty();
}

bool handleReorderDrop(AppModel& model, qint64 targetID, const QMimeData* data) {
    if (!acceptsReorder(model))
        return false;
    // Only a drag this process started names clips.
    const auto* ours = qobject_cast<const ClipDragData*>(data);
    if (!ours || !ours->typeIdentifiers().contains(ClipDragTypes::clipIDs))
        return false;
    // The payload is read during the drop, because the mime data belongs to the drag and may be
    // gone when the queued call runs.
    const std::optional<QByteArray> payload = ours->load(ClipDragTypes::clipIDs);
    QPointer<AppModel> self(&model);
    // Queued so that the order of the cards does not change while the view is still handling the
    // drop. The result true means the drop was accepted: a payload that cannot be read or parsed
    // still returns true and moves nothing.
    QMetaObject::invokeMethod(
        &model,
        [self, payload, targetID] {
            if (!self || !payload)
                return;
            const std::optional<QList<qint64>> ids = DragCommands::parseDragPayload(*payload);
            // Only the first dragged card moves, even when several were dragged.
            if (ids && !ids->isEmpty())
                self->commands().pinboards.reorderPinnedClip(ids->first(), targetID);
        },
        Qt::QueuedConnection);
    return true;
}

QString accessibleLabel(const ClipItem& clip) {
    return clip.headerLabel() + QStringLiteral(", ") + clip.displayTitle();
}

QString accessibleValue(bool selected) {
    return selected ? L10n::t(QStringLiteral("Selected")) : QString();
}

QString accessibleHint() {
    // The delete key named the Linux way.
    return L10n::t(QStringLiteral("Press Return to paste, Ctrl+Backspace to delete."));
}

namespace {
std::optional<UploadState> uploadStateOf(const AppModel& model, const ClipItem& clip) {
    // The lookup is by uuid, and an absent entry means that no upload state is recorded for the
    // clip.
    const auto it = model.uploadStates().constFind(clip.uuid);
    if (it == model.uploadStates().constEnd())
        return std::nullopt;
    return *it;
}
} // namespace

QList<NamedAction> accessibilityActions(AppModel& model, const ClipItem& clip, CardServices* services,
                                        CardImageHosting* hosting) {
    // The actions keep their own copy of the clip but plain pointers to the model, services and
    // hosting, so they must not be run after any of these is destroyed.
    AppModel* m = &model;
    auto paste = [m, clip](bool plain) {
        focusFirst(*m, clip);
        m->commands().pasting.paste(m->selectedClips(), plain);
    };
    auto copy = [m, clip, services](bool plain) {
        focusFirst(*m, clip);
        // Copy asks for the hydrated selection where paste takes the selected clips as they are.
        // An empty result or missing services makes the action do nothing.
        const QList<ClipItem> clips = m->hydratedSelection();
        if (!clips.isEmpty() && services)
            services->copy(clips, plain);
    };
    QList<NamedAction> out = {
        {L10n::t(QStringLiteral("Paste")), [paste] { paste(false); }},
        {L10n::t(QStringLiteral("Paste as Plain Text")), [paste] { paste(true); }},
        {L10n::t(QStringLiteral("Copy")), [copy] { copy(false); }},
        {L10n::t(QStringLiteral("Copy as Plain Text")), [copy] { copy(true); }},
        {L10n::t(QStringLiteral("Delete")),
         [m, clip] {
             focusFirst(*m, clip);
             m->commands().deletion.deleteSelected();
         }},
    };
    if (clip.kind != ClipKind::image)
        return out;
    // The state is read when the list is built and decides the names. The single action appended
    // at the end reads it again when run, so an "Upload" invoked after the upload has begun starts
    // no second one.
    const std::optional<UploadState> state = uploadStateOf(model, clip);
    if (state && state->kind == UploadState::Kind::uploaded) {
        out.append({L10n::t(QStringLiteral("Copy Link")), [hosting, clip] {
                        if (hosting)
                            hosting->copyLink(clip, false);
                    }});
        out.append({L10n::t(QStringLiteral("Copy Markdown Link")), [hosting, clip] {
                        if (hosting)
                            hosting->copyLink(clip, true);
                    }});
        out.append({L10n::t(QStringLiteral("Open Link")), [hosting, clip] {
                        if (hosting)
                            hosting->openLink(clip);
                    }});
        return out;
    }
    // Covers no state, failed and uploading. While uploading, the entry stays listed to tell the
    // progress although running it has no effect.
    out.append({imageHostActionTitle(model, clip), [m, clip, hosting] { performImageHostAction(*m, clip, hosting); }});
    return out;
}

QString imageHostActionTitle(const AppModel& model, const ClipItem& clip) {
    const std::optional<UploadState> state = uploadStateOf(model, clip);
    if (!state)
        return L10n::t(QStringLiteral("Upload"));
    switch (state->kind) {
    case UploadState::Kind::uploaded:
        return L10n::t(QStringLiteral("Copy Link"));
    case UploadState::Kind::failed:
        return L10n::t(QStringLiteral("Retry Upload"));
    case UploadState::Kind::uploading:
        return L10n::t(QStringLiteral("Uploading…"));
    }
    // Reached only by a kind outside the three cases above.
    return {};
}

void performImageHostAction(const AppModel& model, const ClipItem& clip, CardImageHosting* hosting) {
    const std::optional<UploadState> state = uploadStateOf(model, clip);
    if (!hosting || (state && state->kind == UploadState::Kind::uploading))
        return;
    // A failed upload and one never begun take the same path, so retrying is simply another
    // upload.
    if (state && state->kind == UploadState::Kind::uploaded)
        hosting->copyLink(clip, false);
    else
        hosting->upload(clip);
}

} // namespace CardActions
