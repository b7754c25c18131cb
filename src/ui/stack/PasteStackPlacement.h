#pragma once

#include "ui/shared/ScreenGeometry.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <optional>

// Where the paste-stack window goes and how tall it is, in screen coordinates with y up (the window's
// origin is its bottom-left corner).
namespace PasteStackPlacement {

constexpr double width = 320;
constexpr double initialHeight = 396;
constexpr double minHeight = 180;
constexpr double maxHeight = 520;
// The first place ever: the top-right corner of the main screen's visible frame.
constexpr double rightInset = 14;
constexpr double topInset = 10;
// A remembered place is kept at least this far inside a visible frame.
constexpr double edgeInset = 8;
// Height changes this small leave the frame alone.
constexpr double heightTolerance = 1;

// The origin for a window of `size`. `visibleFrames` in the desktop's screen order, `reference` the index
// of the main screen. Without a remembered origin: the top-right corner of the reference screen. With
// one: clamped into the first frame that the window at that origin meets, else into the reference frame;
// when the window is larger than the frame, the right and top limits win. Absent without screens.
std::optional<QPointF> origin(QSizeF size, const QList<ScreenRect>& visibleFrames, int reference,
                              std::optional<QPointF> remembered);

// The height the window takes for content that wants `wanted`.
double fittedHeight(double wanted);

// The frame after the content asked for `wanted`: the top edge and the left edge stay; absent when the
// fitted height is within the tolerance of the current one.
std::optional<ScreenRect> resized(const ScreenRect& frame, double wanted);

} // namespace PasteStackPlacement
