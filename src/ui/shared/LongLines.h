#pragma once

#include <QString>
#include <QStringView>

class QKeyEvent;
class QMimeData;
class QTextBlock;
class QTextCursor;
class QTextDocument;

// Qt lays a text block out whole, and again on every change to it: a line of a few million characters
// (minified JSON, base64) takes tens of seconds each time. Such a line is shown as several blocks of at
// most blockLength units. The breaks between them are soft: marked on the block after one, they are no
// part of the text, so what is read back through these functions is the text as it was given.
namespace LongLines {

constexpr qsizetype blockLength = 8192;

// Whether some line of the text is longer than blockLength units.
bool hasLongLine(QStringView text);
// Whether the break before this block is soft.
bool isSoft(const QTextBlock& block);

// The document's text (cleared first), with its long lines cut by soft breaks; only a text that has such
// lines is loaded this way, any other through setPlainText as usual.
void load(QTextDocument& document, const QString& text);
// Inserts a text at the cursor, replacing its selection. The text's own line breaks become hard breaks, and
// the lines longer than blockLength are cut by soft ones, so no insertion makes a block that freezes.
void insert(QTextCursor& cursor, QStringView text);

// The document's text: hard breaks read as line feeds, soft ones as nothing; raw, so no-break spaces stay.
QString text(const QTextDocument& document);
// The same of the cursor's selection.
QString selectedText(const QTextCursor& cursor);
// Whether the cursor's selection has a soft break in it.
bool spansSoftBreak(const QTextCursor& cursor);
// The selection as copied or dragged: its text as above.
QMimeData* mimeData(const QTextCursor& cursor);

// Does what the key does to the text at the cursor where a soft break would make Qt's own editing differ:
// Return in a block after a soft break makes a hard one, and Backspace or Delete next to a soft break
// deletes the character beyond it. False when the key is left to Qt.
bool typeKey(QTextCursor cursor, const QKeyEvent& event);

} // namespace LongLines
