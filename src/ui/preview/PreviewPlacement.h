#pragma once

#include "core/ClipTypes.h"
#include "ui/shared/ScreenGeometry.h"

#include <QPointF>
#include <QSizeF>
#include <optional>

// Where the preview window goes, in screen coordinates with y up (the frame the panel is placed in).
namespace PreviewPlacement {

// The window's size for a kind before the screen limits it.
QSizeF naturalSize(ClipKind kind);
// The natural size, kept 20 points inside the visible frame on every side.
QSizeF limitedSize(ClipKind kind, const ScreenRect& visibleFrame);

// The bottom-left corner of a preview of `size`: beside the panel and centred on the selected card
// (`anchor`), or beside the card when the panel is a free window; clamped 12 points inside the
// visible frame. No panel and no card: centred in the visible frame.
QPointF origin(const std::optional<ScreenRect>& anchor, QSizeF size, const ScreenRect& visibleFrame,
               PanelPosition position, const std::optional<ScreenRect>& panelFrame);

} // namespace PreviewPlacement
