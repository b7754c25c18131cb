/*
 * Works out how large the preview window may be and where its low corner goes, by arithmetic on
 * rectangles with y growing upwards. A size is chosen by clip kind and cut to the screen; the
 * position is then taken from the card, the panel or both, and pushed back inside the visible
 * frame.
 */
#include "ui/preview/PreviewPlacement.h"

#include <algorithm>

namespace PreviewPlacement {
namespace {

constexpr double screenInset = 20;
constexpr double clampMargin = 12;
// The panel's transparent margin: the chrome is this far inside its window.
constexpr double panelMargin = 28;

double midY(const ScreenRect& r) {
    return r.y + r.height / 2;
}

} // namespace

QSizeF naturalSize(ClipKind kind) {
    switch (kind) {
    case ClipKind::text:
    case ClipKind::richText:
        return {540, 380};
    case ClipKind::image:
        return {560, 420};
    case ClipKind::file:
        return {640, 460};
    case ClipKind::link:
        return {720, 540};
    }
    return {540, 380};
}

QSizeF limitedSize(ClipKind kind, const ScreenRect& visibleFrame) {
    const QSizeF natural = naturalSize(kind);
    const ScreenRect inset = visibleFrame.insetBy(screenInset, screenInset);
    // In a visible frame 600 wide the inset leaves 560, so a link's 720 is cut to 560 while a text
    // keeps its 540.
    return {std::min(natural.width(), inset.width), std::min(natural.height(), inset.height)};
}

QPointF origin(const std::optional<ScreenRect>& anchor, QSizeF size, const ScreenRect& V, PanelPosition position,
               const std::optional<ScreenRect>& panelFrame) {
    const double w = size.width();
    const double h = size.height();
    if (!panelFrame && !anchor)
        return {V.midX() - w / 2, midY(V) - h / 2};
    std::optional<ScreenRect> P;
    if (panelFrame)
        P = panelFrame->insetBy(panelMargin, panelMargin);
    // The early return above guarantees a card or a panel, so P has a value whenever there is no
    // anchor.
    const ScreenRect A = anchor ? *anchor : *P;
    const ScreenRect R = P ? *P : A;
    double x = 0;
    double y = 0;
    switch (position) {
    case PanelPosition::bottom:
        x = A.midX() - w / 2;
        y = R.maxY() + 8;
        break;
    case PanelPosition::top:
        x = A.midX() - w / 2;
        y = R.minY() - h - 10;
        break;
    case PanelPosition::left:
        x = R.maxX() + 12;
        y = midY(A) - h / 2;
        break;
    case PanelPosition::right:
        x = R.minX() - w - 12;
        y = midY(A) - h / 2;
        break;
    case PanelPosition::window:
        // Beside a free window the right side is tried first, then the left, then above or below
        // the card. The 24 in both tests is the 12 gap plus the 12 kept from the screen's edge.
        if (!P) {
            x = A.midX() - w / 2;
            y = A.maxY() + 8;
        } else if (w <= V.maxX() - P->maxX() - 24) {
            x = P->maxX() + 12;
            y = midY(A) - h / 2;
        } else if (w <= P->minX() - V.minX() - 24) {
            x = P->minX() - w - 12;
            y = midY(A) - h / 2;
        } else {
            x = A.midX() - w / 2;
            y = A.maxY() + 10 + h <= V.maxY() - 12 ? A.maxY() + 10 : A.minY() - h - 10;
        }
        break;
    }
    // A preview larger than the frame allows keeps to the low edge.
    x = std::min(std::max(x, V.minX() + clampMargin), std::max(V.minX() + clampMargin, V.maxX() - w - clampMargin));
    // With a frame from 0 to 300 and a height of 400, the upper bound becomes max(12, -112) = 12,
    // so y is 12.
    y = std::min(std::max(y, V.minY() + clampMargin), std::max(V.minY() + clampMargin, V.maxY() - h - clampMargin));
    return {x, y};
}

} // namespace PreviewPlacement
