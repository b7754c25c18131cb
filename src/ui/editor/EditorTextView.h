#pragma once

#include <QPlainTextEdit>
#include <QStringView>
#include <QTextEdit>

class ClipEditorDocument;
class EditorPasteReader;

// The editor's text widgets. Pastes and drops bring text and its formatting only: never images, and
// nothing the pasted markup refers to is fetched. One that would make the text longer than the program keeps
// is refused whole, before the widget lays any of it out, and said so. Given a paste reader, a paste (its
// keys or the menu's Paste) reads the program's pasteboard through it instead of Qt's clipboard, which
// reads on this thread, unbounded, and gives a huge copy up after seconds without a word.
class PlainEditorText : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainEditorText(QWidget* parent = nullptr);

    void setPasteReader(EditorPasteReader* reader) { pasteReader = reader; }
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

Q_SIGNALS:
    void insertRefused();

protected:
    // Long lines are shown cut by soft breaks (ui/shared/LongLines.h): keys, copies and drags keep to the text.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    EditorPasteReader* pasteReader = nullptr;
};

class RichEditorText : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEditorText(QWidget* parent = nullptr);

    void setPasteReader(EditorPasteReader* reader) { pasteReader = reader; }
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

Q_SIGNALS:
    void insertRefused();

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    EditorPasteReader* pasteReader = nullptr;
};

namespace EditorTextView {
// Whether the text saved would stay within the longest text the program keeps once `inserted` takes the place
// of the cursor's selection.
bool fits(const QTextCursor& at, QStringView inserted);
// The line that says a paste or a save was refused for its length.
QString tooLongToPaste();
QString tooLongToSave();
// The text widget for the document (rich or plain), loaded with its initial text; pastes read through
// `paste` when given.
QAbstractScrollArea* make(ClipEditorDocument& document, EditorPasteReader* paste, QWidget* parent);
// Both kinds of text widget do these through different classes.
void moveCaretToEnd(QAbstractScrollArea* editor);
bool find(QAbstractScrollArea* editor, const QString& text, bool backward);
} // namespace EditorTextView
