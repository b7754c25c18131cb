#pragma once

#include <QLineEdit>
#include <functional>

class QKeyEvent;

// The one-line search field of the panel. The navigation keys typed while searching go to the
// caller's actions instead of into the text; an input method's unfinished composition keeps its keys.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> submit;                 // Return, Tab
        std::function<void()> escape;                 // Escape; Backspace in an empty field without the next
        std::function<void()> deleteBackwardWhenEmpty;
        std::function<void(int)> move;                // Up -1, Down +1
        std::function<void()> focused;                // editing began
        // Ctrl+F and Ctrl+G still reach the panel's key table while the text is edited.
        std::function<bool(QKeyEvent*)> panelKey;
    };

    explicit SearchField(QWidget* parent = nullptr);
    void setActions(Actions actions) { acts = std::move(actions); }
    // Sets the text when it differs, which keeps the caret and selection otherwise.
    void syncText(const QString& text);
    // Takes the focus and puts the caret at the end.
    void takeFocus();
    // The placeholder and accessible name in the current interface language.
    void retranslate();
    bool isComposing() const { return composing; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();
    bool applyingColours = false;
    Actions acts;
    bool composing = false;
};
