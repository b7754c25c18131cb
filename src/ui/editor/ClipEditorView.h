#pragma once

#include <QWidget>

class ClipEditorDocument;
class EditorPasteReader;
class QAbstractScrollArea;
class QLabel;
class QLineEdit;

// The editor window's content: the title field, the text (or, for a rename, what is renamed), and the
// row with the hint, Cancel and Save. It reports; the controller decides.
class ClipEditorView : public QWidget {
    Q_OBJECT
public:
    // Pastes read through `paste` when given, else through Qt's clipboard.
    explicit ClipEditorView(ClipEditorDocument& document, EditorPasteReader* paste = nullptr, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return title; }
    // None for a rename.
    QAbstractScrollArea* textEditor() const { return editor; }
    QLineEdit* findField() const { return findText; }
    // One line under the text saying why a save did not go through; empty hides it.
    void setProblem(const QString& message);
    // The same line for something refused at once (a paste, a save too long): gone with the next change of the text.
    void showRefusal(const QString& message);

    // Puts the keyboard where the mode wants it: the title for a rename, else the text with its caret
    // at the end.
    void focusFirst();

Q_SIGNALS:
    void saveRequested();
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void openFind();
    void escape();
    // The inks that follow the appearance.
    void restyle();

    ClipEditorDocument& document;
    QLineEdit* title = nullptr;
    QAbstractScrollArea* editor = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findText = nullptr;
    QLabel* problem = nullptr;
    QLabel* symbol = nullptr;
    QLabel* name = nullptr;
    QLabel* hint = nullptr;
    bool refusalShown = false;
};
