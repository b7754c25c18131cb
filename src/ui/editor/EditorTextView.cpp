#include "ui/editor/EditorTextView.h"

#include "core/InputLimits.h"
#include "core/L10n.h"
#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "ui/editor/ClipEditorDocument.h"

#include <QLocale>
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
    if (!source->hasText())
        return;
    const QString text = source->text();
    if (!EditorTextView::fits(textCursor(), text)) {
        Q_EMIT insertRefused();
        return;
    }
    textCursor().insertText(text);
}

RichEditorText::RichEditorText(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
}

bool RichEditorText::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText() || source->hasHtml() || source->hasFormat(rtfType);
}

void RichEditorText::insertFromMimeData(const QMimeData* source) {
    // Through our own readers: they keep text and formatting, drop pictures and load nothing.
    std::optional<StyledText> styled;
    if (source->hasFormat(rtfType))
        styled = RtfReader::read(source->data(rtfType));
    if (!styled && source->hasHtml())
        styled = HtmlReader::read(source->html());
    if (!styled && !source->hasText())
        return;
    const QString plain = styled ? QString() : source->text();
    if (!EditorTextView::fits(textCursor(), styled ? styled->text() : plain)) {
        Q_EMIT insertRefused();
        return;
    }
    if (styled)
        insertStyled(textCursor(), *styled);
    else
        textCursor().insertText(plain);
}

QVariant RichEditorText::loadResource(int, const QUrl&) {
    return {};
}

namespace EditorTextView {

bool fits(const QTextCursor& at, QStringView inserted) {
    constexpr qsizetype limit = InputLimits::maxTextBytes;
    // A UTF-16 unit is at least one byte: a longer insertion is over without a look at the rest.
    if (inserted.size() > limit)
        return false;
    const QTextDocument* document = at.document();
    const qsizetype selected = at.selectionEnd() - at.selectionStart();
    // The document counts one paragraph separator past its end.
    const qsizetype kept = document->characterCount() - 1 - selected;
    // No unit takes more than three bytes.
    if ((kept + inserted.size()) * 3 <= limit)
        return true;
    // Counted as it would be saved: blocks end in line feeds.
    QString whole = document->toRawText();
    whole.replace(at.selectionStart(), selected, inserted.toString());
    whole.replace(QChar::ParagraphSeparator, u'\n');
    return !InputLimits::exceedsUtf8Bytes(whole, limit);
}

namespace {
QString limitText() {
    return QLocale().formattedDataSize(InputLimits::maxTextBytes, 0, QLocale::DataSizeSIFormat);
}
} // namespace

QString tooLongToPaste() {
    return L10n::t(QStringLiteral("Not pasted: an item holds at most %1 of text.")).arg(limitText());
}

QString tooLongToSave() {
    return L10n::t(QStringLiteral("Not saved: an item holds at most %1 of text.")).arg(limitText());
}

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
