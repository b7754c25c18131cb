/*
 * Pure geometry for the paste-stack window: origin() picks the bottom-left corner, resized() turns
 * a wanted height into a new frame. Nothing is kept between calls, so the caller stores the
 * remembered origin and applies the results.
 */
#include "ui/stack/PasteStackPlacement.h"

#include <algorithm>
#include <cmath>

namespace PasteStackPlacement {

std::optional<QPointF> origin(QSizeF size, const QList<ScreenRect>& visibleFrames, int reference,
                              std::optional<QPointF> remembered) {
    if (visibleFrames.isEmpty())
        return std::nullopt;
    const ScreenRect main = visibleFrames.value(std::clamp(reference, 0, int(visibleFrames.size()) - 1));
    const double w = size.width();
    const double h = size.height();
    // A visible frame from (0, 0) to (1920, 1040) and a 320 by 396 window give x = 1586 and y =
    // 634.
    if (!remembered)
        return QPointF(main.maxX() - w - rightInset, main.maxY() - h - topInset);
    const ScreenRect wanted{remembered->x(), remembered->y(), w, h};
    ScreenRect frame = main;
    for (const ScreenRect& candidate : visibleFrames) {
        if (candidate.intersects(wanted)) {
            frame = candidate;
            break;
        }
    }
    // min after max: when the window does not fit, the right and top limits win.
    const double x = std::min(std::max(wanted.x, frame.minX() + edgeInset), frame.maxX() - w - edgeInset);
    const double y = std::min(std::max(wanted.y, frame.minY() + edgeInset), frame.maxY() - h - edgeInset);
    return QPointF(x, y);
}

double fittedHeight(double wanted) {
    // std::clamp would hand NaN back unchanged; infinity ends here too, at the minimum.
    if (!std::isfinite(wanted))
        return minHeight;
    return std::clamp(wanted, minHeight, maxHeight);
}

std::optional<ScreenRect> resized(const ScreenRect& frame, double wanted) {
    const double height = fittedHeight(wanted);
    if (std::abs(height - frame.height) <= heightTolerance)
        return std::nullopt;
    // With y up, a frame at y 500 and 396 tall shrinking to 300 moves to y 596, its top staying at
    // 896.
    return ScreenRect{frame.x, frame.maxY() - height, width, height};
}

} // namespace PasteStackPlacement
