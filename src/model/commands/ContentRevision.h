#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class CommandContext;
class Database;

// What an edit and a text transform share: how a new text changes a clip (kind, meta, its file), the
// rich-text revision file, and the undo that puts the old content back.
namespace ContentRevision {

// What a new text makes of a clip, before a rich-text revision is written.
struct Plan {
    QString text;
    ClipKind kind = ClipKind::text;
    std::optional<QString> meta;
    bool blobChanged = false;
    std::optional<QString> blob; // with blobChanged: the new blob, none when it is dropped
};
Plan plan(const ClipItem& current, const QString& text);

// Writes the RTF (or the plain text as RTF) as "<uuid>-<8 hex>.rtf" in the blobs folder; the new
// name, or nothing when it cannot be written.
std::optional<QString> writeRichText(const QString& text, const std::optional<QByteArray>& richText,
                                     const QString& uuid, Database& store);

// The row of a clip now: a clip deleted and restored since keeps its uuid but not its id.
qint64 currentRowID(Database& store, const ClipItem& before);

// Registers the undo of a content change: `before` comes back with its file (`kept` from the trash);
// a file the change created goes.
void registerUndo(CommandContext& context, const QString& label, const ClipItem& before, const QList<QString>& kept,
                  bool blobChanged, const std::optional<QString>& createdBlob);

} // namespace ContentRevision
