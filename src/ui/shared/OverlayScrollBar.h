#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QPainter;
class QTimer;

// The thin scroll bar drawn over a scrolling view along its right edge, without arrows, shown while the view
// scrolls and while the pointer is at the edge, kept inside a shape when the view has rounded corners. The
// panel's list and grid and the settings window use it. Plain geometry, in the viewport's coordinates.
namespace OverlayScrollBar {

constexpr double thickness = 6;
constexpr double hoveredThickness = 9;
constexpr double inset = 3;
constexpr double minimumThumb = 28;
// How near the right edge the pointer must be to reach the bar; views keep a wider margin than this.
constexpr double reach = 12;
// How long the bar stays after the view stopped scrolling, in milliseconds.
constexpr int lingerMs = 900;

struct Geometry {
    QRectF track;
    QRectF thumb;
};

// None when nothing scrolls. `shape` (may be empty: no limit) is what the bar must stay inside.
std::optional<Geometry> geometry(const QSizeF& viewport, const QPainterPath& shape, int value, int range, int page,
                                 bool hovered);
// The scroll value that puts the thumb's top at `thumbTop`.
int valueFor(const Geometry& g, double thumbTop, int range);
// Whether a pointer at `point` is near enough the edge to use the bar.
bool reaches(const QSizeF& viewport, const QPointF& point);
// The thumb in `ink` (the text colour of where it shows); the track too while the pointer is on the bar.
void paint(QPainter& p, const Geometry& g, QColor ink, bool engaged, bool grabbed);

} // namespace OverlayScrollBar

// The bar's behaviour over a scroll area's vertical scroll bar (whose own arrowed bar stays hidden): when it
// shows, how it widens under the pointer and how its thumb and track are dragged. The owner passes on the
// pointer events of its viewport, in the viewport's coordinates, and paints the bar where it draws.
class OverlayScrollBarHandle : public QObject {
    Q_OBJECT
public:
    // `repaint` asks for the bar's place to be drawn again; `applies` (empty: always) says whether the view
    // has a bar at all in its present layout.
    OverlayScrollBarHandle(QAbstractScrollArea* area, std::function<void()> repaint,
                           std::function<bool()> applies = {});

    void setShape(const QPainterPath& shape);
    // The bar as it would be drawn now; none while it is hidden or nothing scrolls.
    std::optional<OverlayScrollBar::Geometry> visible() const;
    bool engaged() const { return hovered || grab.has_value(); }

    // The view scrolled: show the bar for a while.
    void scrolled();
    // Each returns whether the bar took the event.
    bool press(const QPointF& at);
    bool move(const QPointF& at);
    bool release();
    void leave();
    void paint(QPainter& p, const QColor& ink) const;

Q_SIGNALS:
    // The pointer took the bar: a running scroll animation must give way.
    void taken();

private:
    std::optional<OverlayScrollBar::Geometry> current() const;
    void dragTo(const OverlayScrollBar::Geometry& g, double y);

    QAbstractScrollArea* area;
    std::function<void()> repaint;
    std::function<bool()> applies;
    QPainterPath shape;
    QTimer* linger = nullptr;
    bool shown = false;
    bool hovered = false;
    std::optional<double> grab; // where in the thumb the pointer holds it
};
