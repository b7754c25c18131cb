/*
 * Drives a horizontal row of square cards through the callbacks in View, remembering the last
 * count, side, direction, layout revision and served scroll request. update() compares these with
 * the present values, corrects the offset, then serves a pending request; frameChanged() and
 * boundsChanged() follow the scroll area. The visible range is recomputed along the way, and
 * refreshAnchor() stores the selected card's rectangle in the preview anchor.
 */
#include "ui/panel/CardStripScroll.h"

#include "model/AppModel.h"
#include "model/ModelNeighbours.h"

#include <QUuid>
#include <cmath>

CardStripScroll::CardStripScroll(AppModel& model, PreviewAnchor* anchor, std::function<const QList<ClipItem>&()> clips,
                                 View view, CardDensity density, bool rightToLeft)
    : model(model), anchor(anchor), clips(std::move(clips)), view(std::move(view)),
      owner(QUuid::createUuid().toString(QUuid::WithoutBraces)), density(density) {
    lastCount = count();
    lastSide = side();
    lastLayoutRevision = model.layoutRevision();
    lastRightToLeft = rightToLeft;
    lastContentWidth = contentWidth();
    needsLeadingEdgeScroll = rightToLeft;
    // The leading edge comes first, so a pending target can still move the row away from it.
    alignLeadingEdgeIfNeeded();
    scrollToTargetIfNeeded(false);
    updateVisibleRange();
    installAnchorResolver();
}

CardStripScroll::~CardStripScroll() {
    if (anchor)
        anchor->reset(owner);
}

double CardStripScroll::contentWidth() const {
    return StripGeometry::contentWidth(count(), side());
}

int CardStripScroll::indexOf(qint64 id) const {
    const QList<ClipItem>& list = clips();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id)
            return i;
    }
    return -1;
}

void CardStripScroll::update(CardDensity newDensity, bool rightToLeft) {
    density = newDensity;
    const bool directionChanged = rightToLeft != lastRightToLeft;
    if (directionChanged) {
        lastRightToLeft = rightToLeft;
        forgetTarget();
        needsLeadingEdgeScroll = true;
    }
    const int n = count();
    const double s = side();
    const bool revisionChanged = model.layoutRevision() != lastLayoutRevision;
    if (directionChanged || revisionChanged || s != lastSide || n != lastCount) {
        const double oldWidth = lastContentWidth;
        const double offset = view.offset();
        // A new count or side moves cards, so the last request counts as unserved and its target
        // is revealed again.
        if (n != lastCount || s != lastSide)
            forgetTarget();
        lastCount = n;
        lastSide = s;
        lastLayoutRevision = model.layoutRevision();
        const double width = contentWidth();
        lastContentWidth = width;
        if (view.width() > 1) {
            if (needsLeadingEdgeScroll) {
                alignLeadingEdgeIfNeeded();
            } else if (const std::optional<double> to = StripGeometry::offsetAfterResize(
                           oldWidth, width, offset, view.width(), lastRightToLeft)) {
                view.scrollTo(*to);
            }
        }
        // A reset of the anchor after a change of density or position reaches a strip that stays in
        // place only as a new layout revision: register again so the preview keeps its card.
        if (revisionChanged)
            installAnchorResolver();
        if (directionChanged || revisionChanged)
            refreshAnchor();
    }
    alignLeadingEdgeIfNeeded();
    updateVisibleRange();
    // After a change of direction the old offset means nothing, so the target is reached in one
    // jump.
    scrollToTargetIfNeeded(!directionChanged);
}

void CardStripScroll::frameChanged() {
    alignLeadingEdgeIfNeeded();
    scrollToTargetIfNeeded(false);
    updateVisibleRange();
    refreshAnchor();
}

void CardStripScroll::boundsChanged() {
    updateVisibleRange();
    refreshAnchor();
}

void CardStripScroll::scrollAnimationEnded() {
    updateVisibleRange();
    refreshAnchor();
}

void CardStripScroll::updateVisibleRange() {
    const StripGeometry::Range next =
        StripGeometry::visibleRange(count(), side(), view.offset(), view.width(), lastRightToLeft);
    // An equal range sends no notice, so small scrolls don't trigger rangeChanged.
    if (next == range)
        return;
    range = next;
    if (view.rangeChanged)
        view.rangeChanged();
}

void CardStripScroll::alignLeadingEdgeIfNeeded() {
    // The flag stays set until there is a width to align to, so a strip built before its layout
    // aligns in frameChanged().
    if (!needsLeadingEdgeScroll || view.width() <= 1)
        return;
    needsLeadingEdgeScroll = false;
    view.scrollTo(StripGeometry::leadingEdgeOffset(count(), side(), view.width(), lastRightToLeft));
}

void CardStripScroll::forgetTarget() {
    lastTarget.reset();
    lastScrollRequestID = -1;
}

void CardStripScroll::scrollToTargetIfNeeded(bool animated) {
    const std::optional<qint64> target = model.scrollTargetID();
    if (!target)
        return;
    // Target and request id together mark a served request: the same card asked for under a new id
    // scrolls again.
    if (lastTarget == target && model.scrollRequestID() == lastScrollRequestID)
        return;
    const int index = indexOf(*target);
    // Not listed yet, or not laid out yet: the request waits.
    if (index < 0 || view.width() <= 1)
        return;
    // Recorded before the offset is known, so a request that needs no scrolling counts as served
    // too.
    lastTarget = target;
    lastScrollRequestID = model.scrollRequestID();
    const std::optional<double> to =
        StripGeometry::offsetToReveal(index, count(), side(), view.offset(), view.width(), lastRightToLeft);
    if (!to)
        return;
    // An animated scroll refreshes the range and the anchor step by step through boundsChanged();
    // a jump does it here.
    if (animated && view.animateTo) {
        view.animateTo(*to);
        return;
    }
    view.scrollTo(*to);
    updateVisibleRange();
    refreshAnchor();
}

std::optional<QRectF> CardStripScroll::anchorRect() const {
    // A scroll target takes precedence over the last selection.
    const std::optional<qint64> id = model.scrollTargetID() ? model.scrollTargetID() : model.lastSelectedID();
    if (!id)
        return std::nullopt;
    const int index = indexOf(*id);
    if (index < 0)
        return std::nullopt;
    const double s = side();
    // The row's own coordinates start at 0, so the card's top is 0 and toScreen adds the rest.
    return view.toScreen(QRectF(StripGeometry::cardLeft(index, count(), s, lastRightToLeft), 0, s, s));
}

void CardStripScroll::installAnchorResolver() {
    if (!anchor)
        return;
    anchor->ownerID = owner;
    std::weak_ptr<int> token = alive;
    // The resolver uses `this`, so it tests the token before touching a member.
    anchor->resolver = [this, token]() -> std::optional<QRectF> {
        if (token.expired())
            return std::nullopt;
        return anchorRect();
    };
}

void CardStripScroll::refreshAnchor() {
    if (!anchor)
        return;
    anchor->store(anchor->resolver ? anchor->resolver() : std::nullopt);
}
