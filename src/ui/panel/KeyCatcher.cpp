#include "ui/panel/KeyCatcher.h"

#include <QKeyEvent>

KeyCatcher::KeyCatcher(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    resize(0, 0);
}

void KeyCatcher::offerToken(int token, bool enabled) {
    if (token == lastToken)
        return;
    lastToken = token;
    if (enabled)
        takeFocus();
}

void KeyCatcher::takeFocus() {
    setFocus(Qt::OtherFocusReason);
}

bool KeyCatcher::event(QEvent* e) {
    // Tab belongs to the key table (switching pinboards), not to focus chains.
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    // No shortcut of the window may take a key before the table saw it.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void KeyCatcher::keyPressEvent(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    event->ignore();
}
