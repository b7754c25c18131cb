/*
 * Lays out, paints and handles input for the paste stack's card in one widget without child
 * controls. layoutFor() turns the stack's state and a width into rectangles, relayout() stores
 * them in the shared layout, and painting, hit testing and tooltips all read that same copy, so
 * what is drawn and what reacts to the mouse stay aligned. A mouse action calls the stack; the
 * stack's changed signal then brings a new layout and a repaint. Thumbnails come in later from a
 * background load and trigger a repaint of their own.
 */
#include "ui/stack/PasteStackView.h"

#include "core/ColorValue.h"
#include "core/L10n.h"
#include "core/Theme.h"
#include "core/text/MergeSeparator.h"
#include "media/ThumbnailCache.h"
#include "model/PasteStack.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"
#include "ui/shared/RoundedPath.h"
#include "ui/shared/Symbols.h"
#include "ui/stack/PasteStackContent.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// Apart from titleFont(), whose text is elided to fit, these fonts are used by layoutFor() to
// measure and by the painting code to draw. Setting another font in only one of the two places
// would make text overflow its rectangle or sit in a gap.
QFont headingFont() {
    return Look::font(13, QFont::DemiBold);
}
QFont capsuleFont() {
    QFont f = Look::font(11, QFont::Bold);
    return f;
}
QFont countFont() {
    QFont f = Look::font(11, QFont::DemiBold);
    f.setStyleHint(QFont::Monospace); // steady digits
    return f;
}
QFont smallFont() {
    return Look::font(11);
}
QFont emptyFont() {
    return Look::font(11.5);
}
QFont titleFont(bool next) {
    return Look::font(12, next ? QFont::DemiBold : QFont::Normal);
}
QFont nextFont() {
    return Look::font(10, QFont::DemiBold);
}
QFont commandFont() {
    return Look::font(11, QFont::Medium);
}

double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Only the width limits the text, so it breaks at words; the 1e6 merely leaves the height open.
// Painting must use the same font and word wrap, or the drawn lines no longer fill the measured
// height.
double wrappedHeight(const QFont& font, const QString& text, double width) {
    return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
}

// Measured in layoutFor() and drawn in paintEvent(), so both go through this one function; the
// command titles below follow the same rule.
QString countText(qsizetype count) {
    return QString::number(count);
}

QString pasteAllTitle() {
    return L10n::t(QStringLiteral("Paste All"));
}

QString endTitle() {
    return L10n::t(QStringLiteral("End"));
}

} // namespace

// The stack is held by reference and must outlive the view. The relayout() at the end fills the
// layout before the first paint, but its contentChanged reaches nobody, since no one can have
// connected yet; an owner reads contentHeight() once after construction.
PasteStackView::PasteStackView(PasteStack& s, QWidget* parent) : QWidget(parent), stack(s) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(&stack, &PasteStack::changed, this, [this] {
        relayout();
        update();
    });
    relayout();
}

PasteStackView::~PasteStackView() = default;

QString PasteStackView::emptyText() {
    return L10n::t(QStringLiteral("Copy items one after another, then press Ctrl+V to paste them in order."));
}

QString PasteStackView::promptText() {
    return L10n::t(QStringLiteral("This desktop does not let Sorvanta see Ctrl+V in other applications, so the "
                                  "stack cannot move on by itself. Use Skip, or double-click a row."));
}

void PasteStackView::setOpaque(bool on) {
    opaque = on;
    update();
}

void PasteStackView::setSquareCorners(bool on) {
    square = on;
    update();
}

void PasteStackView::setIconCache(AppIconCache* cache) {
    icons = cache;
    update();
}

// Runs a cursor y down the card, each section adding its height and the spacing after it. It
// depends on nothing in the view, so it can be called without a widget. Rectangles of absent parts
// stay empty, and paintEvent() takes that as the sign to skip the prompt or the empty text.
PasteStackLayout PasteStackView::layoutFor(const PasteStack& stack, double width) {
    PasteStackLayout l;
    const double left = outerPadding + cardPadding;
    const double inner = width - 2 * left;
    double y = outerPadding + cardPadding;

    // Header: symbol, heading, flexible space, "Aa", count.
    l.symbol = QRectF(left, y + 2, 16, 16);
    l.heading = QRectF(l.symbol.right() + 8, y, textWidth(headingFont(), L10n::t(QStringLiteral("Paste Stack"))) + 2,
                       headerHeight);
    // The header's right side is placed from the right edge inwards: the count first, then the
    // "Aa" capsule 8 points to its left. A longer count therefore pushes the capsule left. The 14
    // extra points leave 7 on each side of the text.
    const double countWidth = textWidth(countFont(), countText(stack.queue().size())) + 14;
    l.count = QRectF(left + inner - countWidth, y + 1, countWidth, headerHeight - 2);
    const double plainWidth = textWidth(capsuleFont(), QStringLiteral("Aa")) + 14;
    l.plainText = QRectF(l.count.left() - 8 - plainWidth, y + 1, plainWidth, headerHeight - 2);
    y += headerHeight + sectionSpacing;

    if (!stack.canFollowPastes()) {
        const double h = wrappedHeight(smallFont(), promptText(), inner);
        l.prompt = QRectF(left, y, inner, h);
        y += h + sectionSpacing;
    }

    // The queue may hold more clips than get a row; those left over are only counted in rows.more.
    // The first shown clip is the one marked as next.
    const PasteStackContent::Rows rows = PasteStackContent::rows(stack.queue());
    if (rows.shown.isEmpty()) {
        const double h = wrappedHeight(emptyFont(), emptyText(), inner);
        // The text sits 8 points down and the cursor moves by its height plus 16, which leaves the
        // same 8 points below it.
        l.emptyText = QRectF(left, y + 8, inner, h);
        y += h + 16;
    } else {
        for (qsizetype i = 0; i < rows.shown.size(); ++i) {
            PasteStackLayout::Row row;
            row.clip = rows.shown[i];
            row.isNext = i == 0;
            row.frame = QRectF(left, y, inner, rowHeight);
            const double mid = y + rowHeight / 2;
            row.badge = QRectF(left + 7, mid - badgeSide / 2, badgeSide, badgeSide);
            row.remove = QRectF(row.frame.right() - 7 - 14, mid - 7, 14, 14);
            double titleRight = row.remove.left() - 8;
            if (row.isNext) {
                const double w = textWidth(nextFont(), L10n::t(QStringLiteral("Next"))) + 1;
                row.nextLabel = QRectF(row.remove.left() - 8 - w, mid - 7, w, 14);
                titleRight = row.nextLabel.left() - 4;
            } else {
                titleRight -= 4;
            }
            // At width 320 a row spans x 20 to 300. On a row without the "Next" label the badge
            // ends at 47 and the cross begins at 279, so the title runs from 55 to 267, 212
            // points. The max keeps a very narrow view from producing a negative width.
            row.title = QRectF(row.badge.right() + 8, mid - 9, std::max(0.0, titleRight - row.badge.right() - 8), 18);
            l.rows << row;
            y += rowHeight + rowSpacing;
        }
        // The loop adds a gap after the last row as well. It is taken back here, and added again
        // only when the line with the remaining count follows.
        y -= rowSpacing;
        if (rows.more > 0) {
            y += rowSpacing;
            l.moreCount = rows.more;
            l.more = QRectF(left + 6, y, inner - 6, 14);
            y += 14;
        }
    }
    y += sectionSpacing;

    // Commands: reverse, skip, "Paste All", flexible space, "End".
    l.reverse = QRectF(left, y, 26, commandHeight);
    l.skip = QRectF(l.reverse.right() + 6, y, 26, commandHeight);
    l.pasteAll = QRectF(l.skip.right() + 6, y, textWidth(commandFont(), pasteAllTitle()) + 30, commandHeight);
    const double endWidth = textWidth(commandFont(), endTitle()) + 20;
    l.end = QRectF(left + inner - endWidth, y, endWidth, commandHeight);
    y += commandHeight;

    // Three rows, no prompt and nothing left over: the rows start at 50 and end at 148, the
    // commands run from 158 to 180, and the two paddings bring the height to 200.
    l.height = y + cardPadding + outerPadding;
    l.card = QRectF(outerPadding, outerPadding, width - 2 * outerPadding, l.height - 2 * outerPadding);
    return l;
}

// Must run whenever the stack or the view's size changes, because all painting and hit testing use
// the stored rectangles. Before the widget has a width it assumes 320, the width the window is
// given in PasteStackPlacement.
void PasteStackView::relayout() {
    const double before = parts.height;
    parts = layoutFor(stack, width() > 0 ? width() : 320);
    // The card fills the view when the window is taller than the content wants.
    parts.card.setHeight(std::max(parts.card.height(), height() - 2 * outerPadding));
    // The wanted height follows from the stack and the width, not from the view's height. So when
    // a listener answers by changing only the window's height, the resulting resizeEvent() finds
    // the same value and does not signal again, which ends the loop.
    if (parts.height != before)
        Q_EMIT contentChanged();
}

void PasteStackView::resizeEvent(QResizeEvent*) {
    relayout();
}

void PasteStackView::paintShadow(QPainter& p) {
    // Black at 0.22, about 14 points soft, 5 points down: layered outlines stand in for a blur.
    const QRectF card = parts.card.translated(0, 5);
    // Seven filled outlines, the largest first. Each alone is faint, from about 0.007 for the
    // outermost to 0.05 for the innermost; where all seven overlap they add up to about 0.2, so
    // the shadow fades outwards. The corner radius grows with the outline to keep the curves
    // parallel.
    p.setPen(Qt::NoPen);
    constexpr int steps = 7;
    for (int i = steps; i >= 1; --i) {
        const double grow = i * 1.0;
        QColor c(0, 0, 0);
        c.setAlphaF(0.22 / steps * (1.0 - double(i - 1) / steps) * 1.6);
        p.setBrush(c);
        p.drawPath(roundedPath(card.adjusted(-grow, -grow, grow, grow), cornerRadius + grow));
    }
}

// Draws a command as a symbol, a text or both. `bordered` marks the one that opens a menu:
// stronger fill and a chevron. `enabled` only dims the ink; mousePressEvent() repeats the
// condition to ignore the click, so the two must be changed together.
void PasteStackView::paintButton(QPainter& p, const QRectF& r, const QString& symbol, const QString& text,
                                 bool enabled, bool bordered) {
    const Appearance a = Look::appearanceOf(this);
    QColor fill = Look::primary(this);
    fill.setAlphaF(bordered ? 0.10f : 0.07f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(roundedPath(r, 6));
    QColor ink = Look::primary(this);
    if (!enabled)
        ink.setAlphaF(0.3f);
    if (!symbol.isEmpty()) {
        const double side = 12;
        const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
        p.drawPixmap(box.topLeft(), Symbols::pixmap(symbol, int(side), ink, p.device()->devicePixelRatioF()));
    }
    if (!text.isEmpty()) {
        p.setPen(ink);
        p.setFont(commandFont());
        QRectF textBox = r;
        // The text gives up 28 points here, 10 on the left and 18 for the chevron. layoutFor()
        // adds 30 to the title's width, which leaves 2 to spare.
        if (bordered) {
            // Room for the menu's chevron.
            textBox.adjust(10, 0, -18, 0);
            const QPointF c(r.right() - 12, r.center().y());
            QPen chevron(ink, 1.3);
            chevron.setCapStyle(Qt::RoundCap);
            p.setPen(chevron);
            p.drawLine(QPointF(c.x() - 3, c.y() - 1.5), QPointF(c.x(), c.y() + 1.5));
            p.drawLine(QPointF(c.x(), c.y() + 1.5), QPointF(c.x() + 3, c.y() - 1.5));
            p.setPen(ink);
        }
        p.drawText(textBox, Qt::AlignCenter, text);
    }
    Q_UNUSED(a);
}

// Answers at once, with a null image when there is nothing to show yet. It tries the view's own
// table, then the thumbnail cache, and last starts a background load whose result repaints the
// view. Since every paint of a row comes through here, the cheap lookups go first.
QImage PasteStackView::thumbnail(const ClipItem& clip) {
    if (clip.kind != ClipKind::image || !clip.blobPath || clip.blobPath->isEmpty())
        return {};
    const QString name = *clip.blobPath;
    if (auto it = thumbnails.constFind(name); it != thumbnails.constEnd())
        return *it;
    const QString thumbs = stack.thumbsPath();
    QImage cached = ThumbnailCache::cachedThumbnailImage(clip, ThumbnailCache::displaySide, thumbs);
    if (!cached.isNull()) {
        thumbnails.insert(name, cached);
        return cached;
    }
    // A load may outlast many repaints; the entry in `loading` keeps each of them from starting
    // another for the same blob.
    if (!loading.contains(name) && !thumbs.isEmpty()) {
        loading.insert(name);
        const QString blobs = stack.blobsPath();
        // The worker gets copies of the clip and both paths, so it touches neither the view nor
        // the stack while it runs. Only the second callback changes the view's tables.
        loads.run<QImage>(
            name,
            [clip, blobs, thumbs] {
                return ThumbnailCache::thumbnailImage(clip, ThumbnailCache::displaySide, blobs, thumbs);
            },
            [this, name](QImage image) {
                // A null image is stored too. The lookup at the top then finds it and returns it,
                // so a blob that failed is not loaded again on each repaint.
                loading.remove(name);
                // A failed load leaves the icon or symbol in place.
                thumbnails.insert(name, image);
                update();
            });
    }
    return {};
}

// PasteStackContent::badge() makes the choice, told whether a thumbnail and an application icon
// are at hand. A clip whose image is still loading gets another badge first and changes to the
// thumbnail on the repaint that follows the load.
void PasteStackView::paintBadge(QPainter& p, const PasteStackLayout::Row& row) {
    const Appearance a = Look::appearanceOf(this);
    const ClipItem& clip = row.clip;
    const QImage image = thumbnail(clip);
    const QIcon icon = icons ? icons->icon(clip.sourceBundleID) : QIcon();
    switch (PasteStackContent::badge(clip, !image.isNull(), !icon.isNull())) {
    case PasteStackContent::Badge::thumbnail: {
        p.save();
        p.setClipPath(roundedPath(row.badge, 5));
        // Filling the square, cropped, aspect kept.
        const QSizeF size = QSizeF(image.size()).scaled(row.badge.size(), Qt::KeepAspectRatioByExpanding);
        // A 400 by 200 image becomes 40 by 20 on the 20-point badge; centred, it reaches 10 points
        // past each side, and the clip path cuts that off. save() and restore() keep the clip from
        // affecting the rows painted next.
        const QRectF target(row.badge.center().x() - size.width() / 2, row.badge.center().y() - size.height() / 2,
                            size.width(), size.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image);
        p.restore();
        return;
    }
    case PasteStackContent::Badge::swatch: {
        // Dereferenced without a check: badge() must answer `swatch` only for text that
        // ColorValue::parse() accepts.
        const ColorValue value = *ColorValue::parse(clip.text);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(float(value.red), float(value.green), float(value.blue), float(value.alpha)));
        p.drawPath(roundedPath(row.badge, 5));
        QColor border = Look::primary(this);
        border.setAlphaF(0.15f);
        p.setPen(QPen(border, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedPath(row.badge.adjusted(0.25, 0.25, -0.25, -0.25), 5));
        return;
    }
    case PasteStackContent::Badge::appIcon:
        icon.paint(&p, row.badge.toAlignedRect());
        return;
    case PasteStackContent::Badge::symbol: {
        const QColor ink = row.isNext ? Theme::brandAccent(a) : Look::secondary(this);
        const double side = 14;
        const QPointF at(row.badge.center().x() - side / 2, row.badge.center().y() - side / 2);
        p.drawPixmap(at, Symbols::pixmap(PasteStackContent::kindSymbol(clip.kind), int(side), ink,
                                         p.device()->devicePixelRatioF()));
        return;
    }
    }
}

void PasteStackView::paintRow(QPainter& p, const PasteStackLayout::Row& row) {
    const Appearance a = Look::appearanceOf(this);
    const QPainterPath shape = roundedPath(row.frame, 8);
    if (row.isNext) {
        QColor fill = Theme::brandAccent(a);
        fill.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(shape);
    }
    // The outline marks where a dragged row would land. It is left out on the dragged row itself,
    // where a drop changes nothing. Insetting by half the pen's width keeps the line inside the
    // row's frame.
    if (dropTarget == row.clip.id && draggedRow && *draggedRow != row.clip.id) {
        p.setPen(QPen(Theme::brandAccent(a), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedPath(row.frame.adjusted(0.75, 0.75, -0.75, -0.75), 8));
    }
    paintBadge(p, row);

    p.setPen(Look::primary(this));
    p.setFont(titleFont(row.isNext));
    const QString title = QFontMetricsF(p.font()).elidedText(PasteStackContent::rowTitle(row.clip), Qt::ElideRight,
                                                             row.title.width());
    p.drawText(row.title, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (row.isNext) {
        p.setPen(Theme::brandAccentDeep(a));
        p.setFont(nextFont());
        p.drawText(row.nextLabel, Qt::AlignRight | Qt::AlignVCenter, L10n::t(QStringLiteral("Next")));
    }
    QColor tertiary = Look::primary(this);
    tertiary.setAlphaF(0.3f);
    // The cross is drawn 9 points wide in a 14-point box, and a click counts up to 4 points
    // outside that box.
    const double side = 9;
    const QPointF at(row.remove.center().x() - side / 2, row.remove.center().y() - side / 2);
    p.drawPixmap(at, Symbols::pixmap(QStringLiteral("xmark"), int(side), tertiary, p.device()->devicePixelRatioF()));
}

// Paints back to front: shadow, card, borders, then the contents from top to bottom. It takes
// positions from the stored layout but reads texts and switches from the stack, which fits
// together because each change of the stack runs relayout() before asking for a repaint.
void PasteStackView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool dark = a == Appearance::dark;

    // The shadow needs translucency to blend with what lies behind the window, so an opaque card
    // goes without it.
    if (!opaque)
        paintShadow(p);
    QColor background = dark ? QColor::fromRgbF(0.17f, 0.17f, 0.18f) : QColor::fromRgbF(0.965f, 0.965f, 0.97f);
    if (!opaque)
        background.setAlphaF(0.96f);
    const double radius = cardRadius();
    const QPainterPath card = roundedPath(parts.card, radius);
    if (square)
        p.fillRect(rect(), background); // the mask's edge pixels too

    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawPath(card);
    QColor border(255, 255, 255);
    border.setAlphaF(0.18f);
    p.setPen(QPen(border, 0.5));
    p.setBrush(Qt::NoBrush);
    // The pen is half a point wide, so moving the path in by a quarter keeps the whole line on the
    // card.
    p.drawPath(roundedPath(parts.card.adjusted(0.25, 0.25, -0.25, -0.25), radius));
    if (!dark) {
        // White on a light card vanishes; a faint dark line keeps the card's edge.
        QColor edge(0, 0, 0);
        edge.setAlphaF(0.08f);
        p.setPen(QPen(edge, 0.5));
        p.drawPath(roundedPath(parts.card.adjusted(-0.25, -0.25, 0.25, 0.25), square ? 0 : radius + 0.25));
    }

    const QColor accent = Theme::brandAccent(a);
    const QColor secondary = Look::secondary(this);
    QColor faint = Look::primary(this);
    faint.setAlphaF(0.08f);

    // Header.
    p.drawPixmap(parts.symbol.topLeft(), Symbols::pixmap(QStringLiteral("square.stack.3d.up.fill"), 16, accent,
                                                          p.device()->devicePixelRatioF()));
    p.setPen(Look::primary(this));
    p.setFont(headingFont());
    p.drawText(parts.heading, Qt::AlignLeft | Qt::AlignVCenter, L10n::t(QStringLiteral("Paste Stack")));
    const bool plain = stack.plainTextMode();
    p.setPen(Qt::NoPen);
    p.setBrush(plain ? accent : faint);
    // A radius of half the height turns the rectangle into a capsule. Its fill shows the
    // plain-text switch: accent when on, faint when off.
    p.drawRoundedRect(parts.plainText, parts.plainText.height() / 2, parts.plainText.height() / 2);
    p.setPen(plain ? Theme::brandAccentFillInk(a) : secondary);
    p.setFont(capsuleFont());
    p.drawText(parts.plainText, Qt::AlignCenter, QStringLiteral("Aa"));
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawRoundedRect(parts.count, parts.count.height() / 2, parts.count.height() / 2);
    p.setPen(Look::primary(this));
    p.setFont(countFont());
    // Counts the whole queue, including clips that have no row.
    p.drawText(parts.count, Qt::AlignCenter, countText(stack.queue().size()));

    if (!parts.prompt.isEmpty()) {
        p.setPen(secondary);
        p.setFont(smallFont());
        p.drawText(parts.prompt, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, promptText());
    }

    for (const PasteStackLayout::Row& row : std::as_const(parts.rows))
        paintRow(p, row);
    if (parts.moreCount > 0) {
        p.setPen(secondary);
        p.setFont(smallFont());
        p.drawText(parts.more, Qt::AlignLeft | Qt::AlignVCenter,
                   L10n::t(QStringLiteral("%d more")).replace(QStringLiteral("%d"), QString::number(parts.moreCount)));
    }
    if (!parts.emptyText.isEmpty()) {
        p.setPen(secondary);
        p.setFont(emptyFont());
        p.drawText(parts.emptyText, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, emptyText());
    }

    // The same tests guard the clicks in mousePressEvent(): skipping needs a clip, and "Paste All"
    // needs at least one text item.
    const bool hasClips = !stack.queue().isEmpty();
    paintButton(p, parts.reverse, stack.queue().reversed ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"),
                {}, true, false);
    paintButton(p, parts.skip, QStringLiteral("forward.end"), {}, hasClips, false);
    paintButton(p, parts.pasteAll, {}, pasteAllTitle(), stack.hasTextItems(), true);
    paintButton(p, parts.end, {}, endTitle(), true, false);
}

// Gives an index into the current layout, good only until the next relayout(). The 4-point gaps
// between rows belong to no row, so a press there counts as one on the background.
std::optional<int> PasteStackView::rowAt(QPointF point) const {
    for (qsizetype i = 0; i < parts.rows.size(); ++i) {
        if (parts.rows[i].frame.contains(point))
            return int(i);
    }
    return std::nullopt;
}

// exec() blocks in its own event loop until the menu closes, which is why the menu can live on the
// stack and the chosen action still runs in time. The stack can change meanwhile, since events go
// on being handled.
void PasteStackView::openPasteAllMenu() {
    QMenu menu(this);
    for (MergeSeparator separator : MergeSeparators::all()) {
        menu.addAction(Look::menuText(MergeSeparators::title(separator)), this, [this, separator] { stack.pasteAll(separator); });
    }
    menu.exec(mapToGlobal(parts.pasteAll.bottomLeft().toPoint() + QPoint(0, 2)));
}

// Commands act on the press, not on the release. The controls are tested first, then the rows, and
// what is left counts as background, including the heading and the count. A press on a row never
// moves the window.
void PasteStackView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    pressPoint = at;
    pressedRow.reset();
    draggedRow.reset();
    windowDrag.reset();
    if (parts.plainText.contains(at)) {
        stack.setPlainTextMode(!stack.plainTextMode());
    } else if (parts.reverse.contains(at)) {
        stack.toggleReversed();
    } else if (parts.skip.contains(at)) {
        if (!stack.queue().isEmpty())
            stack.skip();
    } else if (parts.pasteAll.contains(at)) {
        if (stack.hasTextItems())
            openPasteAllMenu();
    } else if (parts.end.contains(at)) {
        stack.end(false, true);
    } else if (const std::optional<int> row = rowAt(at)) {
        const PasteStackLayout::Row& r = parts.rows[*row];
        // The margin makes the cross a 22-point target. A press elsewhere on the row stores the
        // clip's id, not its index, because the stack may change during a drag and renumber the
        // rows.
        if (r.remove.adjusted(-4, -4, 4, 4).contains(at))
            stack.remove(r.clip);
        else
            pressedRow = r.clip.id;
    } else if (isWindow()) {
        // The background moves the window.
        windowDrag = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void PasteStackView::mouseMoveEvent(QMouseEvent* event) {
    if (windowDrag && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *windowDrag);
        return;
    }
    // Mouse tracking is on, so moves also arrive with no button held; these must not start a drag.
    if (!pressedRow || !(event->buttons() & Qt::LeftButton))
        return;
    // A press becomes a drag only after the platform's drag distance, so a slightly shaky click
    // does not reorder. Once begun it stays a drag, even if the pointer returns to where it
    // started.
    if (!draggedRow && (event->position() - pressPoint).manhattanLength() >= QApplication::startDragDistance())
        draggedRow = pressedRow;
    if (draggedRow) {
        const std::optional<int> row = rowAt(event->position());
        // Off the rows the target is empty, and a release there reorders nothing. Comparing with
        // the previous target limits repaints to the moves that change it.
        const std::optional<qint64> target = row ? std::optional<qint64>(parts.rows[*row].clip.id) : std::nullopt;
        if (target != dropTarget) {
            dropTarget = target;
            update();
        }
    }
}

void PasteStackView::mouseReleaseEvent(QMouseEvent* event) {
    // Copied out first, so the drag state is already cleared when reorder() runs and the stack
    // reports a change. Releasing a button other than the left one also ends the drag, but without
    // reordering.
    const std::optional<qint64> dragged = draggedRow;
    const std::optional<qint64> target = dropTarget;
    pressedRow.reset();
    draggedRow.reset();
    dropTarget.reset();
    windowDrag.reset();
    if (dragged && target && event->button() == Qt::LeftButton)
        stack.reorder(*dragged, *target); // onto itself changes nothing
    update();
}

// Qt sends this in place of the second press, after the first click has already been handled in
// full. Passing it on for controls lets two quick clicks on the "Aa" capsule switch twice, and two
// on a cross remove two rows when the next one moves up under the pointer.
void PasteStackView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<int> row = rowAt(event->position());
    if (!row || parts.rows[*row].remove.adjusted(-4, -4, 4, 4).contains(event->position())) {
        mousePressEvent(event); // a quick second click on a control is a click
        return;
    }
    stack.pasteItemImmediately(parts.rows[*row].clip);
}

bool PasteStackView::event(QEvent* e) {
    // The whole card is one widget, so the tooltip is picked by position. Where no text applies, a
    // tooltip still showing is hidden. Returning true keeps QWidget from handling the event as
    // well.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QPointF at = help->pos();
        QString text;
        if (parts.plainText.contains(at))
            text = L10n::t(QStringLiteral("Paste as Plain Text"));
        else if (parts.reverse.contains(at))
            text = L10n::t(QStringLiteral("Reverse Order"));
        else if (parts.skip.contains(at))
            text = L10n::t(QStringLiteral("Skip"));
        else if (const std::optional<int> row = rowAt(at))
            text = parts.rows[*row].remove.contains(at) ? L10n::t(QStringLiteral("Remove"))
                                                         : L10n::t(QStringLiteral("Double-click to paste now, or drag to reorder"));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(e);
}
