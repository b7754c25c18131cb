/*
 * Claims a shared PreviewAnchor under a random id: sync() installs a resolver that measures on
 * demand, refresh() stores its answer, and deactivation and the destructor reset the anchor under
 * that id.
 */
#include "ui/panel/CardAnchorProbe.h"

#include "model/ModelNeighbours.h"

#include <QUuid>

CardAnchorProbe::CardAnchorProbe(PreviewAnchor* anchor, Measure measure)
    : anchor(anchor), measure(std::move(measure)), owner(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

CardAnchorProbe::~CardAnchorProbe() {
    if (anchor)
        anchor->reset(owner);
}

void CardAnchorProbe::update(bool value) {
    if (value != active) {
        active = value;
        sync();
        return;
    }
    if (active)
        sync();
}

void CardAnchorProbe::moved() {
    if (active && isOwner())
        refresh();
}

bool CardAnchorProbe::isOwner() const {
    return anchor && anchor->ownerID == owner;
}

void CardAnchorProbe::sync() {
    if (!anchor)
        return;
    if (!active) {
        anchor->reset(owner);
        return;
    }
    anchor->ownerID = owner;
    // The resolver holds a copy of the measure, not `this`, so calling it doesn't depend on the
    // probe's lifetime.
    const Measure m = measure;
    anchor->resolver = [m]() -> std::optional<QRectF> {
        const std::optional<QRectF> r = m();
        // A card one point wide or tall, or less, is not laid out.
        if (!r || r->width() <= 1 || r->height() <= 1)
            return std::nullopt;
        return r;
    };
    refresh();
}

// Callers have already ruled out a null anchor.
void CardAnchorProbe::refresh() {
    anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}
