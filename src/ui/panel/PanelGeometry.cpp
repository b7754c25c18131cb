/*
 * Works out the panel's size and place as plain calculations on screen rectangles with y pointing
 * up. screenForPanel picks the screen, frame lays out the chrome on it for a position and density
 * and grows it by the transparent margin, and content takes that margin off again. The slide
 * offsets are relative to the resting frame. Nothing is remembered between calls; the density
 * tables are constant.
 */
#include "ui/panel/PanelGeometry.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace PanelMetrics {

const PanelDensityMetrics& of(CardDensity density) {
    // The strip is the toolbar, the card area and 16 points below it; a column is a list card and
    // its padding of 14 on both sides.
    static const PanelDensityMetrics compact{277, 268, 684, 512, 196, 196, 148, 240, 164, 196, 228, 212};
    // The values follow the field order of PanelDensityMetrics and depend on each other, so change
    // them together: 313 = 65 toolbar + 232 card area + 16, 304 = 276 + 2 * 14, 184 = 232 - 48
    // header, 248 = 232 + 16 gap.
    static const PanelDensityMetrics regular{313, 304, 792, 584, 232, 232, 184, 276, 200, 232, 264, 248};
    static const PanelDensityMetrics large{349, 344, 900, 656, 268, 268, 220, 316, 240, 268, 300, 284};
    switch (density) {
    case CardDensity::compact:
        return compact;
    case CardDensity::large:
        return large;
    case CardDensity::regular:
        break;
    }
    return regular;
}

} // namespace PanelMetrics

namespace PanelGeometry {

using namespace PanelMetrics;

// The stored point is the chrome's lower left corner, without the margin: frame() places the
// chrome there before growing it.
std::optional<QPointF> savedWindowOrigin(const UserDefaults& defaults) {
    const std::optional<double> x = defaults.doubleValue(Settings::Keys::panelWindowOriginX);
    if (!x)
        return std::nullopt;
    const std::optional<double> y = defaults.doubleValue(Settings::Keys::panelWindowOriginY);
    if (!y)
        return std::nullopt;
    return QPointF(*x, *y);
}

// Regular density at the bottom of a 1920 x 1080 screen at the origin gives chrome {0, 6, 1920,
// 313} and a window frame of {-28, -22, 1976, 369}, so the frame reaches past the screen.
ScreenRect frame(const Screen& screen, PanelPosition position, CardDensity density,
                 const std::optional<QPointF>& savedOrigin) {
    const ScreenRect& f = screen.frame;
    const ScreenRect& v = screen.visible;
    const PanelDensityMetrics& d = of(density);
    ScreenRect c;
    switch (position) {
    case PanelPosition::bottom:
        // Measured from the whole screen, so a dock at the bottom does not lift the strip; the top
        // strip below starts from the visible area instead.
        c = {f.minX(), f.minY() + edgeGap, f.width, d.stripHeight};
        break;
    case PanelPosition::top:
        c = {f.minX(), v.maxY() - edgeGap - d.stripHeight, f.width, d.stripHeight};
        break;
    case PanelPosition::left:
        // The bottom edge is fixed, so a column held at the minimum height grows upwards: a
        // visible height of 400 leaves 388, which becomes 420.
        c = {f.minX() + edgeGap, v.minY() + edgeGap, d.columnWidth, std::max(v.height - 2 * edgeGap, minColumnHeight)};
        break;
    case PanelPosition::right:
        c = {f.maxX() - edgeGap - d.columnWidth, v.minY() + edgeGap, d.columnWidth,
             std::max(v.height - 2 * edgeGap, minColumnHeight)};
        break;
    case PanelPosition::window: {
        const double maxW = std::max(d.windowMaxWidth, windowWidthFloor);
        const double maxH = d.windowMaxHeight;
        const double roomW = v.width - windowScreenInset;
        const double roomH = v.height - windowScreenInset;
        // The minimum wins over the room: a visible width of 400 leaves 336, and the window still
        // gets 360.
        const double w = roomW < minWindowWidth ? minWindowWidth : std::min(roomW, maxW);
        const double h = roomH < minWindowHeight ? minWindowHeight : std::min(roomH, maxH);
        const QPointF o = savedOrigin.value_or(QPointF(v.midX() - w / 2, v.minY() + v.height / 2 - h / 2));
        // At least the gap inside the visible frame; too large a window keeps its left and bottom edges.
        const double x = std::min(std::max(v.minX() + edgeGap, v.maxX() - w - edgeGap), std::max(o.x(), v.minX() + edgeGap));
        // With a visible height of 1040 from 0 and h = 584, y stays within 6 to 450: a saved 900
        // becomes 450, a saved -50 becomes 6.
        const double y = std::min(std::max(v.minY() + edgeGap, v.maxY() - h - edgeGap), std::max(o.y(), v.minY() + edgeGap));
        c = {x, y, w, h};
        break;
    }
    }
    return {c.x - margin, c.y - margin, c.width + 2 * margin, c.height + 2 * margin};
}

ScreenRect content(const ScreenRect& frame) {
    return frame.insetBy(margin, margin);
}

namespace {
// The edge distance of the slide; the free window moves 0.6 of it, downwards.
QPointF offset(PanelPosition position, double distance) {
    switch (position) {
    case PanelPosition::bottom:
        return {0, -distance};
    case PanelPosition::top:
        return {0, distance};
    case PanelPosition::left:
        return {-distance, 0};
    case PanelPosition::right:
        return {distance, 0};
    case PanelPosition::window:
        return {0, -distance * 0.6};
    }
    return {};
}
} // namespace

QPointF showOffset(PanelPosition position) {
    return offset(position, 26);
}

QPointF hideOffset(PanelPosition position) {
    return offset(position, 18);
}

std::optional<int> screenAt(const QList<Screen>& screens, const QPointF& p) {
    for (int i = 0; i < screens.size(); ++i) {
        const ScreenRect& f = screens.at(i).frame;
        // Half-open ranges give a point on a shared edge to one screen: with two 1920-wide screens
        // side by side, x = 1920 belongs to the second.
        if (p.x() >= f.minX() && p.x() < f.maxX() && p.y() > f.minY() && p.y() <= f.maxY())
            return i;
    }
    return std::nullopt;
}

std::optional<ScreenChoice> screenForPanel(const QList<Screen>& screens, std::optional<int> mouseScreen,
                                           std::optional<qint64> storedDisplayID) {
    if (screens.isEmpty())
        return std::nullopt;
    int chosen = -1;
    if (storedDisplayID) {
        for (int i = 0; i < screens.size(); ++i) {
            if (screens.at(i).displayID == storedDisplayID) {
                chosen = i;
                break;
            }
        }
    }
    // A pointer index outside the list counts as no pointer screen, which keeps at() below within
    // range.
    if (chosen < 0)
        chosen = mouseScreen && *mouseScreen >= 0 && *mouseScreen < screens.size() ? *mouseScreen : 0;
    // The record is the chosen screen's number, so when the stored display is gone it names the
    // fallback, not the old display.
    return ScreenChoice{chosen, screens.at(chosen).displayID};
}

int gridColumns(double width, CardDensity density) {
    const double stride = of(density).stride;
    // The last card has no gap after it, so one gap is added before dividing by the stride: width
    // 792 at regular gives (756 + 16) / 248 = 3.1, so 3 columns.
    const int columns = static_cast<int>(std::floor((std::max(width - 36, 0.0) + cardGap) / stride));
    return std::max(columns, 1);
}

} // namespace PanelGeometry
