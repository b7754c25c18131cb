#pragma once

#include "core/ClipTypes.h"
#include "ui/panel/StripGeometry.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class PreviewAnchor;

// The horizontal strip's bookkeeping between the model and its scroll area: which cards to build for
// the offset, consuming the model's scroll requests, keeping the leading end in view right to left,
// keeping the offset sensible when the row changes length, and the preview anchor's arithmetic
// resolver for the selected card (right even for a card that is not built). No widgets: the scroll
// area is reached through the callbacks of View.
class CardStripScroll {
public:
    struct View {
        std::function<double()> offset;
        std::function<double()> width;
        std::function<void(double x)> scrollTo;
        // Scrolls with the strip's ease-out; the view reports each step through boundsChanged() and
        // the end through scrollAnimationEnded().
        std::function<void(double x)> animateTo;
        // A rectangle of the row on screen; none while the row is in no window.
        std::function<std::optional<QRectF>(const QRectF&)> toScreen;
        // The range of cards to build changed.
        std::function<void()> rangeChanged;
    };

    CardStripScroll(AppModel& model, PreviewAnchor* anchor, std::function<const QList<ClipItem>&()> clips, View view,
                    CardDensity density, bool rightToLeft);
    // Withdraws the anchor registration when the strip still owns it.
    ~CardStripScroll();

    // The model or the strip's settings changed: geometry, scroll request, leading edge.
    void update(CardDensity density, bool rightToLeft);
    // The scroll area was laid out or resized.
    void frameChanged();
    // The scroll area scrolled (also every step of an animated scroll).
    void boundsChanged();
    void scrollAnimationEnded();

    StripGeometry::Range visibleRange() const { return range; }
    double side() const { return StripGeometry::side(density); }
    double contentWidth() const;
    bool rightToLeft() const { return lastRightToLeft; }
    const QString& ownerID() const { return owner; }
    // What the registered resolver returns now.
    std::optional<QRectF> anchorRect() const;

private:
    int count() const { return static_cast<int>(clips().size()); }
    int indexOf(qint64 id) const;
    void updateVisibleRange();
    void alignLeadingEdgeIfNeeded();
    void scrollToTargetIfNeeded(bool animated);
    void forgetTarget();
    void installAnchorResolver();
    void refreshAnchor();

    AppModel& model;
    PreviewAnchor* anchor;
    std::function<const QList<ClipItem>&()> clips;
    View view;
    QString owner;
    // Expires with the strip, so a resolver left behind answers none.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    CardDensity density;

    StripGeometry::Range range;
    std::optional<qint64> lastTarget;
    int lastScrollRequestID = -1;
    int lastCount = -1;
    double lastSide = 0;
    int lastLayoutRevision = -1;
    bool lastRightToLeft = false;
    double lastContentWidth = 0;
    bool needsLeadingEdgeScroll = false;
};
