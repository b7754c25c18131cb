/*
 * Computes, paints and drives a thin overlay bar on top of a scroll area's hidden vertical scroll
 * bar. The free functions turn scroll values into rectangles and back and keep no state. The
 * handle adds the state: shown for a while after scrolling, hovered at the edge, or grabbed by the
 * pointer. A press needs an earlier move() that set the hover, and a drag writes to the real
 * scroll bar, which remains the source of the position.
 */
#include "ui/shared/OverlayScrollBar.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace OverlayScrollBar {

std::optional<Geometry> geometry(const QSizeF& viewport, const QPainterPath& shape, int value, int range, int page,
                                 bool hovered) {
    if (range <= 0 || viewport.isEmpty())
        return std::nullopt;
    const double side = hovered ? hoveredThickness : thickness;
    QRectF track(viewport.width() - inset - side, inset, side, viewport.height() - 2 * inset);
    // Where the viewport meets a rounded corner the track gives way, a point at a time, until it lies inside.
    while (!shape.isEmpty() && !shape.contains(track)) {
        if (track.height() <= minimumThumb)
            return std::nullopt;
        // If a square at the top end fits, the bottom end is what sticks out, so that end is
        // trimmed; otherwise the top is. Each turn takes one point, and the loop gives up once no
        // more than the smallest thumb is left.
        const bool topInside = shape.contains(QRectF(track.topLeft(), QSizeF(side, side)));
        track.adjust(0, topInside ? 0 : 1, 0, topInside ? -1 : 0);
    }
    const double length = track.height();
    // The thumb's share of the track is the page's share of the content. A 400 point high viewport
    // with range 600 has a track of 394, so the thumb is 394 * 400 / 1000 = 157.6; at value 300 it
    // starts 118.2 below the track's top. The inner minimum keeps the clamp's bounds in order when
    // the track is shorter than 28.
    const double thumbLength =
        std::clamp(length * double(page) / double(range + std::max(page, 1)), std::min(minimumThumb, length), length);
    const double at = (length - thumbLength) * std::clamp(double(value) / double(range), 0.0, 1.0);
    return Geometry{track, QRectF(track.left(), track.top() + at, side, thumbLength)};
}

int valueFor(const Geometry& g, double thumbTop, int range) {
    const double travel = g.track.height() - g.thumb.height();
    if (travel <= 0)
        return 0;
    return int(std::lround(std::clamp((thumbTop - g.track.top()) / travel, 0.0, 1.0) * range));
}

bool reaches(const QSizeF& viewport, const QPointF& point) {
    return point.x() >= viewport.width() - reach;
}

void paint(QPainter& p, const Geometry& g, QColor ink, bool engaged, bool grabbed) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double radius = std::min(g.thumb.width(), g.thumb.height()) / 2;
    if (engaged) {
        ink.setAlphaF(0.08f);
        p.setBrush(ink);
        p.drawRoundedRect(g.track, radius, radius);
    }
    ink.setAlphaF(grabbed ? 0.55f : 0.38f);
    p.setBrush(ink);
    p.drawRoundedRect(g.thumb, radius, radius);
    p.restore();
}

} // namespace OverlayScrollBar

OverlayScrollBarHandle::OverlayScrollBarHandle(QAbstractScrollArea* area, std::function<void()> repaint,
                                               std::function<bool()> applies)
    : QObject(area), area(area), repaint(std::move(repaint)), applies(std::move(applies)) {
    // The hidden scroll bar still keeps its value, range and page step, which are read in
    // current().
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linger = new QTimer(this);
    linger->setSingleShot(true);
    linger->setInterval(OverlayScrollBar::lingerMs);
    connect(linger, &QTimer::timeout, this, [this] {
        shown = false;
        this->repaint();
    });
}

void OverlayScrollBarHandle::setShape(const QPainterPath& path) {
    shape = path;
    repaint();
}

std::optional<OverlayScrollBar::Geometry> OverlayScrollBarHandle::current() const {
    if (applies && !applies())
        return std::nullopt;
    const QScrollBar* bar = area->verticalScrollBar();
    return OverlayScrollBar::geometry(QSizeF(area->viewport()->size()), shape, bar->value(), bar->maximum(),
                                      bar->pageStep(), engaged());
}

// For painting only. press() and move() use current(), which ignores whether the bar has faded.
std::optional<OverlayScrollBar::Geometry> OverlayScrollBarHandle::visible() const {
    if (!shown && !engaged())
        return std::nullopt;
    return current();
}

void OverlayScrollBarHandle::scrolled() {
    if (applies && !applies())
        return;
    shown = true;
    // Starting a running timer again restarts it, so the bar stays until 900 ms after the last
    // scroll.
    linger->start();
    repaint();
}

void OverlayScrollBarHandle::dragTo(const OverlayScrollBar::Geometry& g, double y) {
    QScrollBar* bar = area->verticalScrollBar();
    // `grab` must be set. Subtracting it turns the pointer's position into the thumb's top.
    bar->setValue(OverlayScrollBar::valueFor(g, y - *grab, bar->maximum()));
}

bool OverlayScrollBarHandle::press(const QPointF& at) {
    if (!hovered)
        return false;
    const std::optional<OverlayScrollBar::Geometry> g = current();
    if (!g)
        return false;
    // On the thumb it is held where it was taken; on the track the thumb comes centred under the pointer.
    const bool onThumb = at.y() >= g->thumb.top() && at.y() <= g->thumb.bottom();
    // A press on the track at 200 with a 157.6 long thumb gives a grab of 78.8, so the thumb's top
    // goes to 121.2.
    grab = onThumb ? at.y() - g->thumb.top() : g->thumb.height() / 2;
    Q_EMIT taken();
    dragTo(*g, at.y());
    repaint();
    return true;
}

bool OverlayScrollBarHandle::move(const QPointF& at) {
    if (grab) {
        if (const std::optional<OverlayScrollBar::Geometry> g = current())
            dragTo(*g, at.y());
        // A held bar takes the move even if there is nothing left to scroll, so the drag never
        // leaks to the view.
        return true;
    }
    const bool near = area->verticalScrollBar()->maximum() > 0 && (!applies || applies()) &&
                      OverlayScrollBar::reaches(QSizeF(area->viewport()->size()), at);
    if (near != hovered) {
        hovered = near;
        if (!near)
            scrolled(); // it fades a moment after the pointer left it
        repaint();
    }
    return false;
}

bool OverlayScrollBarHandle::release() {
    if (!grab)
        return false;
    grab.reset();
    scrolled();
    return true;
}

void OverlayScrollBarHandle::leave() {
    if (!hovered)
        return;
    hovered = false;
    scrolled();
}

void OverlayScrollBarHandle::paint(QPainter& p, const QColor& ink) const {
    if (const std::optional<OverlayScrollBar::Geometry> g = visible())
        OverlayScrollBar::paint(p, *g, ink, engaged(), grab.has_value());
}
