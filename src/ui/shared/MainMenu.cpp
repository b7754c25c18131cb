/*
 * Keeps one set of shortcut actions on the application's windows and carries out the command
 * behind each. An application-wide event filter adds the set to windows as they are shown, once
 * install() has made the actions. A triggered action reaches run(), which quits, closes the active
 * window, or looks for an editing slot from the focus widget upwards. If no widget has the slot,
 * the key itself is sent to the focus widget, and the filter keeps the shortcuts from catching it
 * again.
 */
#include "ui/shared/MainMenu.h"

#include "core/L10n.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <cstring>

// The order is relied on: install() makes one action for each row, and both install() and action()
// pair table[i] with list[i]. Titles stay in English here because they are looked up again at each
// language change.
const QList<MainMenu::Entry>& MainMenu::entries() {
    static const QList<Entry> table = {
        {QStringLiteral("Sorvanta"), QStringLiteral("Quit Sorvanta"), Command::quit, QKeySequence(QStringLiteral("Ctrl+Q"))},
        {QStringLiteral("File"), QStringLiteral("Close"), Command::close, QKeySequence(QStringLiteral("Ctrl+W"))},
        {QStringLiteral("Edit"), QStringLiteral("Undo"), Command::undo, QKeySequence(QStringLiteral("Ctrl+Z"))},
        {QStringLiteral("Edit"), QStringLiteral("Redo"), Command::redo, QKeySequence(QStringLiteral("Ctrl+Shift+Z"))},
        {QStringLiteral("Edit"), QStringLiteral("Cut"), Command::cut, QKeySequence(QStringLiteral("Ctrl+X"))},
        {QStringLiteral("Edit"), QStringLiteral("Copy"), Command::copy, QKeySequence(QStringLiteral("Ctrl+C"))},
        {QStringLiteral("Edit"), QStringLiteral("Paste"), Command::paste, QKeySequence(QStringLiteral("Ctrl+V"))},
        {QStringLiteral("Edit"), QStringLiteral("Select All"), Command::selectAll, QKeySequence(QStringLiteral("Ctrl+A"))},
    };
    return table;
}

MainMenu::MainMenu(std::function<void()> quit, QObject* parent) : QObject(parent), quit(std::move(quit)) {
    qApp->installEventFilter(this);
}

// The filter goes first, so no later Show event can hand out deleted actions. The actions have no
// parent, so they are deleted here; each one leaves its windows as it dies. The QApplication must
// still exist.
MainMenu::~MainMenu() {
    qApp->removeEventFilter(this);
    qDeleteAll(list);
}

void MainMenu::install() {
    const QList<Entry>& table = entries();
    // Only the first call makes actions and attaches them to the windows already there; later
    // windows get them from eventFilter(). Further calls only change the titles, so the pointers
    // handed out by action() stay valid.
    if (list.isEmpty()) {
        for (const Entry& entry : table) {
            auto* a = new QAction();
            a->setShortcut(entry.shortcut);
            a->setShortcutContext(Qt::WindowShortcut);
            connect(a, &QAction::triggered, this, [this, c = entry.command] { run(c); });
            list << a;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (takesMenu(window))
                window->addActions(list);
        }
    }
    for (qsizetype i = 0; i < table.size(); ++i)
        list[i]->setText(L10n::t(table[i].title));
}

QAction* MainMenu::action(Command command) const {
    const QList<Entry>& table = entries();
    // The check against the list's size makes this return null before install() has run.
    for (qsizetype i = 0; i < table.size() && i < list.size(); ++i) {
        if (table[i].command == command)
            return list[i];
    }
    return nullptr;
}

bool MainMenu::takesMenu(const QWidget* window) {
    if (!window || !window->isWindow())
        return false;
    const Qt::WindowType type = window->windowType();
    // A window that bypasses the window manager keeps its own keys: the screen colour picker is
    // one, so its Escape and grabs are not mixed with this menu.
    return (type == Qt::Window || type == Qt::Dialog) && !window->testAttribute(Qt::WA_X11NetWmWindowTypeUtility) &&
           !(window->windowFlags() & (Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus));
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (resending && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->keyCombination() == *resending) {
        event->accept(); // the widget takes it as a key press, no shortcut sees it
        return true;
    }
    if (event->type() == QEvent::Show && !list.isEmpty() && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        // A window shown again already has the actions. They are added together, so the first
        // stands for the whole set.
        if (takesMenu(window) && !window->actions().contains(list.first()))
            window->addActions(list);
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The editing commands go to the widget with the keyboard focus or the nearest parent that has the slot,
// as a responder chain would take them.
bool invokeOnFocusChain(const char* slot) {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        // The lookup covers inherited slots but not plain methods, so a widget answers only if the
        // command is declared as a slot without arguments.
        if (w->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot)) >= 0) {
            // The lookup needs the full signature but the call needs the bare name: "undo()" is
            // cut at the bracket to the four letters "undo".
            const QByteArray name(slot, qsizetype(std::strchr(slot, '(') - slot));
            return QMetaObject::invokeMethod(w, name.constData());
        }
    }
    return false;
}

} // namespace

void MainMenu::run(Command command) {
    switch (command) {
    case Command::quit:
        if (quit)
            quit();
        return;
    case Command::close:
        if (QWidget* window = QApplication::activeWindow())
            window->close();
        return;
    default:
        break;
    }
    const char* slot = nullptr;
    switch (command) {
    case Command::undo: slot = "undo()"; break;
    case Command::redo: slot = "redo()"; break;
    case Command::cut: slot = "cut()"; break;
    case Command::copy: slot = "copy()"; break;
    case Command::paste: slot = "paste()"; break;
    case Command::selectAll: slot = "selectAll()"; break;
    default: return;
    }
    if (invokeOnFocusChain(slot))
        return;
    // Without this stop, a widget that triggers the same action from its key handler would make
    // run() send the key again without end.
    if (resending) // a command met while its key is on its way: the key is the answer
        return;
    // No one takes the command: the key goes to the focus widget as if no menu had seen it.
    QPointer<QWidget> target = QApplication::focusWidget();
    const QAction* a = action(command);
    if (!target || !a || a->shortcut().isEmpty())
        return;
    const QKeyCombination combination = a->shortcut()[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
    // A key press sent by hand meets the shortcuts first, and this action is one of them.
    resending = combination;
    // For Ctrl+C with no copy() slot on the chain, this first raises a ShortcutOverride, which
    // eventFilter() accepts because it equals `resending`; the focus widget then gets Ctrl+C as a
    // plain key press. `resending` must be set before this call and cleared after it, or the
    // shortcut would stay blocked.
    QCoreApplication::sendEvent(target, &press);
    if (target) // the press may have closed it
        QCoreApplication::sendEvent(target, &release);
    resending.reset();
}
