/*
 * Wraps the root view in a frameless top-level window, keeps it at the window's full size and cuts
 * the window's mask to the chrome after each resize. Activation changes and moves are passed on as
 * signals, and a press on the background hands the drag to the window system while moving is
 * allowed.
 */
#include "ui/panel/PanelWindow.h"

#include "ui/panel/PanelRootView.h"

#include <QEvent>
#include <QRegion>
#include <QWindow>

PanelWindow::PanelWindow(AppModel& model, NotificationCenter& notifications, AppIconCache* icons, bool translucent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      rootView(new PanelRootView(model, notifications, icons, this)), translucent(translucent) {
    setWindowTitle(QStringLiteral("Sorvanta"));
    setObjectName(QStringLiteral("SorvantaPanel"));
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    rootView->setOpaqueChrome(!translucent);
    connect(rootView, &PanelRootView::backgroundPressed, this, [this] {
        // windowHandle is null until the native window exists, so an earlier press does nothing.
        if (canMove && windowHandle())
            windowHandle()->startSystemMove();
    });
    resize(1200 + 56, 340 + 56);
}

void PanelWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        Q_EMIT activeChanged(isActiveWindow());
}

void PanelWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    Q_EMIT moved();
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The root view takes its new size before updateMask asks it for the chrome rectangle.
    rootView->setGeometry(rect());
    updateMask();
}

void PanelWindow::updateMask() {
    const QRectF chrome = rootView->chromeRect();
    if (translucent) {
        // The compositor draws the rounded corners; the shape only keeps clicks off the margin.
        setMask(QRegion(chrome.toRect()));
        return;
    }
    // Without a compositor the margin would show as black: cut the window to the rounded chrome.
    setMask(QRegion(PanelRootView::chromePath(chrome).toFillPolygon().toPolygon()));
}
