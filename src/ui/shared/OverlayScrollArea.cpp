/*
 * Lays a narrow strip over the right edge of a scroll area and connects it to the handle that
 * decides how the bar looks and behaves. Scrolling reaches the handle through scrollContentsBy(),
 * pointer events reach it through the strip, and the handle asks the strip to repaint. The strip
 * is placed again after each resize.
 */
#include "ui/shared/OverlayScrollArea.h"

#include "ui/shared/Look.h"
#include "ui/shared/OverlayScrollBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {
// Paints the bar and passes the pointer on to the handle, in the viewport's coordinates.
class BarStrip : public QWidget {
public:
    BarStrip(QWidget* parent, QWidget* viewport) : QWidget(parent), viewport(viewport) {
        setObjectName(QStringLiteral("overlayScrollBarStrip"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setMouseTracking(true);
    }
    OverlayScrollBarHandle* handle = nullptr;

protected:
    // The handle works in the viewport's coordinates. With a 300 point wide viewport at x 0 the
    // strip starts at 288, so its own x 5 becomes 293; paintEvent() shifts the painter by the
    // opposite amount.
    QPointF inViewport(const QPointF& at) const { return at + QPointF(x() - viewport->x(), y() - viewport->y()); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.translate(-QPointF(x() - viewport->x(), y() - viewport->y()));
        handle->paint(p, Look::primary(this));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && handle->press(inViewport(event->position())))
            return;
        event->ignore();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!handle->move(inViewport(event->position())))
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!handle->release())
            event->ignore();
    }
    // Moves stop once the pointer is over the content, so leaving the strip must end the hover.
    void leaveEvent(QEvent*) override { handle->leave(); }

private:
    QWidget* viewport;
};
} // namespace

OverlayScrollArea::OverlayScrollArea(QWidget* parent) : QScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* barStrip = new BarStrip(this, viewport());
    // The strip must be set before the handle is made, as the handle's repaint callback uses it,
    // and the strip gets its handle before it can be painted.
    strip = barStrip;
    handle = new OverlayScrollBarHandle(this, [this] { strip->update(); });
    barStrip->handle = handle;
    // The range changes with the content's height: a bar that no longer fits goes at once.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, strip, [this] { strip->update(); });
    placeStrip();
}

void OverlayScrollArea::placeStrip() {
    const QRect v = viewport()->geometry();
    const int width = int(OverlayScrollBar::reach);
    // QRect::right() is one less than left plus width, hence the 1. The width of 12 just holds the
    // widened bar: 9 points thick plus the inset of 3.
    strip->setGeometry(v.right() + 1 - width, v.top(), width, v.height());
    strip->raise();
}

void OverlayScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeStrip();
}

void OverlayScrollArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    handle->scrolled();
}
