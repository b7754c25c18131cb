#pragma once

#include "core/ClipTypes.h"
#include "ui/shared/ScreenGeometry.h"

#include <QList>
#include <QPointF>
#include <optional>

class UserDefaults;

// Sizes of the panel and its cards by density, in points.
struct PanelDensityMetrics {
    double stripHeight;    // content height of the bottom and top strips
    double columnWidth;    // content width of the left and right columns
    double windowMaxWidth; // largest content size of the free window
    double windowMaxHeight;
    double cardArea;       // height of the card strip (bottom, top)
    double cardWidth;      // strip card side
    double bodyHeight;     // card body below its header
    double listCardWidth;  // cards of the side columns
    double listCardHeight;
    double gridMinWidth;   // grid columns of the free window
    double gridMaxWidth;
    double stride;         // strip and grid step: card side plus the gap
};

namespace PanelMetrics {
constexpr double margin = 28;   // transparent margin around the chrome, on every side
constexpr double edgeGap = 6;   // the chrome keeps this far from the screen edges it follows
constexpr double toolbarHeight = 65;
constexpr double cornerRadius = 26;
constexpr double minWindowWidth = 360;
constexpr double minWindowHeight = 320;
constexpr double windowWidthFloor = 720; // the free window may always grow this wide
constexpr double minColumnHeight = 420;
constexpr double windowScreenInset = 64;
constexpr double cardGap = 16;
constexpr double cardHeaderHeight = 48;

const PanelDensityMetrics& of(CardDensity density);
} // namespace PanelMetrics

// Where the panel stands, in screen coordinates with the origin at the bottom left of the primary
// screen and y up, the frame every placement rule is written in.
namespace PanelGeometry {

struct Screen {
    ScreenRect frame;   // the whole screen
    ScreenRect visible; // without panels and docks
    std::optional<qint64> displayID;
};

// The free window's stored origin: both keys present and numbers, else none.
std::optional<QPointF> savedWindowOrigin(const UserDefaults& defaults);

// The panel's window frame: its chrome grown by the margin on every side.
ScreenRect frame(const Screen& screen, PanelPosition position, CardDensity density,
                 const std::optional<QPointF>& savedOrigin);
// The chrome inside a window frame.
ScreenRect content(const ScreenRect& frame);

// Where the slide starts (show) and where it ends (hide), relative to the resting frame.
QPointF showOffset(PanelPosition position);
QPointF hideOffset(PanelPosition position);

// The first screen containing the point (left and top edges inside, right and bottom edges outside,
// in y-up terms: x in [minX, maxX), y in (minY, maxY]).
std::optional<int> screenAt(const QList<Screen>& screens, const QPointF& point);

// The screen the panel uses: the stored display when it is connected, else the one under the
// pointer, else the first. `record` is the display number to store afterwards, when it has one.
struct ScreenChoice {
    int index = 0;
    std::optional<qint64> record;
    bool operator==(const ScreenChoice&) const = default;
};
std::optional<ScreenChoice> screenForPanel(const QList<Screen>& screens, std::optional<int> mouseScreen,
                                           std::optional<qint64> storedDisplayID);

// Grid columns for a scroll area of this width.
int gridColumns(double width, CardDensity density);

} // namespace PanelGeometry
