/*
 * Shows the clips as cards in a strip, list or grid, painting them itself in one viewport instead
 * of giving each a widget. relayout() feeds the item count and viewport size to `geometry`, from
 * which painting, hit testing and scrolling take their card rectangles. paintEvent() draws through
 * two picture caches, and paintAhead() fills the first one between events. The strip leaves scroll
 * requests and the preview anchor to CardStripScroll; the list and grid use scrollToClip() and
 * CardAnchorProbe. Input goes to the overlay bar first, then to the click sequence, a drag or the
 * menu.
 */
#include "ui/panel/ClipCollectionView.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/ClipDragData.h"
#include "model/commands/ModelCommands.h"
#include "ui/cards/CardAccessible.h"
#include "ui/cards/CardActions.h"
#include "ui/cards/CardClickSequence.h"
#include "ui/cards/CardLook.h"
#include "ui/cards/CardMenu.h"
#include "ui/cards/CardPainter.h"
#include "ui/cards/CardViewTasks.h"
#include "ui/panel/CardAnchorProbe.h"
#include "ui/panel/CardStripScroll.h"
#include "ui/panel/StripGeometry.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

namespace {
// The strip doesn't use this: its scrolls last StripGeometry::scrollSeconds.
constexpr int listScrollMilliseconds = 180;
} // namespace

ClipCollectionView::ClipCollectionView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The key catcher holds the keyboard; the cards only take clicks.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(true);
    // The strip shows no bar: its cards reach its bottom edge.
    overlayBar = new OverlayScrollBarHandle(
        this, [this] { viewport()->update(); },
        [this] { return geometry.kind != CollectionLayout::Kind::strip; });
    scroller = new QVariantAnimation(this);
    // Taking hold of the bar ends a running scroll, whose next step would otherwise pull the bar
    // away from the pointer.
    connect(overlayBar, &OverlayScrollBarHandle::taken, scroller, &QVariantAnimation::stop);
    connect(scroller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        scrollBar()->setValue(static_cast<int>(std::lround(v.toDouble())));
    });
    // Qt emits finished only when the animation runs to its end, so a scroll cut off by stop()
    // doesn't report here.
    connect(scroller, &QVariantAnimation::finished, this, [this] {
        if (stripScroll)
            stripScroll->scrollAnimationEnded();
    });
    // The hover motion's frames: run only while a card moves.
    hoverStarted.start();
    hoverNow = [this] { return double(hoverStarted.nsecsElapsed()) / 1e9; };
    // The animated value itself is ignored: the endless loop only calls hoverFrame() regularly,
    // and the motion is worked out from hoverNow().
    hoverTicks = new QVariantAnimation(this);
    hoverTicks->setStartValue(0.0);
    hoverTicks->setEndValue(1.0);
    hoverTicks->setDuration(1000);
    hoverTicks->setLoopCount(-1);
    connect(hoverTicks, &QVariantAnimation::valueChanged, this, &ClipCollectionView::hoverFrame);
    viewTasks = std::make_unique<CardViewTasks>();
    // Loaded content is not among the inputs a picture is compared by, so the card's pictures have
    // to be dropped by id.
    connect(viewTasks.get(), &CardViewTasks::loaded, this, [this](qint64 id) {
        pictures.invalidate(id);
        liftedPictures.invalidate(id);
        viewport()->update();
    });
    CardAccessible::installFactory();
}

ClipCollectionView::~ClipCollectionView() {
    // The strip and the probe give the anchor back while the model still exists.
    stripScroll.reset();
    anchorProbe.reset();
    CardAccessible::forget(this);
}

void ClipCollectionView::setModel(AppModel* model) {
    if (appModel == model)
        return;
    if (appModel)
        disconnect(appModel, nullptr, this, nullptr);
    appModel = model;
    // A click still waiting belongs to the old model, while the callbacks below read whichever
    // model is set when they run.
    clickSequence.reset();
    if (model) {
        connect(model, &AppModel::changed, this, [this](AppModel::Field f) { modelChanged(int(f)); });
        clickSequence = std::make_unique<CardClickSequence>(
            Scheduler::main(), [] { return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0; },
            [this](int index, Qt::KeyboardModifiers mods) {
                // The click may be delivered after the list has changed, so the index is tested
                // against the present items.
                if (appModel && index < items.size())
                    CardActions::singleClick(*appModel, items.at(index), mods);
            },
            [this](int index, Qt::KeyboardModifiers mods) {
                if (appModel && index < items.size())
                    CardActions::doubleClick(*appModel, items.at(index), mods,
                                             ModifierChoices::plainText(appModel->settings()));
            });
        // Takes the present request as already seen, so a list or grid doesn't replay a scroll
        // that was asked for before this model was set.
        lastScrollRequest = model->scrollRequestID();
    }
    rebuildStrip();
    syncProbe();
}

void ClipCollectionView::setServices(CardServices* s, CardImageHosting* h) {
    services = s;
    hosting = h;
}

void ClipCollectionView::setIconCache(AppIconCache* cache) {
    if (icons == cache)
        return;
    if (icons)
        disconnect(icons, nullptr, this, nullptr);
    icons = cache;
    // An application's header colour can settle after its cards were painted.
    if (icons)
        connect(icons, &AppIconCache::headerColorChanged, this, [this] { repaintCards(); });
    repaintCards();
}

// The strip scrolls sideways, the list and grid downwards. The animation asks here at each step,
// so it drives the bar of the current layout.
QScrollBar* ClipCollectionView::scrollBar() const {
    return geometry.kind == CollectionLayout::Kind::strip ? horizontalScrollBar() : verticalScrollBar();
}

void ClipCollectionView::setLayoutKind(CollectionLayout::Kind kind, CardDensity density) {
    if (geometry.kind == kind && geometry.density == density)
        return;
    const bool kindChanged = geometry.kind != kind;
    geometry.kind = kind;
    geometry.density = density;
    if (kindChanged) {
        // An offset along one axis says nothing about the other layout, so a new kind starts from
        // zero.
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
    // The ranges must fit the new layout before the strip scrolls: a scroll bar clamps setValue()
    // to its range, and an offset beyond the old maximum would be cut short.
    relayout();
    // Only the strip kind has a CardStripScroll, so a new kind creates or removes it; a new
    // density merely updates the existing one.
    if (kindChanged)
        rebuildStrip();
    else if (stripScroll)
        stripScroll->update(density, geometry.rightToLeft);
    syncProbe();
}

void ClipCollectionView::setRightToLeft(bool rightToLeft) {
    if (geometry.rightToLeft == rightToLeft)
        return;
    geometry.rightToLeft = rightToLeft;
    relayout();
    if (stripScroll)
        stripScroll->update(geometry.density, rightToLeft);
}

void ClipCollectionView::setClips(const QList<ClipItem>& clips) {
    items = clips;
    // A pending click holds an index into the previous list, which may now name a different card.
    if (clickSequence)
        clickSequence->cancel();
    // Count and scroll range come first, then the strip, whose update() may scroll to a card that
    // has only just been listed.
    relayout();
    if (stripScroll)
        stripScroll->update(geometry.density, geometry.rightToLeft);
    syncProbe();
}

void ClipCollectionView::setSelection(const QSet<qint64>& ids) {
    if (selected == ids)
        return;
    // The pictures stay: `selected` is part of the card state they are compared by, so only cards
    // whose selection changed are painted again.
    selected = ids;
    viewport()->update();
}

void ClipCollectionView::rebuildStrip() {
    // The old strip withdraws from the preview anchor before the new one registers.
    stripScroll.reset();
    if (!appModel || geometry.kind != CollectionLayout::Kind::strip)
        return;
    CardStripScroll::View v;
    v.offset = [this] { return double(horizontalScrollBar()->value()); };
    v.width = [this] { return double(viewport()->width()); };
    v.scrollTo = [this](double x) {
        // A running animation would overwrite the new value at its next step.
        scroller->stop();
        horizontalScrollBar()->setValue(int(std::lround(x)));
    };
    v.animateTo = [this](double x) { animateTo(x, int(StripGeometry::scrollSeconds * 1000)); };
    QPointer<ClipCollectionView> self(this);
    v.toScreen = [self](const QRectF& row) -> std::optional<QRectF> {
        if (!self || !self->window() || !self->isVisible())
            return std::nullopt;
        // Row coordinates become viewport coordinates by taking off the scroll offset and adding
        // the top of the first card: a card at x = 500 with the bar at 300 lies at 200.
        const QRectF local = row.translated(-self->contentOffset() + QPointF(0, self->geometry.cardRect(0).top()));
        return QRectF(self->viewport()->mapToGlobal(local.topLeft().toPoint()), local.size());
    };
    v.rangeChanged = [this] { viewport()->update(); };
    // The constructor already calls these callbacks, so `v` has to be complete. While it runs,
    // stripScroll is still null, so scrollContentsBy() doesn't call back into a half-built strip.
    stripScroll = std::make_unique<CardStripScroll>(
        *appModel, appModel->previewAnchor(), [this]() -> const QList<ClipItem>& { return items; }, std::move(v),
        geometry.density, geometry.rightToLeft);
}

void ClipCollectionView::syncProbe() {
    // The strip registers its own resolver, so the probe exists only for the list and grid.
    const bool probing = appModel && geometry.kind != CollectionLayout::Kind::strip;
    if (!probing) {
        anchorProbe.reset();
        return;
    }
    if (!anchorProbe) {
        QPointer<ClipCollectionView> self(this);
        anchorProbe = std::make_unique<CardAnchorProbe>(appModel->previewAnchor(), [self]() -> std::optional<QRectF> {
            if (!self || !self->isVisible() || !self->appModel)
                return std::nullopt;
            const AppModel& m = *self->appModel;
            // The scroll target is tried first, then the last selected card, then the first card,
            // so a list without a selection still has a place for the preview.
            std::optional<qint64> id = m.scrollTargetID();
            if (!id)
                id = m.lastSelectedID();
            if (!id && !self->items.isEmpty())
                id = self->items.first().id;
            if (!id)
                return std::nullopt;
            const std::optional<QRectF> r = self->rectOfClip(*id);
            if (!r)
                return std::nullopt;
            return QRectF(self->mapToGlobal(r->topLeft().toPoint()), r->size());
        });
    }
    // Called even when nothing changed, since an update of an active probe also renews its claim
    // on the anchor. With no items, or while hidden, the claim is withdrawn.
    anchorProbe->update(!items.isEmpty() && isVisible());
}

void ClipCollectionView::modelChanged(int field) {
    using F = AppModel::Field;
    switch (F(field)) {
    case F::scrollTargetID:
    case F::scrollRequestID:
    case F::layoutRevision:
        // The strip compares request ids itself. The list and grid have no such bookkeeping, so
        // they act only on a new request id and remember it; a repeated notice doesn't scroll
        // twice.
        if (stripScroll) {
            stripScroll->update(geometry.density, geometry.rightToLeft);
        } else if (F(field) == F::scrollRequestID && appModel->scrollRequestID() != lastScrollRequest) {
            lastScrollRequest = appModel->scrollRequestID();
            if (appModel->scrollTargetID())
                scrollToClip(*appModel->scrollTargetID(), true);
        }
        syncProbe();
        break;
    case F::lastSelectedID:
        syncProbe();
        break;
    // scene() reads these values, but the picture cache doesn't compare them, so its pictures
    // would go on showing the old ones.
    case F::searchTerms:
    case F::pinboards:
    case F::suggestedIDs:
    case F::suggestionAppName:
    case F::uploadStates:
    case F::selectionOrderIndex:
    case F::activePinboardID:
        repaintCards();
        break;
    default:
        break;
    }
}

void ClipCollectionView::relayout() {
    geometry.count = static_cast<int>(items.size());
    geometry.viewportWidth = viewport()->width();
    geometry.viewportHeight = viewport()->height();
    const QSizeF content = geometry.contentSize();
    const bool strip = geometry.kind == CollectionLayout::Kind::strip;
    // Rounding up keeps the last fraction of a pixel within reach: content 2000.4 wide in a
    // viewport of 800 gives a maximum of 1201. The axis that doesn't scroll gets an empty range,
    // which holds its part of contentOffset() at 0.
    horizontalScrollBar()->setRange(0, strip ? std::max(0, int(std::ceil(content.width())) - viewport()->width()) : 0);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setRange(0, strip ? 0 : std::max(0, int(std::ceil(content.height())) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    if (geometry.kind == CollectionLayout::Kind::grid) {
        const int columns = geometry.columns();
        // relayout() also runs for new clips and plain resizes, so the signal is held back until
        // the number of columns differs from the one last reported.
        if (columns != reportedColumns) {
            reportedColumns = columns;
            Q_EMIT columnsChanged(columns);
        }
    }
    // Pictures know the size, state and values they were painted with: no need to drop them here.
    viewport()->update();
}

QPointF ClipCollectionView::contentOffset() const {
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

CardScene ClipCollectionView::scene() const {
    CardScene s;
    s.icons = icons;
    s.appearance = Look::appearanceOf(this);
    s.density = geometry.density;
    s.multiSelection = selected.size() > 1;
    // Without a model the scene carries only the widget's own look, and the remaining fields keep
    // their defaults.
    if (!appModel)
        return s;
    const AppModel& m = *appModel;
    const UserDefaults& defaults = m.settings();
    s.vibrantHeader = CardLook::isVibrantHeader(defaults.stringValue(Settings::Keys::cardHeaderStyle));
    s.quickPaste = ModifierChoices::quickPaste(defaults);
    s.historyShown = !m.activePinboardID().has_value();
    s.pinboards = m.pinboards();
    s.suggestedIDs = m.suggestedIDs();
    s.suggestionAppName = m.suggestionAppName();
    s.uploadStates = m.uploadStates();
    s.selectionOrderIndex = m.selectionOrderIndex();
    s.searchTerms = m.searchTerms();
    s.blobsDir = m.content().blobsFolder();
    s.thumbsDir = m.content().thumbnailsFolder();
    return s;
}

// Returns the first and last index, both included. The strip's own range excludes its upper end,
// hence the subtraction: lower 3 and upper 8 become 3 and 7, and an empty range ends before it
// begins.
std::pair<int, int> ClipCollectionView::builtRange() const {
    if (stripScroll) {
        const StripGeometry::Range r = stripScroll->visibleRange();
        return {r.lower, r.upper - 1};
    }
    return geometry.visibleRange(QRectF(contentOffset(), QSizeF(viewport()->size())));
}

CardState ClipCollectionView::cardState(int index, const QRectF& rect) const {
    const ClipItem& clip = items.at(index);
    CardState state;
    state.index = index;
    state.selected = selected.contains(clip.id);
    state.hovered = hoveredID == clip.id;
    state.reorderTargeted = reorderTargetID == clip.id;
    // A list card takes both measures from its rectangle and a grid card only its width; a strip
    // card keeps the defaults. The sizes belong to the compared state, so they must be set the
    // same way for painting and for painting ahead.
    if (geometry.kind == CollectionLayout::Kind::list) {
        state.customWidth = rect.width();
        state.customHeight = rect.height();
    } else if (geometry.kind == CollectionLayout::Kind::grid) {
        state.customWidth = rect.width();
    }
    return state;
}

QRectF ClipCollectionView::aheadArea() const {
    // Half a screen beyond each edge along the scroll: what the next frames of a scroll bring into view.
    const QRectF visible(contentOffset(), QSizeF(viewport()->size()));
    if (geometry.kind == CollectionLayout::Kind::strip)
        return visible.adjusted(-visible.width() / 2, 0, visible.width() / 2, 0);
    return visible.adjusted(0, -visible.height() / 2, 0, visible.height() / 2);
}

void ClipCollectionView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // Cards near a rounded corner of the panel would otherwise be drawn past it; a paint away from the
    // corners keeps the plain rectangle clip.
    if (!clipShape.isEmpty() && !clipShape.contains(QRectF(event->rect())))
        p.setClipPath(clipShape);
    // The event's rectangle is in viewport coordinates and the card rectangles are in content
    // coordinates; the offset leads from one to the other.
    const QPointF offset = contentOffset();
    const QRectF visible = QRectF(event->rect()).translated(offset);
    // The shadow and the lift of a card reach a little beyond it.
    const auto [first, last] = geometry.visibleRange(visible.adjusted(-30, -30, 30, 30));
    const CardScene s = scene();
    // These values affect the cards as a whole and are not stored with a picture, so a difference
    // from the last paint empties both caches.
    const SceneLook look{s.appearance, s.density, s.vibrantHeader, s.multiSelection, s.historyShown, s.quickPaste};
    if (picturedLook != look) {
        pictures.invalidate();
        liftedPictures.invalidate();
        picturedLook = look;
    }
    const Date now = Date::now();
    // `painted` counts the cards drawn in this paint, `rendered` those for which a picture had to
    // be made.
    painted = 0;
    rendered = 0;
    QSet<qint64> shown;
    for (int i = first; i <= last; ++i) {
        const QRectF r = geometry.cardRect(i);
        // The index range can cover more than the exposed area, for instance a whole grid row when
        // one card changed, so each rectangle is tested too.
        if (!r.adjusted(-30, -30, 30, 30).intersects(visible))
            continue;
        const ClipItem& clip = items.at(i);
        CardState state = cardState(i, r);
        shown.insert(clip.id);
        const auto paintCard = [&](const CardState& as) {
            return [&](QPainter& picture, const QRectF& at) {
                CardPainter::paint(picture, at, clip, as, s, viewTasks->prepare(clip, s));
            };
        };
        const auto moving = hovers.constFind(clip.id);
        // Blending is limited to unselected cards still in motion; the others are drawn from a
        // single picture that matches their state.
        if (moving != hovers.constEnd() && !state.selected && !moving->settled(hoverNow())) {
            // Part-way in or out: the pictures at rest and hovered, moved and blended; neither is painted again.
            const CardHover::Blend blend = CardHover::blend(moving->amount(hoverNow()), CardLook::lift(false, true),
                                                            viewport()->devicePixelRatioF());
            state.hovered = false;
            p.save();
            p.translate(0, blend.restShift);
            bool fresh = pictures.draw(p, clip, r.translated(-offset), state, clip.relativeTime(now), paintCard(state));
            p.restore();
            // The hovered picture lives in a second cache because a cache holds one entry per
            // clip: with a single cache the two states would replace each other, and both would be
            // painted again at each frame.
            CardState lifted = state;
            lifted.hovered = true;
            p.save();
            p.setOpacity(blend.hoveredOpacity);
            p.translate(0, blend.hoveredShift);
            fresh |= liftedPictures.draw(p, clip, r.translated(-offset), lifted, clip.relativeTime(now),
                                         paintCard(lifted));
            p.restore();
            ++painted;
            rendered += fresh ? 1 : 0;
            continue;
        }
        const bool fresh =
            pictures.draw(p, clip, r.translated(-offset), state, clip.relativeTime(now), paintCard(state));
        ++painted;
        rendered += fresh ? 1 : 0;
    }
    // Cards far out of view keep no loaded state; a late result for them is dropped.
    const auto [builtFirst, builtLast] = builtRange();
    // The range is clamped to the items, since it may come from the strip's bookkeeping rather
    // than from the present list.
    for (int i = std::max(0, builtFirst); i <= std::min<int>(builtLast, int(items.size()) - 1); ++i)
        shown.insert(items.at(i).id);
    // Pictures are kept a little further out than the cards in view, for the scroll that comes next.
    QSet<qint64> near = shown;
    const auto [aheadFirst, aheadLast] = geometry.visibleRange(aheadArea());
    for (int i = std::max(0, aheadFirst); i <= std::min<int>(aheadLast, int(items.size()) - 1); ++i)
        near.insert(items.at(i).id);
    // Loaded state and pictures share one set of ids: the cards drawn, those in the built range
    // and those half a screen ahead. Anything outside it is released here.
    viewTasks->keepOnly(near);
    pictures.keepOnly(near);
    // A hovered picture is needed only while its card has an entry in `hovers`.
    QSet<qint64> inMotion;
    for (auto it = hovers.cbegin(); it != hovers.cend(); ++it)
        inMotion.insert(it.key());
    liftedPictures.keepOnly(inMotion);
    // `warming` means a turn of paintAhead() is already queued, so a burst of paints doesn't pile
    // up timers.
    if (!warming)
        QTimer::singleShot(0, this, &ClipCollectionView::paintAhead);
    warming = true;
    // The bar comes last, so it lies above the cards.
    overlayBar->paint(p, Look::primary(this));
}

void ClipCollectionView::setClipShape(const QPainterPath& shape) {
    clipShape = shape;
    overlayBar->setShape(shape);
}

std::optional<OverlayScrollBar::Geometry> ClipCollectionView::visibleScrollBar() const {
    return overlayBar->visible();
}

void ClipCollectionView::paintAhead() {
    // Cleared before the early return; otherwise a turn that finds the view hidden would keep
    // later paints from queuing another.
    warming = false;
    if (!isVisible() || items.isEmpty())
        return;
    // One card per turn of the event loop, so input is never kept waiting.
    const auto [first, last] = geometry.visibleRange(aheadArea());
    const CardScene s = scene();
    const qreal ratio = viewport()->devicePixelRatioF();
    const Date now = Date::now();
    for (int i = std::max(0, first); i <= std::min<int>(last, int(items.size()) - 1); ++i) {
        const ClipItem& clip = items.at(i);
        const QRectF r = geometry.cardRect(i);
        const CardState state = cardState(i, r);
        // The rectangle is shifted by the offset just as in paintEvent(), and the state and label
        // are built the same way. If they differed, the picture wouldn't fit and the card would be
        // painted again when it scrolled in.
        if (!pictures.prepare(clip, r.translated(-contentOffset()), state, clip.relativeTime(now), ratio,
                              [&](QPainter& picture, const QRectF& at) {
                                  CardPainter::paint(picture, at, clip, state, s, viewTasks->prepare(clip, s));
                              }))
            continue;
        // One card was painted, so this turn ends and another is queued. Once all pictures ahead
        // fit, the loop runs out with `warming` false, and the next paint starts the chain again.
        warming = true;
        QTimer::singleShot(0, this, &ClipCollectionView::paintAhead);
        return;
    }
}

// For changes the caches can't detect by comparison. Changes to the selection, hover or reorder
// mark need only an update of the viewport.
void ClipCollectionView::repaintCards() {
    pictures.invalidate();
    liftedPictures.invalidate();
    viewport()->update();
}

void ClipCollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Geometry and scroll ranges are brought up to date before the strip and the probe measure
    // from them.
    relayout();
    if (stripScroll)
        stripScroll->frameChanged();
    if (anchorProbe)
        anchorProbe->moved();
}

void ClipCollectionView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The resolvers return no rectangle while the view is hidden, so showing it has to publish the
    // card's place again.
    if (stripScroll)
        stripScroll->frameChanged();
    syncProbe();
}

void ClipCollectionView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    // Colours, font, language and direction shape a card's picture but are not among its compared
    // inputs.
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::LanguageChange:
    case QEvent::LayoutDirectionChange:
        repaintCards();
        break;
    default:
        break;
    }
}

// Runs whenever a scroll bar's value changes, whether by wheel, animation or the strip's own
// scrollTo. The strip is told from here, which is how an animated scroll reports its steps to it.
void ClipCollectionView::scrollContentsBy(int, int) {
    overlayBar->scrolled();
    viewport()->update();
    if (stripScroll)
        stripScroll->boundsChanged();
    if (anchorProbe)
        anchorProbe->moved();
}

// Takes a point in viewport coordinates. Callers read a negative result as no card at that point.
int ClipCollectionView::indexAtView(const QPoint& point) const {
    return geometry.indexAt(QPointF(point) + contentOffset());
}

void ClipCollectionView::setHovered(std::optional<qint64> id) {
    if (hoveredID == id)
        return;
    const double now = hoverNow();
    // The card left lowers from wherever it is; the card entered rises. Only those two are drawn again.
    if (hoveredID) {
        hovers[*hoveredID].setHovered(false, now);
        updateCard(*hoveredID);
    }
    hoveredID = id;
    if (id) {
        hovers[*id].setHovered(true, now);
        updateCard(*id);
    }
    // The ticks run from the first change of hover until hoverFrame() finds no card in motion.
    if (hoverTicks->state() != QAbstractAnimation::Running)
        hoverTicks->start();
}

void ClipCollectionView::hoverFrame() {
    const double now = hoverNow();
    bool moving = false;
    for (auto it = hovers.begin(); it != hovers.end();) {
        const qint64 id = it.key();
        // The update is requested before the entry may be erased, so a card that has just come to
        // rest gets its last frame.
        updateCard(id);
        if (!it->settled(now)) {
            moving = true;
            // An entry stays while its card is moving or hovered, so a card being left lowers from
            // its present height. One that is at rest and no longer hovered is dropped.
            ++it;
        } else if (it->isHovered()) {
            ++it;
        } else {
            it = hovers.erase(it);
        }
    }
    if (!moving)
        hoverTicks->stop();
}

void ClipCollectionView::updateCard(qint64 id) {
    const std::optional<QRectF> r = rectOfClip(id);
    if (!r)
        return;
    // The shadow and the lift reach a little beyond the card.
    const int m = CardPictureCache::margin;
    // rectOfClip() answers in this widget's coordinates while update() wants the viewport's, so
    // the viewport's position is taken off again.
    viewport()->update(r->translated(-QPointF(viewport()->pos())).toAlignedRect().adjusted(-m, -m, m, m));
}

std::optional<double> ClipCollectionView::hoverAmount(qint64 id) const {
    const auto it = hovers.constFind(id);
    if (it == hovers.constEnd())
        return std::nullopt;
    return it->amount(hoverNow());
}

bool ClipCollectionView::isHoverAnimating() const {
    return hoverTicks->state() == QAbstractAnimation::Running;
}

// The function must give seconds, as the built-in clock does.
void ClipCollectionView::setHoverClock(std::function<double()> now) {
    hoverNow = std::move(now);
}

void ClipCollectionView::setReorderTarget(std::optional<qint64> id) {
    if (reorderTargetID == id)
        return;
    reorderTargetID = id;
    viewport()->update();
}

void ClipCollectionView::mousePressEvent(QMouseEvent* event) {
    // The bar lies above the cards, so a press on it must not reach the card underneath.
    if (event->button() == Qt::LeftButton && overlayBar->press(event->position())) {
        event->accept();
        return;
    }
    const int index = indexAtView(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        // Remembered for mouseMoveEvent(), which turns the press into a drag once the pointer has
        // moved far enough.
        pressPoint = event->position().toPoint();
        pressIndex = index;
        // The click sequence exists only with a model; without one the view just emits its
        // signals.
        if (clickSequence)
            clickSequence->press(index, event->modifiers());
        else
            Q_EMIT clicked(index, event->modifiers());
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ClipCollectionView::mouseMoveEvent(QMouseEvent* event) {
    if (overlayBar->move(event->position())) {
        event->accept();
        return;
    }
    const int index = indexAtView(event->position().toPoint());
    setHovered(index >= 0 ? std::optional<qint64>(items.at(index).id) : std::nullopt);
    // Horizontal and vertical travel are added up: 6 across and 5 down make 11, enough for a start
    // distance of 10.
    if (pressPoint && (event->buttons() & Qt::LeftButton) && pressIndex >= 0 &&
        (event->position().toPoint() - *pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        const int dragged = pressIndex;
        // The press is forgotten before the drag begins, because startDrag() blocks until the drop
        // and the release may never arrive here. A leftover press could start a second drag.
        pressPoint.reset();
        pressIndex = -1;
        startDrag(dragged);
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ClipCollectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (overlayBar->release()) {
        event->accept();
        return;
    }
    pressPoint.reset();
    pressIndex = -1;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ClipCollectionView::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    overlayBar->leave();
    QAbstractScrollArea::leaveEvent(event);
}

void ClipCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = indexAtView(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        // Qt sends this event in place of the second press, so the sequence has already had
        // press() for the first click.
        if (clickSequence)
            clickSequence->doubleClick(index, event->modifiers());
        else
            Q_EMIT doubleClicked(index);
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ClipCollectionView::startDrag(int index) {
    if (!appModel || index < 0 || index >= items.size())
        return;
    // A drag is no click.
    if (clickSequence)
        clickSequence->cancel();
    auto* drag = new QDrag(this);
    drag->setMimeData(appModel->commands().dragging.dragData(items.at(index)));
    if (const std::optional<QRectF> r = rectOfIndex(index)) {
        // A small picture of the card under the pointer.
        QPixmap picture(r->size().toSize() * devicePixelRatioF());
        picture.setDevicePixelRatio(devicePixelRatioF());
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        // Hover and reorder marks are left out of the dragged picture; only the selection is
        // shown.
        CardState state;
        state.index = index;
        state.selected = selected.contains(items.at(index).id);
        CardPainter::paint(p, QRectF(QPointF(0, 0), r->size()), items.at(index), state, scene());
        // The painter has to finish before the pixmap is read for scaling.
        p.end();
        drag->setPixmap(picture.scaled(picture.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The picture is shown at half size, so a quarter of the card is the picture's middle: a
        // card 200 wide gives a picture 100 wide, held at 50.
        drag->setHotSpot(QPoint(int(r->width() / 4), int(r->height() / 4)));
    }
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

void ClipCollectionView::dragEnterEvent(QDragEnterEvent* event) {
    // Only our own card drags mark a card; the tabs take the rest.
    if (qobject_cast<const ClipDragData*>(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void ClipCollectionView::dragMoveEvent(QDragMoveEvent* event) {
    if (!qobject_cast<const ClipDragData*>(event->mimeData())) {
        event->ignore();
        return;
    }
    const int index = indexAtView(event->position().toPoint());
    // Between cards the mark goes away, but the move is still accepted, so the drag can go on to
    // another card.
    setReorderTarget(index >= 0 ? std::optional<qint64>(items.at(index).id) : std::nullopt);
    event->acceptProposedAction();
}

void ClipCollectionView::dragLeaveEvent(QDragLeaveEvent* event) {
    setReorderTarget(std::nullopt);
    QAbstractScrollArea::dragLeaveEvent(event);
}

void ClipCollectionView::dropEvent(QDropEvent* event) {
    // The mark is cleared first, so it disappears whether or not the drop is taken.
    setReorderTarget(std::nullopt);
    const int index = indexAtView(event->position().toPoint());
    // A drop outside the cards, or one the handler turns down, is ignored, which tells the drag's
    // source that nothing was accepted.
    if (appModel && index >= 0 && CardActions::handleReorderDrop(*appModel, items.at(index).id, event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void ClipCollectionView::contextMenuEvent(QContextMenuEvent* event) {
    const int index = indexAtView(event->pos());
    if (!appModel || index < 0) {
        QAbstractScrollArea::contextMenuEvent(event);
        return;
    }
    // A single click still waiting must not act while the menu is open.
    if (clickSequence)
        clickSequence->cancel();
    CardMenu::exec(*appModel, items.at(index), services, hosting, event->globalPos(), this);
}

void ClipCollectionView::wheelEvent(QWheelEvent* event) {
    if (geometry.kind == CollectionLayout::Kind::strip) {
        // A plain wheel scrolls the strip sideways.
        const QPoint delta = event->angleDelta();
        // The axis with the larger movement wins, so a touchpad's sideways swipe works as well as
        // a wheel.
        const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = horizontalScrollBar();
        scroller->stop();
        // Turning the wheel down gives a negative step: -120 raises the value by 120 left to right
        // and lowers it by 120 right to left, towards the row's far end in both cases. setValue()
        // keeps the result in range.
        bar->setValue(bar->value() - (geometry.rightToLeft ? -step : step));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

std::optional<QRectF> ClipCollectionView::rectOfIndex(int index) const {
    if (index < 0 || index >= items.size())
        return std::nullopt;
    // Goes from content to viewport to widget coordinates. A card scrolled out of view still gets
    // a rectangle, one that lies outside the viewport.
    return geometry.cardRect(index).translated(-contentOffset()).translated(viewport()->pos());
}

std::optional<QRectF> ClipCollectionView::rectOfClip(qint64 id) const {
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).id == id)
            return rectOfIndex(i);
    }
    return std::nullopt;
}

void ClipCollectionView::animateTo(double offset, int milliseconds) {
    QScrollBar* bar = scrollBar();
    // Clamping comes before the comparison below, so a target beyond the end counts as reached
    // when the bar is already there.
    const int target = std::clamp(static_cast<int>(std::lround(offset)), bar->minimum(), bar->maximum());
    scroller->stop();
    // With no distance to cover the animation isn't started and wouldn't report its end, so the
    // strip is told directly.
    if (target == bar->value()) {
        if (stripScroll)
            stripScroll->scrollAnimationEnded();
        return;
    }
    scroller->setDuration(milliseconds);
    // The platform's ease-out: a cubic Bézier through (0, 0), (0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    scroller->setEasingCurve(easeOut);
    // Read after stop(), so a new scroll continues from where an interrupted one had got to.
    scroller->setStartValue(double(bar->value()));
    scroller->setEndValue(double(target));
    scroller->start();
}

void ClipCollectionView::scrollToClip(qint64 id, bool animated) {
    int index = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).id == id) {
            index = i;
            break;
        }
    }
    // A clip that isn't listed is ignored and the offset stays as it is.
    if (index < 0)
        return;
    const QRectF r = geometry.cardRect(index);
    const bool strip = geometry.kind == CollectionLayout::Kind::strip;
    double target = 0;
    if (strip) {
        // The strip moves only if the geometry asks for it; no offset means it stays where it is.
        const std::optional<double> to =
            StripGeometry::offsetToReveal(index, geometry.count, r.width(), horizontalScrollBar()->value(),
                                          viewport()->width(), geometry.rightToLeft);
        if (!to)
            return;
        target = *to;
    } else {
        // The list and grid centre the card: one from 1000 to 1100 in a viewport 600 high gives
        // 1050 - 300 = 750. Near the ends the result can leave the bar's range, so both paths
        // below clamp it.
        target = r.center().y() - viewport()->height() / 2.0;
    }
    if (!animated) {
        scroller->stop();
        QScrollBar* bar = scrollBar();
        bar->setValue(std::clamp(static_cast<int>(std::lround(target)), bar->minimum(), bar->maximum()));
        return;
    }
    animateTo(target, strip ? int(StripGeometry::scrollSeconds * 1000) : listScrollMilliseconds);
}
