/*
 * Changes the text, formatting or title of a stored clip, and creates new text clips, each with an
 * undo entry. An edit re-reads the row, plans the new content, writes a rich text revision if one
 * is needed, updates the row, and then sets the old file aside. That order leaves the clip on its
 * old file when a step before the row update fails. The methods that take a store also work on one
 * that is not the shared store; they then write the data but leave out the sync and the refresh.
 * Undo callbacks look clips up by uuid, since a clip may have been deleted and restored in
 * between.
 */
#include "core/Clock.h"
#include "core/ColorValue.h"
#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Paths.h"
#include "core/UnicodeText.h"
#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"
#include "media/BlobStore.h"
#include "model/AppModel.h"
#include "model/ClipTrash.h"
#include "platform/ActiveAppTracker.h"
#include "services/sync/SyncRequests.h"

#include <QFile>
#include <QPointer>
#include <QUuid>

namespace {
constexpr double syncDelaySeconds = 5;
// The editor's font for text that carries no formatting of its own.
constexpr double plainRichTextPointSize = 13;
// Larger stored rich text is not compared byte for byte: any formatting handed in counts as new.
constexpr qint64 maxComparedRichTextBytes = 64LL * 1024 * 1024;

// A missing title and a blank one both become std::nullopt, so the callers' comparisons treat them
// as equal. "  Notes " becomes "Notes", and three spaces become no title.
std::optional<QString> normalizedTitle(const std::optional<QString>& title) {
    if (!title)
        return std::nullopt;
    QString trimmed = UnicodeText::trimmed(*title);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> colorMetaFor(const QString& text) {
    return ColorValue::metaForText(true, text);
}

std::optional<QByteArray> readBlob(Database& store, const QString& name) {
    const std::optional<QString> path = store.blobFilePath(name);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    // A file of exactly 67,108,864 bytes is still read; one byte more is refused. The caller sees
    // no difference between a missing, unreadable and oversized file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxComparedRichTextBytes)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The row of a clip now: a clip deleted and restored since keeps its uuid but not its id.
qint64 currentRowID(Database& store, const ClipItem& before) {
    // If a clip with id 5 was deleted and came back as row 9, its uuid leads to 9, while the
    // remembered 5 would miss it.
    if (!before.uuid.isEmpty()) {
        if (const std::optional<ClipItem> found = store.clipByUUID(before.uuid))
            return found->id;
    }
    // This id may no longer name a row. Callers must check for that or handle an edit that changes
    // nothing.
    return before.id;
}
} // namespace

bool AppModel::isEditable(const ClipItem& clip) {
    // The same rule is applied twice: editSelected uses it to choose between editing and renaming,
    // and applyEdit repeats it on the stored row before writing.
    return clip.kind == ClipKind::text || clip.kind == ClipKind::richText || clip.kind == ClipKind::link;
}

std::optional<QUrl> AppModel::validLinkURL(const QString& text) {
    const QString trimmed = UnicodeText::trimmed(text);
    // Line breaks at the ends are trimmed off already, so this refuses text with a break inside
    // it.
    if (trimmed.isEmpty() || trimmed.contains(u'\n') || trimmed.contains(u'\r'))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A bare host name has an empty scheme and is refused here, even though QUrl accepts it as a
    // relative address.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto") &&
        scheme != QLatin1String("tel"))
        return std::nullopt;
    return url;
}

std::optional<QString> AppModel::editedMeta(const ClipItem& clip, const QString& text) {
    return ColorValue::metaForText(clip.kind == ClipKind::text, text, clip.meta);
}

AppModel::ContentPlan AppModel::planContent(const ClipItem& current, const QString& text) {
    // Starts from a plan that keeps the kind and the file. For clips other than links that is the
    // final plan; applyEdit adds the new file for rich text itself.
    ContentPlan plan{text, current.kind, editedMeta(current, text), false, current.blobPath};
    if (current.kind != ClipKind::link)
        return plan;
    const std::optional<QUrl> url = validLinkURL(text);
    if (!url) {
        // A stored link whose text does not pass the check stays a link while the text is
        // untouched, so changing just its title does not turn it into a text clip.
        if (text == current.text)
            return plan;
        // No longer an address: a text clip, and the link's preview picture goes.
        plan.kind = ClipKind::text;
        plan.blobChanged = true;
        plan.blob.reset();
        plan.meta = colorMetaFor(text);
        return plan;
    }
    plan.text = UnicodeText::trimmed(text);
    // Spaces added around an unchanged address are dropped here, and applyEdit then sees no change
    // of text.
    if (plan.text == current.text)
        return plan;
    // An address of the mailto or tel kind has no host, so its meta becomes empty.
    const QString host = url->host();
    plan.meta = host.isEmpty() ? std::nullopt : std::optional<QString>(host);
    // The texts can differ while the address is the same: if the stored one had spaces around it,
    // trimming changes the text but the picture still fits and stays.
    if (plan.text != UnicodeText::trimmed(current.text)) {
        // Another address: its preview picture no longer fits.
        plan.blobChanged = true;
        plan.blob.reset();
    }
    return plan;
}

std::optional<ClipItem> AppModel::editingTarget() const {
    const QList<ClipItem> selected = selectedClips();
    if (selected.isEmpty())
        return std::nullopt;
    return m_selectedIDs.size() > 1 ? selected.last() : selected.first();
}

void AppModel::editSelected() {
    const std::optional<ClipItem> target = editingTarget();
    if (!target)
        return;
    openEditor(isEditable(*target) ? ClipEditorMode::edit(*target) : ClipEditorMode::rename(*target));
}

void AppModel::openEditor(const ClipEditorMode& mode) {
    ClipEditorMode opened = mode;
    // Saving an edit replaces the whole text of the clip, so the editor has to start from the full
    // clip. A rename writes nothing but the title and can use the clip as it is.
    if (mode.kind == ClipEditorMode::Kind::edit)
        opened.clip = inFull(mode.clip);
    if (services.panel)
        services.panel->hide(false);
    if (services.editor)
        services.editor->open(opened);
}

std::optional<QString> AppModel::writeRichTextRevision(const QString& text, const std::optional<QByteArray>& richText,
                                                       const QString& uuid, Database& store) {
    QByteArray data;
    if (richText) {
        data = *richText;
    } else {
        // Without formatting from the editor the whole text is written as one run, with no font
        // family named and a size of 13 points.
        StyledText styled(text);
        TextAttributes attributes;
        attributes.font = StyledFont{QString(), plainRichTextPointSize};
        styled.setAttributes(0, text.size(), attributes);
        data = RtfWriter::write(styled);
    }
    // An empty result counts as a failure, so the row is never pointed at an empty revision.
    if (data.isEmpty())
        return std::nullopt;
    // Eight random hex digits give each revision a name of its own, ending for example in
    // "-1a2b3c4d.rtf". The clip's present file is therefore left as it is, and both a failed edit
    // and an undo can fall back on it.
    const QString suffix =
        u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower() + QStringLiteral(".rtf");
    QString name = ClipPaths::uuidComponent(uuid) + suffix;
    if (!SyncDownloadBuffer::safeName(name))
        name = Fingerprint::text(uuid) + suffix; // a uuid too long to leave room for the suffix
    const std::optional<QString> path = store.blobFilePath(name);
    // The name is returned once the file is completely written. On failure applyEdit stops before
    // it touches the row.
    if (!path || !Paths::writeFileAtomically(*path, data))
        return std::nullopt;
    return name;
}

void AppModel::announceRecordedWriteFailure() {
    // The store has recorded SQLite's own message; it is not replaced by a vaguer one here.
    Diagnostics::log(QStringLiteral("Sorvanta database write failed: ") +
                     services.database->lastWriteFailure().value_or(QStringLiteral("unknown")));
    if (services.status) {
        services.status->showStatus(L10n::t(QStringLiteral("Some changes could not be saved. Please try again.")),
                                    QStringLiteral("exclamationmark.triangle.fill"), StatusTint::failure,
                                    statusDurationSeconds);
    }
}

void AppModel::registerContentUndo(const QString& label, const ClipItem& before, const QList<QString>& kept,
                                   bool blobChanged, const std::optional<QString>& createdBlob, Database& store) {
    QPointer<AppModel> self(this);
    Database* storePointer = &store;
    const bool shared = isSharedStore(store);
    // Exactly one fate awaits the kept files. Discarding the entry purges them, while undoing puts
    // them back, or purges them if the clip has been deleted in the meantime.
    registerUndo(
        label, [storePointer, kept] { ClipTrash::purge(kept, *storePointer); },
        [self, storePointer, shared, before, kept, blobChanged, createdBlob]() -> bool {
            Database& store = *storePointer;
            const qint64 id = currentRowID(store, before);
            if (!store.fetchClip(id)) {
                ClipTrash::purge(kept, store);
                return false;
            }
            // The files return before the row is changed, so the row does not name a file that is
            // still in the trash.
            ClipTrash::putBack(kept, store);
            if (store.editClipContent(id, before.text, before.title, before.meta, before.kind, blobChanged,
                                      before.blobPath) != Database::RowEdit::changed)
                return false; // the put-back files stay; the store recorded any failure
            // Has to wait until the row points at the old file again; removed earlier, a failed
            // edit would leave the clip without its content.
            if (createdBlob)
                BlobStore::clean(*createdBlob, store.blobsPath(), store.thumbsPath());
            // The store is corrected even if the model no longer exists; the sync and the refresh
            // need the model.
            if (shared && self) {
                self->syncEngine().scheduleSync(syncDelaySeconds);
                self->pendingFocusID = id;
                self->refresh(true, 0);
            }
            return true;
        });
}

void AppModel::applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                         const std::optional<QByteArray>& richText, Database& store) {
    // The clip handed in may be as old as the moment the editor opened. All comparisons and the
    // undo copy use the row as it is now.
    const std::optional<ClipItem> found = store.fetchClip(clip.id);
    if (!found)
        return;
    const ClipItem& current = *found;
    // Images and files keep their content fingerprint; their text is not the user's to edit.
    if (!isEditable(current))
        return;
    const std::optional<QString> newTitle = normalizedTitle(title);

    std::optional<QByteArray> oldRichText;
    if (current.kind == ClipKind::richText && current.blobPath)
        oldRichText = readBlob(store, *current.blobPath);
    // Formatting counts only for a clip that keeps its text as rich text.
    const bool formattingChanged =
        current.kind == ClipKind::richText && richText && (!oldRichText || *oldRichText != *richText);

    ContentPlan plan = planContent(current, text);
    // Stops here so that saving without a change leaves no undo entry, no new file and no sync.
    if (plan.text == current.text && newTitle == current.title && !formattingChanged)
        return;

    const bool shared = isSharedStore(store);
    // A change of title alone skips this step, and the clip keeps its present file.
    if (current.kind == ClipKind::richText && (plan.text != current.text || formattingChanged)) {
        const std::optional<QString> revision = writeRichTextRevision(plan.text, richText, current.uuid, store);
        if (!revision) {
            if (shared)
                presentDatabaseWriteFailure(DatabaseError::step(QStringLiteral("edit-rtf")));
            return;
        }
        plan.blobChanged = true;
        plan.blob = revision;
    }

    // Tells a file written just now from one merely dropped: a link that loses its picture has
    // blobChanged set but no blob, and so has no new file to clean up.
    const bool newFile = plan.blobChanged && plan.blob && plan.blob != current.blobPath;
    const Database::RowEdit outcome =
        store.editClipContent(current.id, plan.text, newTitle, plan.meta, plan.kind, plan.blobChanged, plan.blob);
    if (outcome != Database::RowEdit::changed) {
        // The row was not changed, so nothing refers to the revision written above and it would
        // stay behind.
        if (newFile)
            BlobStore::clean(*plan.blob, store.blobsPath(), store.thumbsPath());
        // A clip deleted meanwhile is no failure: the edit has nothing left to change.
        if (outcome == Database::RowEdit::failed)
            announceRecordedWriteFailure();
        return;
    }

    QList<QString> kept;
    // The old file is set aside only after the row has let go of it. For a link turned into text
    // this is the preview picture; for rich text it is the previous revision.
    if (plan.blobChanged && current.blobPath && plan.blob != current.blobPath)
        kept = ClipTrash::keep({*current.blobPath}, store);
    // The undo gets the re-read row as its "before" state. It is told about a created file only
    // when there is one, so it does not delete a file it did not replace.
    registerContentUndo(L10n::t(QStringLiteral("Edit")), current, kept, plan.blobChanged,
                        newFile ? plan.blob : std::nullopt, store);
    if (shared) {
        syncEngine().scheduleSync(syncDelaySeconds);
        refresh(true, 0);
    }
}

void AppModel::applyRename(const ClipItem& clip, const std::optional<QString>& title) {
    Database& store = *services.database;
    const std::optional<ClipItem> current = store.fetchClip(clip.id);
    if (!current)
        return;
    const std::optional<QString> newTitle = normalizedTitle(title);
    // Compared after trimming, so "Notes" renamed to " Notes " writes nothing and registers no
    // undo.
    if (newTitle == current->title)
        return;
    switch (store.editClipTitle(current->id, newTitle)) {
    case Database::RowEdit::failed:
        announceRecordedWriteFailure();
        return;
    case Database::RowEdit::missing:
        return;
    case Database::RowEdit::changed:
        break;
    }
    QPointer<AppModel> self(this);
    Database* storePointer = &store;
    const ClipItem before = *current;
    // A rename keeps no files aside, so its discard callback is empty. The clip is copied by value
    // because the closure outlives this call.
    registerUndo(L10n::t(QStringLiteral("Rename")), {}, [self, storePointer, before]() -> bool {
        const qint64 id = currentRowID(*storePointer, before);
        if (storePointer->editClipTitle(id, before.title) != Database::RowEdit::changed)
            return false;
        if (self) {
            self->syncEngine().scheduleSync(syncDelaySeconds);
            self->pendingFocusID = id;
            self->refresh(true, 0);
        }
        return true;
    });
    syncEngine().scheduleSync(syncDelaySeconds);
    refresh(true, 0);
}

std::optional<qint64> AppModel::createTextItem(const QString& text, const std::optional<QString>& title,
                                               std::optional<qint64> pinboardID, Database& store) {
    // Trimming serves just this test; the clip stores the text with its outer spaces.
    if (UnicodeText::trimmed(text).isEmpty())
        return std::nullopt;
    const bool shared = isSharedStore(store);

    // Stays empty if the requested pinboard no longer exists, and the new clip then lands in the
    // history.
    std::optional<qint64> target;
    if (pinboardID) {
        const QList<Pinboard> pinboards = shared ? m_pinboards : store.fetchPinboards();
        for (const Pinboard& pinboard : pinboards) {
            if (pinboard.id == *pinboardID)
                target = pinboardID;
        }
    }

    const QString uuid = Database::newUUIDString();
    QString fingerprint = Fingerprint::text(text);
    // Only a plain text clip in the place the new one goes may take it in; anything else stays apart.
    std::optional<ClipItem> absorbing = store.clipByFingerprint(fingerprint);
    if (absorbing) {
        // An equal clip without a pinboard may take in the text even when a target is given, and
        // is moved there afterwards. With the equal clip on pinboard 3, target 3 takes it in, but
        // target 4 or none keeps the two apart.
        const bool apart = store.concealedClipIDs().contains(absorbing->id) || absorbing->kind != ClipKind::text ||
                           (absorbing->pinboardID && absorbing->pinboardID != target);
        if (apart) {
            // Mixing in the new uuid gives a fingerprint that the equal clip does not have, so the
            // insert makes a row of its own and leaves the other clip alone.
            fingerprint = Fingerprint::text(uuid + u':' + text);
            absorbing.reset();
        }
    }

    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.sourceBundleID = ActiveAppTracker::ownBundleID();
    clip.sourceAppName = QStringLiteral("Sorvanta");
    clip.createdAt = services.clock->now();
    clip.fingerprint = fingerprint;
    clip.meta = colorMetaFor(text);
    clip.title = normalizedTitle(title);
    clip.uuid = uuid;

    const InsertResult result = store.insertClip(clip, true, false);
    if (result.id == 0) {
        if (shared)
            announceRecordedWriteFailure();
        return std::nullopt;
    }
    const qint64 id = result.id;
    if (target) {
        try {
            store.moveClips({id}, target);
        } catch (const std::exception&) {
            // It stays in the history.
        }
    }

    QPointer<AppModel> self(this);
    Database* storePointer = &store;
    // The insert reports whether it made a new row or used an existing one. The undo deletes a new
    // row, but must not delete a clip that was there before.
    if (result.inserted) {
        registerUndo(L10n::t(QStringLiteral("New Text Item")), {}, [self, storePointer, shared, id]() -> bool {
            if (!storePointer->fetchClip(id))
                return false;
            try {
                // The clip may have been deleted by hand already; the check above then reports
                // that nothing was undone.
                storePointer->deleteClips({id});
            } catch (const std::exception&) {
                return false;
            }
            if (shared && self) {
                self->syncEngine().scheduleSync(syncDelaySeconds);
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
        registerUndo(L10n::t(QStringLiteral("New Text Item")), {}, [self, storePointer, shared, id, before]() -> bool {
            Database& store = *storePointer;
            if (!store.fetchClip(id))
                return false;
            store.editClipTitle(id, before.title);
            std::optional<qint64> place = before.pinboardID;
            // The pinboard may have been deleted since. The clip then goes to the history, and its
            // old order is not set, as it belonged to that pinboard.
            if (place) {
                bool exists = false;
                for (const Pinboard& pinboard : store.fetchPinboards())
                    exists = exists || pinboard.id == *place;
                if (!exists)
                    place.reset();
            }
            try {
                store.moveClips({id}, place);
                if (place)
                    store.setClipPinOrder(id, before.pinOrder);
            } catch (const std::exception&) {
                // It stays where it is.
            }
            if (shared && self) {
                self->syncEngine().scheduleSync(syncDelaySeconds);
                self->refresh(true, 0);
            }
            return true;
        });
    }

    if (shared) {
        syncEngine().scheduleSync(syncDelaySeconds);
        pendingFocusID = id;
        refresh(true, 0);
    }
    return id;
}
