#include "ui/editor/EditorTextView.h"

#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "ui/editor/ClipEditorDocument.h"

#include <QMimeData>
#include <QTextCursor>

namespace {
const QString rtfType = QStringLiteral("text/rtf");

void setUp(QAbstractScrollArea* editor, QTextDocument* document) {
    QFont font = editor->font();
    font.setPixelSize(ClipEditorDocument::fontPixels);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    document->setDocumentMargin(8);
}

void insertStyled(QTextCursor cursor, const StyledText& styled) {
    cursor.beginEditBlock();
    styled.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& attributes) {
        cursor.insertText(styled.text().mid(start, length), attributes.toCharFormat());
    });
    cursor.endEditBlock();
}
} // namespace

PlainEditorText::PlainEditorText(QWidget* parent) : QPlainTextEdit(parent) {}

bool PlainEditorText::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void PlainEditorText::insertFromMimeData(const QMimeData* source) {
    if (source->hasText())
        textCursor().insertText(source->text());
}

RichEditorText::RichEditorText(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
}

bool RichEditorText::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText() || source->hasHtml() || source->hasFormat(rtfType);
}

void RichEditorText::insertFromMimeData(const QMimeData* source) {
    // Through our own readers: they keep text and formatting, drop pictures and load nothing.
    if (source->hasFormat(rtfType)) {
        if (const std::optional<StyledText> styled = RtfReader::read(source->data(rtfType))) {
            insertStyled(textCursor(), *styled);
            return;
        }
    }
    if (source->hasHtml()) {
        if (const std::optional<StyledText> styled = HtmlReader::read(source->html())) {
            insertStyled(textCursor(), *styled);
            return;
        }
    }
    if (source->hasText())
        textCursor().insertText(source->text());
}

QVariant RichEditorText::loadResource(int, const QUrl&) {
    return {};
}

namespace EditorTextView {

QAbstractScrollArea* make(ClipEditorDocument& document, QWidget* parent) {
    if (document.isRich()) {
        auto* editor = new RichEditorText(parent);
        setUp(editor, editor->document());
        document.load(*editor->document());
        return editor;
    }
    auto* editor = new PlainEditorText(parent);
    setUp(editor, editor->document());
    document.load(*editor->document());
    return editor;
}

void moveCaretToEnd(QAbstractScrollArea* editor) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        plain->moveCursor(QTextCursor::End);
    else if (auto* rich = qobject_cast<QTextEdit*>(editor))
        rich->moveCursor(QTextCursor::End);
}

bool find(QAbstractScrollArea* editor, const QString& text, bool backward) {
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    auto findIn = [&](auto* widget) {
        if (widget->find(text, flags))
            return true;
        // Round again from the other end.
        QTextCursor cursor = widget->textCursor();
        cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        widget->setTextCursor(cursor);
        return widget->find(text, flags);
    };
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return findIn(plain);
    if (auto* rich = qobject_cast<QTextEdit*>(editor))
        return findIn(rich);
    return false;
}

} // namespace EditorTextView
