/*
 * Holds what an editor began with and works out what a save should hand back. The constructor
 * picks styled or plain content, load() puts it into the Qt document and takes the baseline, and
 * text() and richTextData() read that document afterwards. Both rely on its modified flag, which
 * load() clears as its last step.
 */
#include "ui/editor/ClipEditorDocument.h"

#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "ui/shared/LongLines.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextCursor>

namespace {
bool hasClip(const ClipEditorMode& mode) {
    return mode.kind != ClipEditorMode::Kind::newItem;
}
} // namespace

ClipEditorDocument::ClipEditorDocument(const ClipEditorMode& mode, const std::optional<QByteArray>& richText)
    : m_mode(mode) {
    // A new item starts with an empty title and empty plain text.
    if (!hasClip(mode)) {
        return;
    }
    title = mode.clip.title.value_or(QString());
    if (mode.clip.kind == ClipKind::richText && mode.clip.blobPath && richText) {
        if (std::optional<StyledText> styled = RtfReader::read(*richText)) {
            m_rich = true;
            m_initial = std::move(*styled);
            return;
        }
    }
    m_initial = StyledText(mode.clip.text);
}

std::optional<qint64> ClipEditorDocument::clipID() const {
    if (!hasClip(m_mode))
        return std::nullopt;
    return m_mode.clip.id;
}

void ClipEditorDocument::load(QTextDocument& document) {
    m_document = &document;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(fontPixels);
    document.setDefaultFont(font);
    // Turning undo off also empties its history, so the first Ctrl+Z cannot take the loaded text
    // away.
    document.setUndoRedoEnabled(false);
    if (m_rich) {
        document.clear();
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        // Each run is inserted at the cursor with its own format, so the runs have to arrive in
        // text order.
        m_initial.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& attributes) {
            cursor.insertText(m_initial.text().mid(start, length), attributes.toCharFormat());
        });
        cursor.endEditBlock();
        m_loaded = HtmlReader::fromDocument(document);
    } else if (LongLines::hasLongLine(m_initial.text())) {
        LongLines::load(document, m_initial.text());
    } else {
        document.setPlainText(m_initial.text());
    }
    document.setUndoRedoEnabled(true);
    // Filling the document marks it modified. Left set, an untouched save would read the text back
    // from Qt rather than return the stored string.
    document.setModified(false);
}

QString ClipEditorDocument::text() const {
    if (!m_document || !m_document->isModified())
        return hasClip(m_mode) ? m_mode.clip.text : m_initial.text();
    if (!m_rich)
        return LongLines::text(*m_document);
    // Raw, so no-break spaces stay; blocks end in paragraph separators.
    QString raw = m_document->toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

std::optional<QByteArray> ClipEditorDocument::richTextData() const {
    if (!m_rich || !m_document || !m_document->isModified())
        return std::nullopt;
    const StyledText now = HtmlReader::fromDocument(*m_document);
    // Typing a letter and deleting it leaves the document modified but equal to the baseline, so
    // no RTF is written.
    if (now == m_loaded)
        return std::nullopt;
    QByteArray data = RtfWriter::write(now);
    // An empty result from the writer is reported as none, the same as unchanged formatting.
    if (data.isEmpty())
        return std::nullopt;
    return data;
}
