#pragma once

#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

class PreviewAnchor;

// The preview anchor of the list and grid layouts: while active, it owns the anchor with a resolver
// that measures the anchored card, and publishes the card's rectangle whenever it may have moved
// (layout, scrolling, being shown). Inactive or gone, it gives the anchor up, but only while it
// still owns it. Another owner registering later displaces it until its next update.
class CardAnchorProbe {
public:
    // The card's rectangle on screen; none when it is in no window.
    using Measure = std::function<std::optional<QRectF>()>;

    CardAnchorProbe(PreviewAnchor* anchor, Measure measure);
    ~CardAnchorProbe();

    // Registers or withdraws when the value changes; an active probe also renews its registration
    // at every update.
    void update(bool active);
    // The card was laid out or scrolled: the rectangle is published again while the probe owns it.
    void moved();
    bool isActive() const { return active; }
    bool isOwner() const;
    const QString& ownerID() const { return owner; }

private:
    void sync();
    void refresh();

    PreviewAnchor* anchor;
    Measure measure;
    QString owner;
    bool active = false;
};
