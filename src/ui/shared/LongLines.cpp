/*
 * Cuts over-long lines into blocks as text enters a document and joins them again as it is read.
 * insert() does the cutting and marks the block after each soft break with a format property;
 * load() is an insertion into a cleared document. between() is the way back for whole texts and
 * selections, leaving out the marked breaks. typeKey() steps in for the few keys with which Qt
 * would treat such a break as a real one.
 */
#include "ui/shared/LongLines.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// Marks the block after a soft break.
constexpr int softBreak = QTextFormat::UserProperty + 0x10B;

// The characters QTextCursor::insertText starts a block at ("\r\n" counts once).
bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}
} // namespace

namespace LongLines {

bool hasLongLine(QStringView text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        // Counts UTF-16 units: a line of exactly 8192 is not long, one of 8193 is.
        run = isBreak(c) ? 0 : run + 1;
        if (run > blockLength)
            return true;
    }
    return false;
}

bool isSoft(const QTextBlock& block) {
    return block.blockFormat().boolProperty(softBreak);
}

void load(QTextDocument& document, const QString& text) {
    // Undo is off while loading, so the person cannot undo back to an empty document; the earlier
    // setting is restored afterwards.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.clear();
    QTextCursor cursor(&document);
    insert(cursor, text);
    document.setUndoRedoEnabled(undo);
    document.setModified(false);
}

void insert(QTextCursor& cursor, QStringView text) {
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    QTextBlockFormat hard = cursor.blockFormat();
    // The cursor may stand in a block after a soft break; without clearing the mark, the text's
    // own line breaks would copy it and vanish on reading.
    hard.clearProperty(softBreak);
    QTextBlockFormat soft = hard;
    soft.setProperty(softBreak, true);
    // The first line continues the block the cursor is in.
    qsizetype run = cursor.positionInBlock();
    qsizetype from = 0;
    auto flush = [&](qsizetype to) {
        if (to > from)
            cursor.insertText(text.sliced(from, to - from).toString());
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (isBreak(c)) {
            flush(i);
            cursor.insertBlock(hard);
            i += c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
            from = i;
            run = 0;
            continue;
        }
        // Never between the halves of a surrogate pair.
        if (run >= blockLength && !c.isLowSurrogate()) {
            // The break goes in front of unit `i`, so 8193 units become blocks of 8192 and 1. When
            // `i` is a low surrogate the cut waits one unit, and that block holds 8193.
            flush(i);
            cursor.insertBlock(soft);
            from = i;
            run = 0;
        }
        ++run;
        ++i;
    }
    flush(text.size());
    cursor.endEditBlock();
}

namespace {
QString between(const QTextDocument& document, int from, int to) {
    QString out;
    if (to <= from)
        return out;
    out.reserve(to - from);
    // Blocks "ab" and "cd" start at 0 and 3. From 1 to 4 this gives "b", a line feed and "c", or
    // "bc" if the break is soft. A block starting exactly at `to` is still visited, so a break at
    // the end of the range is kept.
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = block.position();
        if (start > from && !isSoft(block))
            out += u'\n';
        const int begin = std::max(from, start) - start;
        // A block's length counts its separator, which is not part of its text, hence the 1 taken
        // off.
        const int end = std::min(to, start + block.length() - 1) - start;
        if (end > begin)
            out += QStringView(block.text()).sliced(begin, end - begin);
    }
    return out;
}
} // namespace

QString text(const QTextDocument& document) {
    // characterCount() includes the final separator, so an empty document counts 1 and reads as an
    // empty text.
    return between(document, 0, document.characterCount() - 1);
}

QString selectedText(const QTextCursor& cursor) {
    if (!cursor.document())
        return {};
    return between(*cursor.document(), cursor.selectionStart(), cursor.selectionEnd());
}

// The new object has no parent; the caller takes ownership.
QMimeData* mimeData(const QTextCursor& cursor) {
    auto* data = new QMimeData;
    data->setText(selectedText(cursor));
    return data;
}

bool spansSoftBreak(const QTextCursor& cursor) {
    const QTextDocument* document = cursor.document();
    if (!document)
        return false;
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    // The first block's own mark is not tested, because the break before it lies outside the
    // selection.
    for (QTextBlock block = document->findBlock(cursor.selectionStart()); block.isValid() && block != last;) {
        block = block.next();
        if (isSoft(block))
            return true;
    }
    return false;
}

// The cursor is a copy, so the steps over soft breaks below do not move the caller's own.
bool typeKey(QTextCursor cursor, const QKeyEvent& event) {
    const QTextDocument* document = cursor.document();
    if (!document)
        return false;
    if (event.matches(QKeySequence::InsertParagraphSeparator)) {
        // Qt's new block would take the soft mark of the one it splits.
        if (!isSoft(document->findBlock(cursor.selectionStart())))
            return false;
        insert(cursor, u"\n");
        return true;
    }
    if (cursor.hasSelection())
        return false;
    auto softAfter = [](const QTextBlock& block) { return block.next().isValid() && isSoft(block.next()); };
    // Shift is allowed; with other modifiers, such as Ctrl for a whole word, the key is left to
    // Qt.
    if (event.key() == Qt::Key_Backspace && !(event.modifiers() & ~Qt::ShiftModifier)) {
        if (!cursor.atBlockStart() || !isSoft(cursor.block()))
            return false;
        // Steps over the break, and over any empty soft blocks, until a real character or hard
        // break lies before the cursor. With "abc" and a soft "def", it goes from 4 to 3 and "c"
        // is deleted.
        while (cursor.position() > 0 && cursor.atBlockStart() && isSoft(cursor.block()))
            cursor.setPosition(cursor.position() - 1);
        cursor.deletePreviousChar();
        return true;
    }
    if (event.matches(QKeySequence::Delete)) {
        if (!cursor.atBlockEnd() || !softAfter(cursor.block()))
            return false;
        // The mirror image: from the end of "abc" at 3 it steps to 4, and "d" is deleted.
        while (cursor.atBlockEnd() && softAfter(cursor.block()))
            cursor.setPosition(cursor.position() + 1);
        cursor.deleteChar();
        return true;
    }
    return false;
}

} // namespace LongLines
