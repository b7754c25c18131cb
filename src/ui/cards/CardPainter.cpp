/*
 * Paints one card from the clip, its state and the scene around it, taking the rules from CardLook
 * and leaving the body to CardBodies. paint() works from back to front: shadow and fill, header,
 * body, border, corner badge. The costly rounded shapes are kept as pixmaps in static caches
 * shared by all cards, and their keys must hold everything that changes the pixels, including the
 * device pixel ratio. Coordinates are logical throughout; only the pixmaps themselves are sized in
 * device pixels.
 */
#include "ui/cards/CardPainter.h"

#include "model/AppModel.h"
#include "ui/cards/CardInk.h"
#include "ui/cards/CardBodies.h"
#include "ui/cards/CardLook.h"
#include "ui/cards/CardText.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Symbols.h"

#include <QCache>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace CardPainter {

namespace {

using CardInk::black;
using CardInk::primary;
using CardInk::rgba;
using CardInk::secondary;
using CardInk::white;

// Three box passes over the alpha channel come close to a Gaussian of the same spread.
void blurAlpha(QImage& image, int radius) {
    // The image must have four bytes per pixel with alpha in the last, as Format_ARGB32 is laid
    // out on little-endian machines. The colour bytes are left alone.
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    // One buffer as long as the longer side serves rows and columns alike.
    std::vector<int> line(std::max(w, h));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> uchar& {
                const int x = horizontal ? i : l;
                const int y = horizontal ? l : i;
                return image.scanLine(y)[x * 4 + 3];
            };
            // The line is copied first because the loop below overwrites pixels that the window
            // still has to read in their old form.
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            // The window is summed once, centred on pixel 0, with positions off the edge taking
            // the edge pixel. With radius 2 the span is 5 and the first sum reads pixels 0, 0, 0,
            // 1 and 2.
            int sum = 0;
            const int span = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += line[std::clamp(i, 0, length - 1)];
            for (int i = 0; i < length; ++i) {
                // The sum is at most 255 times the span, so the quotient fits a byte.
                at(i) = uchar(sum / span);
                // Sliding the window adds the pixel entering on the right and drops the one
                // leaving on the left, so the cost per pixel does not grow with the radius. With
                // radius 2, the step from pixel 0 to 1 adds pixel 3 and drops the clamped pixel 0.
                sum += line[std::clamp(i + radius + 1, 0, length - 1)] - line[std::clamp(i - radius, 0, length - 1)];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// Shadows are rendered once per size, blur and colour: no blur per card and frame.
QPixmap shadowPixmap(const QSizeF& size, double blur, const QColor& color, qreal dpr) {
    // Each pixmap costs 1, so the cache holds up to 24 and discards the least recently used.
    // Pixmaps belong to the GUI thread, and the cache has no lock.
    static QCache<QString, QPixmap> cache(24);
    const QString key = QStringLiteral("%1x%2:%3:%4@%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(blur)
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr);
    if (QPixmap* hit = cache.object(key))
        return *hit;
    // The margin must hold the full reach of the blur. At ratio 1 a blur of 13 gives a box radius
    // of 4, and three passes reach 12 pixels, well within the margin of 26. drawShadow() works out
    // the same margin to place the picture, so the two formulas must stay equal.
    const int margin = int(std::ceil(blur * 2));
    const QSize pixels(int(std::ceil((size.width() + 2 * margin) * dpr)), int(std::ceil((size.height() + 2 * margin) * dpr)));
    QImage image(pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.fillPath(outline(QRectF(QPointF(margin, margin), size)), Qt::black);
    }
    // The platform's shadow radius is about twice the spread of its blur.
    blurAlpha(image, std::max(1, int(std::lround(blur / 2 * dpr / 1.7))));
    {
        QPainter p(&image);
        // SourceIn keeps the blurred alpha as a mask and replaces the colour, multiplying the mask
        // by the colour's own alpha.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    pixmap.setDevicePixelRatio(dpr);
    // The cache owns the heap copy and may delete it on a later insert, so callers get a pixmap by
    // value; the pixels are shared, not copied.
    cache.insert(key, new QPixmap(pixmap));
    return pixmap;
}

// The offset moves the shadow down only when it is drawn, and so is not part of the cache key.
void drawShadow(QPainter& p, const QRectF& rect, const CardLook::Shadow& s) {
    const QPixmap pixmap = shadowPixmap(rect.size(), s.radius, s.color, p.device()->devicePixelRatioF());
    const double margin = std::ceil(s.radius * 2);
    p.drawPixmap(QPointF(rect.left() - margin, rect.top() - margin + s.y), pixmap);
}

void drawSymbol(QPainter& p, const QString& symbol, const QRectF& box, double side, const QColor& color) {
    const QPixmap pixmap = Symbols::pixmap(symbol, int(std::lround(side)), color, p.device()->devicePixelRatioF());
    if (pixmap.isNull())
        return;
    // The pixmap may hold more device pixels than logical ones; dividing by its ratio gives the
    // size to centre with.
    const QSizeF s = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    p.drawPixmap(QPointF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2), pixmap);
}

// A scene without an icon cache gives a null icon, which makes drawSourceIcon() draw the tile.
QIcon sourceIcon(const ClipItem& clip, const CardScene& scene) {
    return scene.icons ? scene.icons->icon(clip.sourceBundleID) : QIcon();
}

// The application's icon, or a rounded tile with the kind's symbol.
void drawSourceIcon(QPainter& p, const QRectF& box, const ClipItem& clip, const CardScene& scene, bool vibrant,
                    const QColor& header) {
    const QIcon icon = sourceIcon(clip, scene);
    if (!icon.isNull()) {
        const qreal dpr = p.device()->devicePixelRatioF();
        const QPixmap pixmap = icon.pixmap(box.size().toSize(), dpr);
        // The source rectangle is in the pixmap's own pixels, so the full picture is fitted to the
        // box whatever its ratio.
        p.drawPixmap(box, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
        return;
    }
    QPainterPath tile;
    const double radius = vibrant ? 7 : 6;
    tile.addRoundedRect(box, radius, radius);
    p.fillPath(tile, vibrant ? white(0.22) : rgba(header, 0.85));
    drawSymbol(p, CardLook::kindSymbol(clip.kind), box, 14, Qt::white);
}

// The pen and brush stay changed afterwards. Code that strokes a shape next has to set its own,
// and paint() restores the caller's at the end.
void drawBadgeCircle(QPainter& p, const QRectF& box, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
}

void drawSuggestionBadge(QPainter& p, const QRectF& box, bool vibrant, const CardScene& scene) {
    drawBadgeCircle(p, box, vibrant ? white(0.22) : rgba(Theme::brandAccent(scene.appearance), scene.dark() ? 0.24 : 0.14));
    drawSymbol(p, QStringLiteral("sparkles"), box, 11, vibrant ? Qt::white : Theme::brandAccentDeep(scene.appearance));
}

void drawUploadBadge(QPainter& p, const QRectF& box, const UploadState& state, bool vibrant, const CardScene& scene) {
    drawBadgeCircle(p, box, vibrant ? white(0.2) : (scene.dark() ? white(0.12) : black(0.07)));
    const QColor ink = vibrant ? QColor(Qt::white) : secondary(scene.dark());
    const CardLook::UploadBadge badge = CardLook::uploadBadge(state);
    if (badge.symbol.isEmpty()) {
        // The running upload: a small ring with a gap.
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // the top and running 270 degrees leaves the upper right quarter open.
        p.drawArc(box.adjusted(5, 5, -5, -5), 90 * 16, 270 * 16);
        return;
    }
    QColor color = ink;
    // Only a failed upload departs from the normal ink, with a lighter yellow on the vibrant band
    // and orange on the subtle one.
    if (state.kind == UploadState::Kind::failed)
        color = vibrant ? QColor(255, 214, 10) : QColor(255, 149, 0);
    drawSymbol(p, badge.symbol, box, 11, color);
}

void drawPinboardDot(QPainter& p, const QPointF& centre, double side, const QColor& color, bool bordered) {
    const QRectF dot(centre.x() - side / 2, centre.y() - side / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(dot);
    if (bordered) {
        p.setPen(QPen(white(0.85), 1));
        p.setBrush(Qt::NoBrush);
        // Half a unit of inset keeps the one-unit stroke inside the dot.
        p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void drawHeader(QPainter& p, const QRectF& band, const ClipItem& clip, const CardScene& scene, const QColor& header) {
    const bool vibrant = scene.vibrantHeader;
    const bool dark = scene.dark();
    const std::optional<QColor> pinboard = CardLook::pinboardColor(clip, scene.pinboards);
    const bool dot = CardLook::showsPinboardDot(vibrant, pinboard.has_value(), scene.historyShown);
    const auto upload = scene.uploadStates.constFind(clip.uuid);
    const bool hasUpload = upload != scene.uploadStates.constEnd();
    const bool suggested = scene.suggestedIDs.contains(clip.id);

    // The band takes the card's top corners: the card's outline drawn only where the band is.
    p.save();
    p.setClipRect(band, Qt::IntersectClip);
    // The shape reaches 28 below the band, so its lower rounded corners start at 62 and fall
    // outside the clip, which ends at 48. What remains has round corners at the top and a straight
    // lower edge.
    const QPainterPath bandShape = outline(band.adjusted(0, 0, 0, 2 * CardLook::cornerRadius));
    if (vibrant) {
        QLinearGradient g(band.topLeft(), band.bottomRight());
        g.setColorAt(0, rgba(header, dark ? 0.86 : 0.94));
        g.setColorAt(1, rgba(header, dark ? 0.68 : 0.8));
        p.fillPath(bandShape, g);
        p.fillRect(QRectF(band.left(), band.bottom() - 0.5, band.width(), 0.5), black(0.08));
    } else {
        p.fillPath(bandShape, rgba(header, dark ? 0.24 : 0.14));
        p.fillRect(QRectF(band.left(), band.bottom() - 1, band.width(), 1), dark ? white(0.06) : black(0.05));
    }
    p.restore();

    const double pad = vibrant ? 12 : 11;
    const double spacing = vibrant ? 8 : 9;
    const double midY = band.center().y();
    // These two mark the free space and move towards each other as items are placed. In a vibrant
    // band 240 wide, right starts at 228; the icon takes 200 to 228 and leaves 192, an upload
    // badge takes 172 to 192 and leaves 164, and the final gap of 12 leaves 152. The texts then
    // run from 12 to 152. A new item must take its width and the spacing off in the same way.
    double left = band.left() + pad;
    double right = band.right() - pad;

    // Trailing items, from the edge inwards.
    if (vibrant) {
        drawSourceIcon(p, QRectF(right - 28, midY - 14, 28, 28), clip, scene, true, header);
        right -= 28 + spacing;
    } else if (dot) {
        drawPinboardDot(p, QPointF(right - 4, midY), 8, *pinboard, false);
        right -= 8 + spacing;
    }
    if (hasUpload) {
        drawUploadBadge(p, QRectF(right - 20, midY - 10, 20, 20), *upload, vibrant, scene);
        right -= 20 + spacing;
    }
    if (suggested) {
        drawSuggestionBadge(p, QRectF(right - 20, midY - 10, 20, 20), vibrant, scene);
        right -= 20 + spacing;
    }
    // The flexible space of at least 4 between the texts and the trailing items.
    right -= 4 + spacing;

    if (!vibrant) {
        drawSourceIcon(p, QRectF(left, midY - 13, 26, 26), clip, scene, false, header);
        left += 26 + spacing;
    }
    const QFont labelFont = vibrant ? CardText::font(13, QFont::Bold) : CardText::font(12.5, QFont::DemiBold);
    const QFont timeFont = CardText::font(10.5, vibrant ? QFont::Medium : QFont::Normal);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF timeMetrics(timeFont);
    const double gapBetween = vibrant ? 1 : 0;
    // The label and time are centred as one block, so their heights are added before the top is
    // found.
    const double column = labelMetrics.height() + gapBetween + timeMetrics.height();
    const double top = midY - column / 2;
    // This keeps 5 of gap and 7 of dot free, so a long label is cut short before the dot and does
    // not push it out of the column.
    const double dotRoom = vibrant && dot ? 5 + 7 : 0;
    // On a narrow card the items can use up the whole band; the width then stops at zero instead
    // of going negative.
    const double labelWidth = std::max(0.0, right - left - dotRoom);
    const double drawn = CardText::drawElidedLine(p, QRectF(left, top, labelWidth, labelMetrics.height()),
                                                  clip.headerLabel(), labelFont,
                                                  vibrant ? QColor(Qt::white) : primary(dark), Qt::ElideRight);
    // The dot goes after the text as drawn, not after the room reserved for it: 5 of gap, then 3.5
    // to the centre of a dot 7 wide.
    if (vibrant && dot)
        drawPinboardDot(p, QPointF(left + drawn + 5 + 3.5, top + labelMetrics.height() / 2), 7, *pinboard, true);
    CardText::drawElidedLine(p, QRectF(left, top + labelMetrics.height() + gapBetween, std::max(0.0, right - left),
                                       timeMetrics.height()),
                             clip.relativeTime(), timeFont, vibrant ? white(0.82) : secondary(dark), Qt::ElideRight);
}

void drawCornerBadge(QPainter& p, const QRectF& card, const ClipItem& clip, const CardState& state,
                     const CardScene& scene) {
    const CardLook::CornerBadge badge = CardLook::cornerBadge(scene.multiSelection, state.selected,
                                                              scene.selectionOrderIndex, clip.id, state.index,
                                                              scene.quickPaste);
    const bool dark = scene.dark();
    switch (badge.kind) {
    case CardLook::CornerBadge::Kind::none:
        return;
    case CardLook::CornerBadge::Kind::selectionOrder: {
        const QFont f = CardText::font(11, QFont::Bold);
        // The badge stays a circle of 20 until the text is wider than 12, then grows sideways into
        // a capsule. A text of 15 gives a width of 23.
        const double w = std::max(20.0, QFontMetricsF(f).horizontalAdvance(badge.text) + 8);
        const QRectF box(card.right() - 8 - w, card.bottom() - 8 - 20, w, 20);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(black(0.2));
        // A copy one unit lower, painted first, serves as a hard-edged shadow.
        p.drawRoundedRect(box.translated(0, 1), 10, 10);
        p.setBrush(Theme::brandAccent(scene.appearance));
        p.drawRoundedRect(box, 10, 10);
        p.setPen(QPen(white(0.6), 1));
        p.setBrush(Qt::NoBrush);
        // The radius shrinks by the same 0.5 as the rectangle, which keeps the ring parallel to
        // the edge.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
        p.setFont(f);
        p.setPen(Theme::brandAccentFillInk(scene.appearance));
        p.drawText(box, Qt::AlignCenter, badge.text);
        p.restore();
        return;
    }
    case CardLook::CornerBadge::Kind::unselectedCircle: {
        const QRectF box(card.right() - 8 - 20, card.bottom() - 8 - 20, 20, 20);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(dark ? QColor(40, 40, 40) : QColor(236, 236, 236), 0.85));
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        // The ink's own alpha is scaled, not replaced, so the ring stays fainter than secondary
        // text.
        p.setPen(QPen(rgba(secondary(dark), secondary(dark).alphaF() * 0.65), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(2, 2, -2, -2));
        p.restore();
        return;
    }
    case CardLook::CornerBadge::Kind::quickPaste: {
        // The usual faint fill and grey ink are lost on a picture or a swatch, so those clips get
        // a dark capsule with near-white text.
        const bool onColor = CardLook::isOnColorBackground(clip);
        const QFont f = CardText::font(10, QFont::DemiBold);
        const QFontMetricsF m(f);
        const double w = m.horizontalAdvance(badge.text) + 11;
        const double h = m.height() + 4;
        const QRectF box(card.right() - 9 - w, card.bottom() - 7 - h, w, h);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(onColor ? black(0.46) : (dark ? white(0.11) : black(0.06)));
        p.drawRoundedRect(box, h / 2, h / 2);
        p.setFont(f);
        p.setPen(onColor ? white(0.92) : secondary(dark));
        p.drawText(box, Qt::AlignCenter, badge.text);
        p.restore();
        return;
    }
    }
}

} // namespace

// The shadow, the fill, the header band and the body's context all take their shape from here, so
// a change of radius reaches them together. borderPixmap() builds its own inset version.
QPainterPath outline(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, CardLook::cornerRadius, CardLook::cornerRadius);
    return path;
}

namespace {

// Room around the card for its shadow: twice the largest radius and its offset.
constexpr double surfaceMargin = 30;

// The margin of 30 fits the selected shadow, the largest that CardLook gives: twice its radius of
// 13 plus an offset of 4. A larger shadow needs a larger margin or its edge is cut off.
QPixmap surfacePixmap(const QSizeF& size, Appearance appearance, bool selected, bool hovered, qreal dpr) {
    static QCache<QString, QPixmap> cache(16);
    // Reordering is absent from the key because it changes only the border, which has a cache of
    // its own.
    const QString key = QStringLiteral("%1x%2:%3%4%5@%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(int(appearance))
                            .arg(int(selected))
                            .arg(int(hovered))
                            .arg(dpr);
    if (QPixmap* hit = cache.object(key))
        return *hit;
    const QSizeF whole = size + QSizeF(2 * surfaceMargin, 2 * surfaceMargin);
    QPixmap pixmap((whole * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card(QPointF(surfaceMargin, surfaceMargin), size);
        // The shadow goes first, so the opaque fill hides the part under the card and only the rim
        // shows.
        drawShadow(p, card, CardLook::shadow(appearance, selected, hovered));
        p.fillPath(outline(card),
                   appearance == Appearance::dark ? QColor::fromRgbF(0.15f, 0.15f, 0.15f) : QColor(Qt::white));
    }
    cache.insert(key, new QPixmap(pixmap));
    return pixmap;
}

QPixmap borderPixmap(const QSizeF& size, const QColor& color, double width, qreal dpr) {
    static QCache<QString, QPixmap> cache(16);
    const QString key = QStringLiteral("%1x%2:%3:%4@%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba(), 0, 16)
                            .arg(width)
                            .arg(dpr);
    if (QPixmap* hit = cache.object(key))
        return *hit;
    QPixmap pixmap((size * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, width));
        p.setBrush(Qt::NoBrush);
        // A stroke straddles its path, so half of it would fall outside the pixmap without the
        // inset. A width of 2.5 moves the path in by 1.25 and cuts the radius from 14 to 12.75,
        // which keeps the outer edge on the card's outline.
        const double inset = width / 2;
        // Inside the outline: the stroke is inset by half its width.
        p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset),
                          CardLook::cornerRadius - inset, CardLook::cornerRadius - inset);
    }
    cache.insert(key, new QPixmap(pixmap));
    return pixmap;
}

} // namespace

// The first source that applies wins: the clip's pinboard, then the icon cache, then the fixed
// colour of the kind. The body receives the same colour through its context.
QColor headerColor(const ClipItem& clip, const CardScene& scene) {
    if (const std::optional<QColor> pinboard = CardLook::pinboardColor(clip, scene.pinboards))
        return *pinboard;
    if (scene.icons)
        return scene.icons->headerColor(clip.sourceBundleID, clip.kind);
    return ClipKinds::fallbackColor(clip.kind);
}

void paint(QPainter& p, const QRectF& area, const ClipItem& clip, const CardState& state, const CardScene& scene,
           const CardBodyData& body) {
    // A positive lift means up, so it is subtracted from y. All that follows uses the lifted
    // rectangle; drawing from area would leave that part behind when the card is hovered.
    const QRectF rect = area.translated(0, -CardLook::lift(state.selected, state.hovered));
    const qreal dpr = p.device()->devicePixelRatioF();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Shadow and fill, then the border, come from pictures made once per size and state: rounded
    // shapes cost the most to fill, and every card of a strip has the same.
    const QPixmap surface = surfacePixmap(rect.size(), scene.appearance, state.selected, state.hovered, dpr);
    // The picture includes the shadow's margin on all sides, so it starts that far above and to
    // the left of the card.
    p.drawPixmap(rect.topLeft() - QPointF(surfaceMargin, surfaceMargin), surface);

    const QColor header = headerColor(clip, scene);
    drawHeader(p, QRectF(rect.left(), rect.top(), rect.width(), CardLook::headerHeight), clip, scene, header);
    const QRectF bodyRect(rect.left(), rect.top() + CardLook::headerHeight, rect.width(),
                          rect.height() - CardLook::headerHeight);
    // The clip set below is a plain rectangle that ignores the card's rounded lower corners, so
    // the outline travels in the context.
    CardBodies::Context context{scene, state, header, body, outline(rect)};
    p.save();
    p.setClipRect(bodyRect, Qt::IntersectClip);
    CardBodies::paint(p, bodyRect, clip, context);
    // The body's clip must be lifted here, or the border and the corner badge would be cut to the
    // body.
    p.restore();

    // The border comes after the header and the body because both reach the card's edge and would
    // cover it.
    const double border = CardLook::borderWidth(state.selected, state.reorderTargeted);
    p.drawPixmap(rect.topLeft(),
                 borderPixmap(rect.size(),
                              CardLook::borderColor(scene.appearance, state.selected, state.hovered,
                                                    state.reorderTargeted),
                              border, dpr));

    // The badge sits over the body's content, so it has to be painted last.
    drawCornerBadge(p, rect, clip, state, scene);
    p.restore();
}

} // namespace CardPainter
