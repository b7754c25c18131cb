/*
 * Sends chosen key presses of a line edit to the callbacks in acts and leaves the rest to
 * QLineEdit. A press passes through event first, which takes Tab, and then through keyPressEvent.
 * inputMethodEvent keeps the composing flag that both of them check before taking a key. An unset
 * callback is skipped, yet its key is mostly still swallowed, so it does not turn into an edit.
 */
#include "ui/panel/SearchField.h"

#include "core/L10n.h"
#include "ui/shared/Look.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    // Only a click or the model puts the keyboard here; a window opening gives it to the cards.
    setFocusPolicy(Qt::ClickFocus);
    setFont(Look::font(13));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAttribute(Qt::WA_TranslucentBackground);
    applyColours();
    retranslate();
}

void SearchField::applyColours() {
    // The pill draws the background; the placeholder takes the secondary label colour.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Look::primary(this));
    p.setColor(QPalette::PlaceholderText, Look::secondary(this));
    setPalette(p);
}

void SearchField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // setPalette raises a PaletteChange of its own; the flag stops that nested event from applying
    // the colours again without end.
    if (event->type() == QEvent::PaletteChange && !applyingColours) {
        applyingColours = true;
        applyColours();
        applyingColours = false;
    }
}

void SearchField::retranslate() {
    const QString placeholder = L10n::t(QStringLiteral("Search, or press @ to filter"));
    if (placeholderText() != placeholder)
        setPlaceholderText(placeholder);
    setAccessibleName(L10n::t(QStringLiteral("Search")));
}

void SearchField::syncText(const QString& value) {
    if (text() != value)
        setText(value);
}

void SearchField::takeFocus() {
    setFocus(Qt::OtherFocusReason);
    deselect();
    setCursorPosition(static_cast<int>(text().size()));
}

void SearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (acts.focused)
        acts.focused();
}

void SearchField::inputMethodEvent(QInputMethodEvent* event) {
    // Updated before the base class runs, so slots called by a committed text already read the new
    // state from isComposing.
    composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

bool SearchField::event(QEvent* e) {
    // Tab submits instead of moving the focus along.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Caught here because QWidget's event handling uses Tab for focus changes before
        // keyPressEvent would see it.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier) && !composing) {
            if (acts.submit)
                acts.submit();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void SearchField::keyPressEvent(QKeyEvent* event) {
    if (composing) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Keypad keys carry KeypadModifier; without removing it the keypad's Enter would fail the
    // NoModifier test below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier && (event->key() == Qt::Key_F || event->key() == Qt::Key_G)) {
        // When the callback is unset or returns false, the key goes on to the line edit's own
        // handling.
        if (acts.panelKey && acts.panelKey(event))
            return;
    }
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (acts.submit)
                acts.submit();
            return;
        case Qt::Key_Escape:
            if (acts.escape)
                acts.escape();
            return;
        case Qt::Key_Up:
            if (acts.move)
                acts.move(-1);
            return;
        case Qt::Key_Down:
            if (acts.move)
                acts.move(1);
            return;
        case Qt::Key_Backspace:
            // Only an empty field gives Backspace away; with text left, the key breaks out of the
            // switch and deletes as usual.
            if (text().isEmpty()) {
                if (acts.deleteBackwardWhenEmpty)
                    acts.deleteBackwardWhenEmpty();
                else if (acts.escape)
                    acts.escape();
                return;
            }
            break;
        default:
            break;
        }
    }
    QLineEdit::keyPressEvent(event);
}
