#pragma once

#include <QPlainTextEdit>
#include <QTextEdit>

class ClipEditorDocument;

// The editor's text widgets. Pastes and drops bring text and its formatting only: never images, and
// nothing the pasted markup refers to is fetched.
class PlainEditorText : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainEditorText(QWidget* parent = nullptr);

    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

class RichEditorText : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEditorText(QWidget* parent = nullptr);

    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

namespace EditorTextView {
// The text widget for the document (rich or plain), loaded with its initial text.
QAbstractScrollArea* make(ClipEditorDocument& document, QWidget* parent);
// Both kinds of text widget do these through different classes.
void moveCaretToEnd(QAbstractScrollArea* editor);
bool find(QAbstractScrollArea* editor, const QString& text, bool backward);
} // namespace EditorTextView
