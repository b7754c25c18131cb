/*
 * Hands keys to one handler by two routes: an application-wide event filter catches chosen keys on
 * their way to a child widget, and keyPressEvent takes those that arrive at the window itself. On
 * both routes a missing handler or a false result leaves the key to Qt's usual handling. The view
 * fills the window.
 */
#include "ui/preview/PreviewWindow.h"

#include "ui/panel/PanelKeyTable.h"
#include "ui/preview/PreviewKeys.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QKeyEvent>

PreviewWindow::PreviewWindow(AppModel& model, NotificationCenter& notifications, bool translucent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      content(new PreviewView(model, notifications, {}, this)), translucent(translucent) {
    setWindowTitle(QStringLiteral("Sorvanta Preview"));
    setObjectName(QStringLiteral("SorvantaPreview"));
    setAttribute(Qt::WA_QuitOnClose, false);
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    content->setRoundedCorners(translucent);
    // The window itself holds the focus, so the keys reach the preview until a child is clicked.
    setFocusPolicy(Qt::StrongFocus);
    qApp->installEventFilter(this);
}

PreviewWindow::~PreviewWindow() {
    qApp->removeEventFilter(this);
}

bool PreviewWindow::isInside(QObject* object) const {
    // A child that is a window of its own, such as a popup, counts as outside. The type test
    // guards the cast, since filtered objects need not be widgets.
    return object && object->isWidgetType() && static_cast<QWidget*>(object)->window() == this;
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Keys for the window itself wait for keyPressEvent; handled here too, a declined key would
    // reach onKey twice.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || watched == this || !isInside(watched))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!PreviewKeys::interceptsBeforeFocus(PanelKeyEvent::fromQt(*key)))
        return QWidget::eventFilter(watched, event);
    // Claim the shortcut so the key press follows, then handle the press itself.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (onKey && onKey(key))
        return true;
    return QWidget::eventFilter(watched, event);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content->setGeometry(rect());
}
