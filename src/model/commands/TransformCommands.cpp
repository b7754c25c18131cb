#include "model/commands/TransformCommands.h"

#include "media/BlobStore.h"
#include "model/ClipTrash.h"
#include "model/commands/CommandContext.h"
#include "model/commands/ContentRevision.h"
#include "model/commands/EditingCommands.h"

TransformCommands::TransformCommands(CommandContext& context) : context(context) {}

void TransformCommands::applyTransform(TextTransform transform, const ClipItem& clip, bool replaceInHistory) {
    Database& store = context.store;
    const ClipItem working = replaceInHistory || clip.isTextTruncated ? store.fetchClip(clip.id).value_or(clip) : clip;

    // Images and files keep their content fingerprint: a text one would break their de-duplication.
    if (!EditingCommands::isEditable(working)) {
        context.showStatus(TextTransforms::failureMessage(), QStringLiteral("exclamationmark.circle"),
                           StatusTint::refused);
        return;
    }
    const std::optional<QString> result = TextTransforms::apply(transform, working.text);
    if (!result || result->isEmpty()) {
        context.showStatus(TextTransforms::failureMessage(), QStringLiteral("exclamationmark.circle"),
                           StatusTint::neutral);
        return;
    }

    if (!replaceInHistory) {
        if (context.services.paste)
            context.services.paste->copyText(*result, context.content.isConcealed(working.id));
        return;
    }

    const QString label = TextTransforms::label(transform);
    // The same kind, meta and preview rules as an edit.
    ContentRevision::Plan plan = ContentRevision::plan(working, *result);
    if (plan.text == working.text) {
        context.showStatus(label, QStringLiteral("wand.and.stars"), StatusTint::accent);
        return;
    }
    if (working.kind == ClipKind::richText) {
        // The plain result in the editor's font: earlier formatting does not survive a transform.
        const std::optional<QString> revision =
            ContentRevision::writeRichText(plan.text, std::nullopt, working.uuid, store);
        if (!revision) {
            context.presentWriteFailure(DatabaseError::step(QStringLiteral("transform-rtf")));
            return;
        }
        plan.blobChanged = true;
        plan.blob = revision;
    }

    const bool newFile = plan.blobChanged && plan.blob && plan.blob != working.blobPath;
    // Other clips with the same text stay apart: the clip keeps its place and identity.
    if (store.editClipContent(working.id, plan.text, working.title, plan.meta, plan.kind, plan.blobChanged,
                              plan.blob) != Database::RowEdit::changed) {
        // A refused write was recorded and announced by the store; a clip gone meanwhile is no failure.
        if (newFile)
            BlobStore::clean(*plan.blob, store.blobsPath(), store.thumbsPath());
        return;
    }
    QList<QString> kept;
    if (plan.blobChanged && working.blobPath && plan.blob != working.blobPath)
        kept = ClipTrash::keep({*working.blobPath}, store);
    ContentRevision::registerUndo(context, label, working, kept, plan.blobChanged, newFile ? plan.blob : std::nullopt);
    context.scheduleSync();
    context.model.refresh(true, 0);
    context.showStatus(label, QStringLiteral("wand.and.stars"), StatusTint::accent);
}
