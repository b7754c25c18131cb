/*
 * Holds the preview rectangle with its owner and resolver, and posts previewAnchorDidChange only
 * when a rectangle is replaced or dropped, so a repeated call with unchanged state stays quiet.
 */
#include "model/ModelNeighbours.h"

#include "core/NotificationCenter.h"

void PreviewAnchor::reset(const std::optional<QString>& owner) {
    if (owner && ownerID && *owner != *ownerID)
        return;
    // A named owner cannot clear an anchor that nobody owns; only a reset without an owner does.
    if (owner && !ownerID)
        return;
    const bool hadRect = rect.has_value();
    ownerID.reset();
    resolver = nullptr;
    rect.reset();
    if (hadRect)
        NotificationCenter::defaultCenter().post(Notifications::previewAnchorDidChange);
}

void PreviewAnchor::store(const std::optional<QRectF>& newRect) {
    if (rect == newRect)
        return;
    rect = newRect;
    NotificationCenter::defaultCenter().post(Notifications::previewAnchorDidChange);
}
