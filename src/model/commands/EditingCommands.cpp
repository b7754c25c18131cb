/*
 * Changes the text, formatting and title of stored clips and creates new text clips, each with its
 * undo. The editor works on a copy, so applying a change fetches the row again and compares
 * against that. An edit passes through ContentRevision for its plan, its RTF file and its undo; a
 * rename touches the title alone. Whatever is stored ends with a sync being scheduled and the
 * model refreshed.
 */
#include "model/commands/EditingCommands.h"

#include "core/Clock.h"
#include "core/ColorValue.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "media/BlobStore.h"
#include "model/ClipTrash.h"
#include "model/commands/CommandContext.h"
#include "model/commands/ContentRevision.h"
#include "platform/ActiveAppTracker.h"

#include <QFile>
#include <QPointer>

namespace {
// Larger stored rich text is not compared byte for byte: any formatting handed in counts as new.
constexpr qint64 maxComparedRichTextBytes = 64LL * 1024 * 1024;

// "  Notes " becomes "Notes", and a title of spaces alone counts as none, so emptying the field
// removes the title.
std::optional<QString> normalizedTitle(const std::optional<QString>& title) {
    if (!title)
        return std::nullopt;
    QString trimmed = UnicodeText::trimmed(*title);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Returns nothing when there is no path, the file cannot be opened, is too large or fails while
// being read. The edit then takes the formatting handed in as changed, which at worst writes the
// same content under a new name.
std::optional<QByteArray> readBlob(Database& store, const QString& name) {
    const std::optional<QString> path = store.blobFilePath(name);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxComparedRichTextBytes)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this check a partial read would
    // be compared as if it were the whole file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
} // namespace

// The editor may be null; opening then only hides the panel.
EditingCommands::EditingCommands(CommandContext& context, ClipEditorControl* editor)
    : context(context), editor(editor) {}

// For the other kinds, editSelected offers a rename instead and applyEdit changes nothing.
bool EditingCommands::isEditable(const ClipItem& clip) {
    return clip.kind == ClipKind::text || clip.kind == ClipKind::richText || clip.kind == ClipKind::link;
}

// The whole text has to be one address, so a line break inside it is refused. Strict mode makes Qt
// reject malformed input instead of repairing it.
std::optional<QUrl> EditingCommands::validLinkURL(const QString& text) {
    const QString trimmed = UnicodeText::trimmed(text);
    if (trimmed.isEmpty() || trimmed.contains(u'\n') || trimmed.contains(u'\r'))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Many ordinary texts parse as a URL: "note:milk" is valid with the scheme "note". Only these
    // four schemes make a link, and a bare host name without a scheme does not.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto") &&
        scheme != QLatin1String("tel"))
        return std::nullopt;
    return url;
}

// With several cards selected, the last of the selected clips is the one edited.
std::optional<ClipItem> EditingCommands::editingTarget() const {
    const QList<ClipItem> selected = context.model.selectedClips();
    if (selected.isEmpty())
        return std::nullopt;
    return context.model.selectedIDs().size() > 1 ? selected.last() : selected.first();
}

void EditingCommands::editSelected() {
    const std::optional<ClipItem> target = editingTarget();
    if (!target)
        return;
    openEditor(isEditable(*target) ? ClipEditorMode::edit(*target) : ClipEditorMode::rename(*target));
}

void EditingCommands::openEditor(const ClipEditorMode& mode) {
    ClipEditorMode opened = mode;
    // A clip from the list may carry shortened text, and storing an edit of that would cut off the
    // rest. A rename leaves the text alone and needs no full read.
    if (mode.kind == ClipEditorMode::Kind::edit && mode.clip.isTextTruncated)
        opened.clip = context.content.fullClip(mode.clip.id).value_or(mode.clip);
    context.hidePanel();
    if (editor)
        editor->open(opened);
}

// The order protects the clip: the new file is written first, then the row switches to it, and
// only then does the old file go to the trash. A failure before the row changes leaves the clip
// with its old text and file.
EditOutcome EditingCommands::applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                                       const std::optional<QByteArray>& richText) {
    Database& store = context.store;
    const std::optional<ClipItem> found = store.fetchClip(clip.id);
    if (!found)
        return EditOutcome::clipGone;
    const ClipItem& current = *found;
    // Images and files keep their content fingerprint; their text is not the user's to edit.
    if (!isEditable(current))
        return EditOutcome::unchanged;
    const std::optional<QString> newTitle = normalizedTitle(title);

    std::optional<QByteArray> oldRichText;
    if (current.kind == ClipKind::richText && current.blobPath)
        oldRichText = readBlob(store, *current.blobPath);
    // Formatting counts only for a clip that keeps its text as rich text.
    const bool formattingChanged =
        current.kind == ClipKind::richText && richText && (!oldRichText || *oldRichText != *richText);

    ContentRevision::Plan plan = ContentRevision::plan(current, text);
    // Compares the planned text, not the typed one: a link typed with extra outer spaces is
    // trimmed by the plan and counts as unchanged.
    if (plan.text == current.text && newTitle == current.title && !formattingChanged)
        return EditOutcome::unchanged;

    // A change of title alone keeps the existing file. When the text changes and no formatting is
    // handed in, the file is written anew from the plain text, so that the file and the row agree.
    if (current.kind == ClipKind::richText && (plan.text != current.text || formattingChanged)) {
        const std::optional<QString> revision =
            ContentRevision::writeRichText(plan.text, richText, current.uuid, store);
        if (!revision) {
            // No store call has recorded this failure, so an error is made here to be recorded and
            // shown. A failed row edit further down was already recorded by the store and is only
            // announced.
            context.presentWriteFailure(DatabaseError::step(QStringLiteral("edit-rtf")));
            return EditOutcome::writeFailed;
        }
        plan.blobChanged = true;
        plan.blob = revision;
    }

    // True only for a file written by this edit. A link that loses its picture also sets
    // blobChanged but has no new blob.
    const bool newFile = plan.blobChanged && plan.blob && plan.blob != current.blobPath;
    const Database::RowEdit outcome =
        store.editClipContent(current.id, plan.text, newTitle, plan.meta, plan.kind, plan.blobChanged, plan.blob);
    if (outcome != Database::RowEdit::changed) {
        // The row does not name the new file, so it would stay behind in the blobs folder.
        if (newFile)
            BlobStore::clean(*plan.blob, store.blobsPath(), store.thumbsPath());
        // A clip deleted meanwhile is no failure of the store: the edit has nothing left to change.
        if (outcome == Database::RowEdit::missing)
            return EditOutcome::clipGone;
        context.announceRecordedWriteFailure();
        return EditOutcome::writeFailed;
    }

    // Stays empty when the clip had no file or keeps the one it has; the undo then has nothing to
    // put back.
    QList<QString> kept;
    if (plan.blobChanged && current.blobPath && plan.blob != current.blobPath)
        kept = ClipTrash::keep({*current.blobPath}, store);
    // `current` is the row as it was before the edit, so the undo returns title, kind and meta
    // together with the text.
    ContentRevision::registerUndo(context, L10n::t(QStringLiteral("Edit")), current, kept, plan.blobChanged,
                                  newFile ? plan.blob : std::nullopt);
    context.scheduleSync();
    context.model.refresh(true, 0);
    return EditOutcome::stored;
}

// Works for every kind of clip, images and files included, since no text or file is involved.
EditOutcome EditingCommands::applyRename(const ClipItem& clip, const std::optional<QString>& title) {
    Database& store = context.store;
    const std::optional<ClipItem> current = store.fetchClip(clip.id);
    if (!current)
        return EditOutcome::clipGone;
    const std::optional<QString> newTitle = normalizedTitle(title);
    if (newTitle == current->title)
        return EditOutcome::unchanged;
    // A row that vanished after the fetch counts as a deleted clip, not as a failure, and shows no
    // message.
    switch (store.editClipTitle(current->id, newTitle)) {
    case Database::RowEdit::failed:
        context.announceRecordedWriteFailure();
        return EditOutcome::writeFailed;
    case Database::RowEdit::missing:
        return EditOutcome::clipGone;
    case Database::RowEdit::changed:
        break;
    }
    QPointer<AppModel> self(&context.model);
    CommandContext* commands = &context;
    Database* storePointer = &store;
    const ClipItem before = *current;
    // The clean-up function is empty because a rename puts no file in the trash. The row is looked
    // up by uuid when the undo runs, as a deletion undone in between gives the clip a new id.
    context.model.registerUndo(L10n::t(QStringLiteral("Rename")), {}, [self, commands, storePointer, before]() -> bool {
        const qint64 id = ContentRevision::currentRowID(*storePointer, before);
        if (storePointer->editClipTitle(id, before.title) != Database::RowEdit::changed)
            return false;
        if (self) {
            commands->scheduleSync();
            self->pendingFocusID = id;
            self->refresh(true, 0);
        }
        return true;
    });
    context.scheduleSync();
    context.model.refresh(true, 0);
    return EditOutcome::stored;
}

// Ends with a new clip, with an older clip that took the text in, or with nothing. In the second
// case the returned id is the older clip's, and the undo puts that clip back instead of deleting
// it.
std::optional<qint64> EditingCommands::createTextItem(const QString& text, const std::optional<QString>& title,
                                                      std::optional<qint64> pinboardID) {
    // Trimming only decides whether there is any text; the clip keeps its outer spaces.
    if (UnicodeText::trimmed(text).isEmpty())
        return std::nullopt;
    Database& store = context.store;
    AppModel& model = context.model;

    // A pinboard the model does not know counts as none, so the clip goes to the history instead
    // of being refused.
    std::optional<qint64> target;
    if (pinboardID) {
        for (const Pinboard& pinboard : model.pinboards()) {
            if (pinboard.id == *pinboardID)
                target = pinboardID;
        }
    }

    const QString uuid = Database::newUUIDString();
    QString fingerprint = Fingerprint::text(text);
    // Only a plain text clip in the place the new one goes may take it in; anything else stays apart.
    std::optional<ClipItem> absorbing = store.clipByFingerprint(fingerprint);
    if (absorbing) {
        // If the same text sits on pinboard 2 and the new item is meant for pinboard 5, the two
        // stay apart. An unpinned text clip may take it in whatever the target, and is then moved
        // there.
        const bool apart = store.concealedClipIDs().contains(absorbing->id) || absorbing->kind != ClipKind::text ||
                           (absorbing->pinboardID && absorbing->pinboardID != target);
        if (apart) {
            // The uuid in front gives the new clip a fingerprint of its own, so the store does not
            // match it with the existing one.
            fingerprint = Fingerprint::text(uuid + u':' + text);
            absorbing.reset();
        }
    }

    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.sourceBundleID = ActiveAppTracker::ownBundleID();
    clip.sourceAppName = QStringLiteral("Sorvanta");
    clip.createdAt = context.services.clock->now();
    clip.fingerprint = fingerprint;
    clip.meta = ColorValue::metaForText(true, text);
    clip.title = normalizedTitle(title);
    clip.uuid = uuid;

    const InsertResult result = store.insertClip(clip, true, false);
    // Id 0 means that nothing was stored. Otherwise `inserted` tells a new row from an existing
    // clip that took the text in.
    if (result.id == 0) {
        context.announceRecordedWriteFailure();
        return std::nullopt;
    }
    const qint64 id = result.id;
    if (target) {
        // Pinning is a second write after the insert. If it fails, the clip still exists, so its
        // undo is registered and its id returned.
        try {
            store.moveClips({id}, target);
        } catch (const std::exception&) {
            // It stays in the history.
        }
    }

    QPointer<AppModel> self(&model);
    CommandContext* commands = &context;
    Database* storePointer = &store;
    if (result.inserted) {
        model.registerUndo(L10n::t(QStringLiteral("New Text Item")), {}, [self, commands, storePointer, id]() -> bool {
            // A clip that was deleted in the meantime leaves nothing to undo.
            if (!storePointer->fetchClip(id))
                return false;
            try {
                storePointer->deleteClips({id});
            } catch (const std::exception&) {
                return false;
            }
            if (self) {
                commands->scheduleSync();
                self->refresh(false, 0);
            }
            return true;
        });
    } else if (absorbing) {
        // The text went into an existing clip. Its undo gives back the title, the place and the
        // order on its pinboard, but not what the store rewrote for good: the creation date (the
        // clip stays at the top of the history), the source application (now this one), the meta
        // (worked out again from the text) and its origin (now local).
        const ClipItem before = *absorbing;
        // `before` was read ahead of the insert and the move, so it still holds the title and the
        // place they may have replaced.
        model.registerUndo(L10n::t(QStringLiteral("New Text Item")), {},
                           [self, commands, storePointer, id, before]() -> bool {
                               Database& store = *storePointer;
                               if (!store.fetchClip(id))
                                   return false;
                               store.editClipTitle(id, before.title);
                               // The pinboard may have been deleted since, so the store is asked
                               // again; if it is gone, the clip returns to the history.
                               std::optional<qint64> place = before.pinboardID;
                               if (place) {
                                   bool exists = false;
                                   for (const Pinboard& pinboard : store.fetchPinboards())
                                       exists = exists || pinboard.id == *place;
                                   if (!exists)
                                       place.reset();
                               }
                               // The order is written last, once the clip is on its pinboard
                               // again. In the history there is no pin order to give back.
                               try {
                                   store.moveClips({id}, place);
                                   if (place)
                                       store.setClipPinOrder(id, before.pinOrder);
                               } catch (const std::exception&) {
                                   // It stays where it is.
                               }
                               if (self) {
                                   commands->scheduleSync();
                                   self->refresh(true, 0);
                               }
                               return true;
                           });
    }

    // Done in both cases, so an older clip that took the text in gets the focus just as a new one
    // does.
    context.scheduleSync();
    model.pendingFocusID = id;
    model.refresh(true, 0);
    return id;
}
