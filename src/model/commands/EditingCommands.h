#pragma once

#include "core/ClipTypes.h"
#include "model/CommandNeighbours.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

class CommandContext;

// The clip editor's commands: opening it on the selection, and storing an edit, a new title or a new
// text clip, each one undoable step.
class EditingCommands {
public:
    EditingCommands(CommandContext& context, ClipEditorControl* editor);

    // Text, rich text and links; images and files can only be renamed.
    static bool isEditable(const ClipItem& clip);
    // The trimmed text as an http, https, mailto or tel address; nothing for anything else.
    static std::optional<QUrl> validLinkURL(const QString& text);

    void editSelected();
    void openEditor(const ClipEditorMode& mode);
    EditOutcome applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                          const std::optional<QByteArray>& richText);
    EditOutcome applyRename(const ClipItem& clip, const std::optional<QString>& title);
    // The new clip's id, or nothing when nothing was stored (a blank text, a failed write).
    std::optional<qint64> createTextItem(const QString& text, const std::optional<QString>& title,
                                         std::optional<qint64> pinboardID);

private:
    std::optional<ClipItem> editingTarget() const;

    CommandContext& context;
    ClipEditorControl* editor;
};
