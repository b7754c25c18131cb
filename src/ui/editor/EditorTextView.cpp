/*
 * Builds the editor's text widget, plain or rich, and governs what gets into it. A paste by key or
 * menu goes to the paste reader, comes back as mime data and takes the same insertFromMimeData()
 * as a drop; there fits() measures the text that would result, and either the document changes or
 * insertRefused() is emitted. The plain widget leaves inserting, and copies across soft breaks, to
 * LongLines, while the rich one turns RTF or HTML into styled runs. With no paste reader set, the
 * paste keys and the menu stay with Qt.
 */
#include "ui/editor/EditorTextView.h"

#include "core/Futures.h"
#include "core/InputLimits.h"
#include "core/L10n.h"
#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/EditorPasteReader.h"
#include "ui/shared/LongLines.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <functional>

namespace {
const QString rtfType = QStringLiteral("text/rtf");

void setUp(QAbstractScrollArea* editor, QTextDocument* document) {
    QFont font = editor->font();
    font.setPixelSize(ClipEditorDocument::fontPixels);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    document->setDocumentMargin(8);
}

// The cursor is a copy that edits the same document. The first run replaces its selection, and
// later runs follow in order because inserting moves the cursor on. The edit block makes the whole
// insertion one undo step.
void insertStyled(QTextCursor cursor, const StyledText& styled) {
    cursor.beginEditBlock();
    styled.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& attributes) {
        cursor.insertText(styled.text().mid(start, length), attributes.toCharFormat());
    });
    cursor.endEditBlock();
}

// Reads the paste off this thread; what comes back goes in as a drop would, or is refused when it was over
// its bound. Nothing happens when the pasteboard had no text, or its owner did not answer in time.
template <typename Widget> void pasteThrough(Widget* widget, EditorPasteReader& reader, bool rich) {
    // insertFromMimeData() takes the widget's cursor when the read has ended, so a selection
    // changed during the wait is the one replaced.
    Futures::then(reader.read(rich), widget, [widget](const EditorPasteReader::Contents& got) {
        QMimeData data;
        if (got.rtf)
            data.setData(rtfType, *got.rtf);
        if (got.html)
            data.setHtml(*got.html);
        if (got.text)
            data.setText(*got.text);
        // The refusal is sent only when nothing usable came back: with HTML over its bound but
        // text within it, the text goes in and `tooLarge` is passed over.
        if (data.formats().isEmpty()) {
            if (got.tooLarge)
                Q_EMIT widget->insertRefused();
            return;
        }
        widget->insertFromMimeData(&data);
        widget->ensureCursorVisible();
    });
}

// The standard menu, its Paste reading through `paste`.
template <typename Widget> void showMenu(Widget* widget, QContextMenuEvent* event, std::function<void()> paste) {
    QMenu* menu = widget->createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Qt gives its Paste action this object name. A read-only widget's menu has no such action and
    // is shown as it is.
    if (auto* item = menu->template findChild<QAction*>(QStringLiteral("edit-paste"))) {
        // Qt's own slot has to go first, or one click would paste twice.
        QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
        QObject::connect(item, &QAction::triggered, widget, std::move(paste));
    }
    menu->popup(event->globalPos());
}
} // namespace

PlainEditorText::PlainEditorText(QWidget* parent) : QPlainTextEdit(parent) {}

void PlainEditorText::keyPressEvent(QKeyEvent* event) {
    if (pasteReader && !isReadOnly() && event->matches(QKeySequence::Paste)) {
        pasteThrough(this, *pasteReader, false);
        event->accept();
        return;
    }
    if (!isReadOnly() && LongLines::typeKey(textCursor(), *event)) {
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PlainEditorText::contextMenuEvent(QContextMenuEvent* event) {
    if (!pasteReader) {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    // The menu is still open after this handler returns, so the reader is tested again when Paste
    // is chosen.
    showMenu(this, event, [this] {
        if (pasteReader)
            pasteThrough(this, *pasteReader, false);
    });
}

QMimeData* PlainEditorText::createMimeDataFromSelection() const {
    if (LongLines::spansSoftBreak(textCursor()))
        return LongLines::mimeData(textCursor());
    return QPlainTextEdit::createMimeDataFromSelection();
}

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
    QTextCursor cursor = textCursor();
    LongLines::insert(cursor, text);
}

RichEditorText::RichEditorText(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
}

bool RichEditorText::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText() || source->hasHtml() || source->hasFormat(rtfType);
}

// RTF is tried first, then HTML, then plain text. A reader that returns nothing passes the turn
// on, so RTF that cannot be read still leaves the HTML or the text to be used.
void RichEditorText::insertFromMimeData(const QMimeData* source) {
    // Through our own readers: they keep text and formatting, drop pictures and load nothing.
    std::optional<StyledText> styled;
    if (source->hasFormat(rtfType))
        styled = RtfReader::read(source->data(rtfType));
    if (!styled && source->hasHtml())
        styled = HtmlReader::read(source->html());
    if (!styled && !source->hasText())
        return;
    // The length check takes the text the markup yields, not the markup: a long HTML source
    // holding ten characters counts as ten.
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

void RichEditorText::keyPressEvent(QKeyEvent* event) {
    if (pasteReader && !isReadOnly() && event->matches(QKeySequence::Paste)) {
        pasteThrough(this, *pasteReader, true);
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void RichEditorText::contextMenuEvent(QContextMenuEvent* event) {
    if (!pasteReader) {
        QTextEdit::contextMenuEvent(event);
        return;
    }
    showMenu(this, event, [this] {
        if (pasteReader)
            pasteThrough(this, *pasteReader, true);
    });
}

namespace EditorTextView {

// Goes from cheap to exact. Were the limit 300 bytes, 301 inserted units would fail at once, 90
// kept and 10 inserted would pass at once (100 * 3 = 300), and 90 with 11 would be counted in
// full. A surrogate pair takes four bytes for two units, so three per unit holds as the upper
// bound.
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
    // Counted as it would be saved: blocks end in line feeds, but for soft breaks.
    QTextCursor before(at);
    // Both cursors are copies, so the caller's selection stays. With "cd" selected in "abcdef",
    // `before` holds "ab" and `after` holds "ef"; inserting "X" then measures "abXef".
    before.setPosition(0);
    before.setPosition(at.selectionStart(), QTextCursor::KeepAnchor);
    QTextCursor after(at);
    after.setPosition(at.selectionEnd());
    after.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QString whole = LongLines::selectedText(before);
    whole += inserted;
    whole += LongLines::selectedText(after);
    return !InputLimits::exceedsUtf8Bytes(whole, limit);
}

namespace {
QString limitText() {
    return QLocale().formattedDataSize(InputLimits::maxTextBytes, 0, QLocale::DataSizeSIFormat);
}
} // namespace

// The number goes in after the lookup, so the translation key stays the same whatever the limit
// is.
QString tooLongToPaste() {
    return L10n::t(QStringLiteral("Not pasted: an item holds at most %1 of text.")).arg(limitText());
}

QString tooLongToSave() {
    return L10n::t(QStringLiteral("Not saved: an item holds at most %1 of text.")).arg(limitText());
}

// The widget keeps `paste` as a plain pointer: the reader must outlive it or be taken back with
// setPasteReader(). `parent` owns the widget.
QAbstractScrollArea* make(ClipEditorDocument& document, EditorPasteReader* paste, QWidget* parent) {
    if (document.isRich()) {
        auto* editor = new RichEditorText(parent);
        editor->setPasteReader(paste);
        setUp(editor, editor->document());
        document.load(*editor->document());
        return editor;
    }
    auto* editor = new PlainEditorText(parent);
    editor->setPasteReader(paste);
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
        // Searching backward from position 3 with the one match at 10 finds nothing at first; from
        // the end it does. If the second search fails too, the caret stays where that search
        // began.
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
