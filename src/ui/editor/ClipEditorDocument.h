#pragma once

#include "core/ClipTypes.h"
#include "core/text/StyledText.h"
#include "model/CommandNeighbours.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <optional>

// The state of one open editor apart from its widgets: the title being typed, the text the editor
// started with and the text document it is edited in.
class ClipEditorDocument {
public:
    // The editor's font size where the text brings none of its own, in device-independent pixels.
    static constexpr int fontPixels = 13;

    // `richText` is the clip's stored RTF when it has one that could be read. A rich-text clip whose RTF
    // is missing or does not read is edited as plain text.
    ClipEditorDocument(const ClipEditorMode& mode, const std::optional<QByteArray>& richText);

    const ClipEditorMode& mode() const { return m_mode; }
    bool isRich() const { return m_rich; }
    const StyledText& initialText() const { return m_initial; }
    // The clip edited or renamed; none for a new item.
    std::optional<qint64> clipID() const;

    QString title;

    // Fills the editor's text document with the initial text (not undoable) and follows that document
    // from then on. A plain text's lines too long to lay out at once are shown cut by soft breaks.
    void load(QTextDocument& document);
    QTextDocument* textDocument() const { return m_document; }

    // The text to save: the document's, or the clip's own text while the document is gone or unchanged
    // (so an untouched save hands back exactly what was stored, line endings included).
    QString text() const;
    // The RTF of the whole text, only when rich and the text or its formatting differs from the start.
    std::optional<QByteArray> richTextData() const;

private:
    ClipEditorMode m_mode;
    bool m_rich = false;
    StyledText m_initial;
    QPointer<QTextDocument> m_document;
    // The document as loaded, read back: changes are measured against it, not against m_initial, so
    // what Qt's formats cannot hold exactly does not count as a change.
    StyledText m_loaded;
};
