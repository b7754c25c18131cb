/*
 * Works out what a new text does to a clip, writes the RTF file for changed rich text, and
 * registers the undo that restores the old content. Planning only calculates and touches neither
 * store nor disk, so a caller may drop a plan. Registering the undo comes last, after the row has
 * changed and the old file has moved to the trash, because it needs the names of both the kept
 * file and the created one.
 */
#include "model/commands/ContentRevision.h"

#include "core/ColorValue.h"
#include "core/Paths.h"
#include "core/UnicodeText.h"
#include "core/text/RtfWriter.h"
#include "core/text/StyledText.h"
#include "media/BlobStore.h"
#include "model/ClipTrash.h"
#include "model/commands/CommandContext.h"
#include "model/commands/EditingCommands.h"

#include <QPointer>
#include <QUuid>

namespace {
// The editor's font for text that carries no formatting of its own.
constexpr double plainRichTextPointSize = 13;
} // namespace

namespace ContentRevision {

// Starts from the clip's own kind and file and returns as soon as nothing more can change. Only a
// link can change its kind here.
Plan plan(const ClipItem& current, const QString& text) {
    Plan plan{text, current.kind, ColorValue::metaForText(current.kind == ClipKind::text, text, current.meta), false,
              current.blobPath};
    if (current.kind != ClipKind::link)
        return plan;
    const std::optional<QUrl> url = EditingCommands::validLinkURL(text);
    if (!url) {
        // A link whose stored text does not pass the check stays a link while that text is
        // untouched, so changing only its title does not turn it into a text clip.
        if (text == current.text)
            return plan;
        // No longer an address: a text clip, and the link's preview picture goes.
        plan.kind = ClipKind::text;
        plan.blobChanged = true;
        plan.blob.reset();
        plan.meta = ColorValue::metaForText(true, text);
        return plan;
    }
    plan.text = UnicodeText::trimmed(text);
    if (plan.text == current.text)
        return plan;
    // A mailto or tel address has no host; the clip then carries no meta rather than an empty one.
    const QString host = url->host();
    plan.meta = host.isEmpty() ? std::nullopt : std::optional<QString>(host);
    // The stored text may have outer spaces itself. With both sides trimmed, the picture stays
    // when the spaces are the only difference.
    if (plan.text != UnicodeText::trimmed(current.text)) {
        // Another address: its preview picture no longer fits.
        plan.blobChanged = true;
        plan.blob.reset();
    }
    return plan;
}

std::optional<QString> writeRichText(const QString& text, const std::optional<QByteArray>& richText,
                                     const QString& uuid, Database& store) {
    QByteArray data;
    if (richText) {
        data = *richText;
    } else {
        StyledText styled(text);
        TextAttributes attributes;
        attributes.font = StyledFont{QString(), plainRichTextPointSize};
        styled.setAttributes(0, text.size(), attributes);
        data = RtfWriter::write(styled);
    }
    if (data.isEmpty())
        return std::nullopt;
    // The random part, as in "-3fa85f64.rtf", gives each revision its own name, so the earlier
    // file stays intact for the undo.
    const QString suffix =
        u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower() + QStringLiteral(".rtf");
    QString name = ClipPaths::uuidComponent(uuid) + suffix;
    if (!SafeName::isSafe(name))
        name = Fingerprint::text(uuid) + suffix; // a uuid too long to leave room for the suffix
    const std::optional<QString> path = store.blobFilePath(name);
    if (!path || !Paths::writeFileAtomically(*path, data))
        return std::nullopt;
    return name;
}

// Falls back to the old id when there is no uuid or no row has it. That id may be gone too, so
// callers must handle a missing row.
qint64 currentRowID(Database& store, const ClipItem& before) {
    if (!before.uuid.isEmpty()) {
        if (const std::optional<ClipItem> found = store.clipByUUID(before.uuid))
            return found->id;
    }
    return before.id;
}

void registerUndo(CommandContext& context, const QString& label, const ClipItem& before, const QList<QString>& kept,
                  bool blobChanged, const std::optional<QString>& createdBlob) {
    QPointer<AppModel> self(&context.model);
    CommandContext* commands = &context;
    Database* storePointer = &context.store;
    context.model.registerUndo(
        label, [storePointer, kept] { ClipTrash::purge(kept, *storePointer); },
        [self, commands, storePointer, before, kept, blobChanged, createdBlob]() -> bool {
            Database& store = *storePointer;
            const qint64 id = currentRowID(store, before);
            // Without the row there is nothing the kept files could return to.
            if (!store.fetchClip(id)) {
                ClipTrash::purge(kept, store);
                return false;
            }
            // Files go back before the row names them again. The created file is removed only
            // after the row has let go of it; otherwise a failed edit would leave the row naming a
            // deleted file.
            ClipTrash::putBack(kept, store);
            if (store.editClipContent(id, before.text, before.title, before.meta, before.kind, blobChanged,
                                      before.blobPath) != Database::RowEdit::changed)
                return false; // the put-back files stay; the store recorded any failure
            if (createdBlob)
                BlobStore::clean(*createdBlob, store.blobsPath(), store.thumbsPath());
            if (self) {
                commands->scheduleSync();
                self->pendingFocusID = id;
                self->refresh(true, 0);
            }
            return true;
        });
}

} // namespace ContentRevision
