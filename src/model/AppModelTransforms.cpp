/*
 * Joins the texts of the selected clips for a single paste or copy, and applies a text transform
 * to one clip, either as a copy or as an edit of the stored clip. Text handed to the paste service
 * carries a concealed mark worked out from its source clips. An edit in place runs in a fixed
 * order: read the stored clip, transform, plan, write any new file, change the row, then register
 * the undo.
 */
#include "core/Clock.h"
#include "core/L10n.h"
#include "media/BlobStore.h"
#include "model/AppModel.h"
#include "model/ClipTrash.h"
#include "services/sync/SyncRequests.h"

#include <QPointer>

namespace {
constexpr double syncDelaySeconds = 5;

// A store that cannot tell might be hiding a secret: the merged text is marked rather than leaked.
bool anyConcealed(const QList<ClipItem>& clips, Database& store) {
    for (const ClipItem& clip : clips) {
        if (store.clipConcealment(clip.id) != Database::Concealment::notConcealed)
            return true;
    }
    return false;
}
} // namespace

struct AppModel::MergeInput {
    QString text;
    bool concealed = false;
};

bool AppModel::canMergeSelection() const {
    int withText = 0;
    for (const ClipItem& clip : selectedClips()) {
        // Stops at the second clip with text, as a single one has nothing to be joined with.
        if (!clip.text.isEmpty() && ++withText >= 2)
            return true;
    }
    return false;
}

std::optional<AppModel::MergeInput> AppModel::mergeInput(MergeSeparator separator, Database& store) const {
    QList<ClipItem> kept;
    QStringList texts;
    // Listed clips may carry shortened text, so the merge works on hydrated ones. Clips without
    // text are left out of both lists and have no say in whether the result is concealed.
    for (const ClipItem& clip : hydrated(selectedClips(), store)) {
        if (clip.text.isEmpty())
            continue;
        kept << clip;
        texts << clip.text;
    }
    if (kept.isEmpty())
        return std::nullopt;
    return MergeInput{MergeSeparators::merge(texts, separator), anyConcealed(kept, store)};
}

void AppModel::mergeAndPaste(MergeSeparator separator, Database& store, PasteHandOver* pasteService) {
    const std::optional<MergeInput> input = mergeInput(separator, store);
    PasteHandOver* service = pasteService ? pasteService : services.paste;
    if (!input || !service)
        return;
    // Only for this one paste: never stored, so nothing in the history moves.
    ClipItem merged;
    merged.kind = ClipKind::text;
    merged.text = input->text;
    merged.createdAt = services.clock->now();
    // The panel is hidden only for the model's own paste service, and before the delay starts, so
    // it is out of the way when the paste runs.
    if (service == services.paste && services.panel)
        services.panel->hide(false);
    QPointer<AppModel> self(this);
    const bool concealed = input->concealed;
    services.scheduler->schedule(pasteHandOverSeconds, [self, service, merged, concealed] {
        // The service is a plain pointer and must still exist when the task runs; only the model
        // is checked.
        if (self)
            service->paste({merged}, true, true, concealed);
    });
}

void AppModel::mergeAndCopy(MergeSeparator separator, Database& store, PasteHandOver* pasteService) {
    const std::optional<MergeInput> input = mergeInput(separator, store);
    PasteHandOver* service = pasteService ? pasteService : services.paste;
    if (!input || !service)
        return;
    service->copyText(input->text, input->concealed);
}

void AppModel::applyTransform(TextTransform transform, const ClipItem& clip, bool replaceInHistory, Database& store) {
    const bool shared = isSharedStore(store);
    // A replacement starts from the stored row rather than the caller's copy, which may be out of
    // date. For a copy the row is read only if the text was cut short.
    const ClipItem working = replaceInHistory || clip.isTextTruncated ? store.fetchClip(clip.id).value_or(clip) : clip;

    // Images and files keep their content fingerprint: a text one would break their de-duplication.
    if (!isEditable(working)) {
        if (shared && services.status)
            services.status->showStatus(TextTransforms::failureMessage(), QStringLiteral("exclamationmark.circle"),
                                        StatusTint::refused, statusDurationSeconds);
        return;
    }
    const std::optional<QString> result = TextTransforms::apply(transform, working.text);
    // An empty result is refused as well, so a transform never blanks a stored clip.
    if (!result || result->isEmpty()) {
        if (shared && services.status)
            services.status->showStatus(TextTransforms::failureMessage(), QStringLiteral("exclamationmark.circle"),
                                        StatusTint::neutral, statusDurationSeconds);
        return;
    }

    if (!replaceInHistory) {
        if (services.paste)
            services.paste->copyText(*result, anyConcealed({working}, store));
        return;
    }

    const QString label = TextTransforms::label(transform);
    auto confirm = [&] {
        if (shared && services.status)
            services.status->showStatus(label, QStringLiteral("wand.and.stars"), StatusTint::accent,
                                        statusDurationSeconds);
    };
    // The same kind, meta and preview rules as an edit.
    ContentPlan plan = planContent(working, *result);
    // Nothing would change, so the label is shown without a write, an undo entry or a sync.
    if (plan.text == working.text) {
        confirm();
        return;
    }
    if (working.kind == ClipKind::richText) {
        // The plain result in the editor's font: earlier formatting does not survive a transform.
        const std::optional<QString> revision = writeRichTextRevision(plan.text, std::nullopt, working.uuid, store);
        if (!revision) {
            if (shared)
                presentDatabaseWriteFailure(DatabaseError::step(QStringLiteral("transform-rtf")));
            return;
        }
        plan.blobChanged = true;
        plan.blob = revision;
    }

    // True only for a file the clip did not use before. The cleanup after a refused write depends
    // on it: removing an unchanged path would delete the file the clip still needs.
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
    // The replaced file is kept for the undo, which has to bring back the earlier content.
    if (plan.blobChanged && working.blobPath && plan.blob != working.blobPath)
        kept = ClipTrash::keep({*working.blobPath}, store);
    registerContentUndo(label, working, kept, plan.blobChanged, newFile ? plan.blob : std::nullopt, store);
    // A store other than the shared one still gets the edit and its undo, but no sync, refresh or
    // message.
    if (shared) {
        syncEngine().scheduleSync(syncDelaySeconds);
        refresh(true, 0);
        confirm();
    }
}
