/*
 * Paints the body of one clip card. paint lets choose pick the kind of body and calls one painter,
 * which places its boxes from the body's edges and draws its text through CardText. Layouts,
 * highlighted code, decoded rich text and character labels come from a render cache, whose keys
 * must name whatever changes the result, or stale content would be drawn. decodeRichText reads
 * from disk and is not called by the painters, which show plain text until a decoded version is
 * supplied or cached.
 */
#include "ui/cards/CardBodies.h"

#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/text/RichTextNormalizer.h"
#include "core/text/RtfReader.h"
#include "core/text/SearchHighlighter.h"
#include "core/text/SyntaxHighlighter.h"
#include "media/ThumbnailCache.h"
#include "ui/cards/CardInk.h"
#include "ui/cards/CardLook.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/cards/CardText.h"
#include "ui/shared/Symbols.h"

#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace CardBodies {

namespace {

// The first is the gap below the footer row; the other two are the widths kept free at the right
// of the footer label.
constexpr double footerBottom = 8;
constexpr double footerMinSpacer = 38;
constexpr double codeFooterMinSpacer = 36;
// A rich-text blob larger than this is not decoded for a card: its plain text stands in.
constexpr qint64 richTextReadLimit = 8 * 1024 * 1024;

using CardInk::black;
using CardInk::primary;
using CardInk::rgba;
using CardInk::secondary;
using CardInk::white;
QColor tertiary(bool dark) {
    return dark ? white(0.25) : black(0.26);
}

CardLook::BodyMetrics metricsOf(const Context& c) {
    return CardLook::bodyMetrics(c.scene.density, c.state.customWidth, c.state.customHeight);
}

void drawSymbol(QPainter& p, const QString& symbol, const QPointF& centre, double side, const QColor& color) {
    // The pixmap is requested at the device's pixel ratio, so its pixel size is divided by that
    // ratio again: 64 pixels at ratio 2 cover 32 units. Centring uses the real size, as a symbol
    // need not be square.
    const QPixmap pixmap = Symbols::pixmap(symbol, int(std::lround(side)), color, p.device()->devicePixelRatioF());
    if (pixmap.isNull())
        return;
    const QSizeF s = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    p.drawPixmap(QPointF(centre.x() - s.width() / 2, centre.y() - s.height() / 2), pixmap);
}

// The footer row: a label in 10.5 medium, tertiary, cut in the middle, never into the last 38.
void drawFooter(QPainter& p, const QRectF& body, const QString& label, bool dark) {
    const QFont f = CardText::font(10.5, QFont::Medium);
    const double h = QFontMetricsF(f).height();
    // In a body 240 wide the label gets 240 - 26 - 38 - 4 = 172 units, starting 13 from the left.
    // The maximum keeps a very narrow card from producing a negative width.
    const QRectF box(body.left() + 13, body.bottom() - footerBottom - h,
                     std::max(0.0, body.width() - 26 - footerMinSpacer - 4), h);
    CardText::drawElidedLine(p, box, label, f, tertiary(dark), Qt::ElideMiddle);
}

// The picture scaled to fill `box`, cut to it.
void drawFilling(QPainter& p, const QRectF& box, const QImage& picture) {
    if (picture.isNull() || box.isEmpty())
        return;
    const QSizeF source = picture.size();
    // The larger scale covers both sides, and the overhang is cut equally at both ends. A 400 by
    // 400 picture in a 200 by 100 box has scale 0.5, so 400 by 200 of it is shown, starting 100
    // from its top.
    const double scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(),
                      shown.height());
    p.drawImage(box, picture, from);
}

void drawFitting(QPainter& p, const QRectF& box, const QImage& picture) {
    if (picture.isNull() || box.isEmpty())
        return;
    QSizeF size = picture.size();
    // Unlike drawFilling this keeps the whole picture visible: 400 by 200 in a 72 by 72 box
    // becomes 72 by 36, centred. Small pictures are enlarged too.
    size.scale(box.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                       size.height()),
                picture);
}

QImage pictureOf(const ClipItem& clip, const Context& c) {
    // A picture handed in with the card's data wins over the thumbnail cache. A null result is
    // normal and makes the painters choose their layout without a picture.
    if (!c.data.picture.isNull())
        return c.data.picture;
    if (c.scene.thumbsDir.isEmpty())
        return {};
    return ThumbnailCache::cachedThumbnailImage(clip, ThumbnailCache::displaySide, c.scene.thumbsDir);
}

double capsule(QPainter& p, const QRectF& box, const QColor& fill) {
    // Pen and brush are left changed, so callers wrap this in save and restore.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    return box.width();
}

// Draws text laid out for the box, laying it out only when the cache has no layout of that text
// for this width and style. `make` gives the text to lay out.
template <typename Make>
void drawLaidOut(QPainter& p, const QRectF& box, const CardText::Style& given, CardRenderCache& cache,
                 const QString& textKey, Make&& make) {
    // The style is fitted to the box before the key is made, so a box with room for fewer lines
    // gets a layout of its own. Boxes without room for a line are skipped before the cache is
    // asked.
    const CardText::Style style = CardText::fitted(box, given);
    if (style.maxLines < 1 || box.width() <= 1)
        return;
    const QString key = CardRenderCache::layoutKey(textKey, box.width(), style);
    std::optional<CardText::Block> block = cache.layouts.find(key);
    if (!block) {
        const StyledText text = make();
        // Empty text is neither drawn nor stored, so `make` runs again at the next paint.
        if (text.isEmpty())
            return;
        block = CardText::layOut(text, box.width(), style);
        cache.layouts.store(key, *block);
    }
    CardText::draw(p, box, *block, style);
}

CardRenderCache& cacheOf(const Context& c) {
    return c.scene.cache ? *c.scene.cache : CardRenderCache::shared();
}

// The footer's count: counting the characters of a long text that is not plain ASCII costs more
// than drawing it, so the label is kept per clip text and language.
QString characterLabel(const ClipItem& clip, const Context& c) {
    // With the count already known the label needs no counting, so the cache is bypassed.
    if (clip.fullCharacterCount)
        return clip.characterLabel();
    CardRenderCache& cache = cacheOf(c);
    // The fingerprint gives changed text a new entry under the same id, and the language is
    // included because the label is worded in it.
    const QString key = QString::number(clip.id) + u'|' + clip.fingerprint + u'|' +
                        QString::number(int(L10n::shared().language()));
    if (std::optional<QString> hit = cache.characterLabels.find(key))
        return *hit;
    const QString label = clip.characterLabel();
    cache.characterLabels.store(key, label);
    return label;
}

void paintText(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    const CardLook::BodyMetrics m = metricsOf(c);
    const bool dark = c.scene.dark();
    // Insets of 13 at the sides and 11 at the top; the footer height and a gap of 6 are taken off
    // below. The height stops at 0 on a card too low for any text.
    const QRectF content(body.left() + 13, body.top() + 11, body.width() - 26,
                         std::max(0.0, body.height() - CardLook::footerHeight - 11 - 6));
    const CardText::Style style{CardText::font(13.5), primary(dark), 2, m.textLines};
    const QStringList& terms = c.scene.searchTerms;
    // The key carries the font size in tenths, 135 for 13.5, so it has to change together with the
    // font. The terms belong to it because they alter the highlighted text.
    drawLaidOut(p, content, style, cacheOf(c), CardRenderCache::textKey(clip, u"text", dark, 135, terms), [&] {
        // Only what the lines can show is prepared; combining marks take room without width, so twice that.
        const QString shown = clip.text.left(2 * CardText::room(content.width(), style));
        return terms.isEmpty() ? StyledText(previewText(shown)) : SearchHighlighter::highlight(shown, terms, dark, 13.5);
    });
    drawFooter(p, body, characterLabel(clip, c), dark);
}

void paintCode(QPainter& p, const QRectF& body, const ClipItem& clip, CodeLanguage language, const Context& c) {
    const CardLook::BodyMetrics m = metricsOf(c);
    const bool dark = c.scene.dark();
    // The tint fills the card's outline rather than the body rectangle, so it follows the card's
    // shape.
    p.fillPath(c.card, dark ? white(0.025) : black(0.02));
    CardRenderCache& cache = cacheOf(c);
    // The same key serves both caches: the highlighted code is stored under it directly, and
    // drawLaidOut adds width and style for the layout. Resizing a card thus lays the code out
    // again without highlighting it again.
    const QString key = CardRenderCache::syntaxKey(clip, language, dark, CardRenderCache::cardCodeFontTenths,
                                                   CardRenderCache::cardCodeLimit);
    const QRectF content(body.left() + 12, body.top() + 10, body.width() - 24,
                         std::max(0.0, body.height() - CardLook::footerHeight - 10 - 4));
    const CardText::Style style{CardText::font(11.5, QFont::Normal, true), primary(dark), 1.5, m.codeLines};
    drawLaidOut(p, content, style, cache, key, [&] {
        std::optional<StyledText> code = cache.syntax.find(key);
        if (!code) {
            // Highlighting stops at the card's limit, which is part of the key together with the
            // font size; using other values here would store wrong text under that key.
            code = SyntaxHighlighter::highlight(clip.text, language, dark, CardRenderCache::cardCodeFontTenths / 10.0,
                                                CardRenderCache::cardCodeLimit);
            cache.syntax.store(key, *code);
        }
        return *code;
    });

    // Footer: the language pill, then the character count.
    const QFont pillFont = CardText::font(9.5, QFont::Bold, true);
    const QFont countFont = CardText::font(10.5, QFont::Medium);
    const QString name = CodeLanguages::rawValue(language);
    const QFontMetricsF pm(pillFont);
    // The row is as high as the taller of pill and count, and the pill is centred in it. Its extra
    // width of 12 leaves 6 on either side of the name.
    const double rowHeight = std::max(pm.height() + 3, QFontMetricsF(countFont).height());
    const double y = body.bottom() - footerBottom - rowHeight;
    const QRectF pill(body.left() + 12, y + (rowHeight - pm.height() - 3) / 2, pm.horizontalAdvance(name) + 12,
                      pm.height() + 3);
    p.save();
    capsule(p, pill, rgba(c.header, dark ? 0.20 : 0.12));
    p.setFont(pillFont);
    p.setPen(c.header);
    p.drawText(pill, Qt::AlignCenter, name);
    p.restore();
    const double countLeft = pill.right() + 6;
    // With the body from 0 to 240 and the pill ending at 60, the count starts at 66 and gets 240 -
    // 12 - 36 - 66 = 126 units. A long language name can leave it none, which the maximum turns
    // into an empty box.
    CardText::drawElidedLine(p,
                             QRectF(countLeft, y, std::max(0.0, body.right() - 12 - codeFooterMinSpacer - countLeft),
                                    rowHeight),
                             characterLabel(clip, c), countFont, tertiary(dark), Qt::ElideRight);
}

void paintColor(QPainter& p, const QRectF& body, const ColorValue& color) {
    // The colour's own alpha is kept, so a translucent colour lets what is already painted show
    // through.
    p.fillRect(body, QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha)));
    const QColor ink = colorInk(color).color;
    const QFont big = CardText::font(17, QFont::DemiBold, true);
    const QFont small = CardText::font(10.5, QFont::Normal, true);
    const QFontMetricsF bm(big);
    const QFontMetricsF sm(small);
    const double width = body.width() - 26;
    // Works upwards from the bottom edge: two small lines, one big line and two gaps of 3 end
    // exactly 13 above it. Changing a gap below means changing the 6 here.
    double y = body.bottom() - 13 - sm.height() * 2 - bm.height() - 6;
    CardText::drawElidedLine(p, QRectF(body.left() + 13, y, width, bm.height()), color.hexString(), big, ink,
                             Qt::ElideRight);
    y += bm.height() + 3;
    // Multiplies the ink's own alpha instead of replacing it, so the secondary lines stay fainter
    // than the hex value on light and dark colours alike.
    const QColor soft = rgba(ink, ink.alphaF() * 0.82);
    CardText::drawElidedLine(p, QRectF(body.left() + 13, y, width, sm.height()), color.rgbString(), small, soft,
                             Qt::ElideRight);
    y += sm.height() + 3;
    CardText::drawElidedLine(p, QRectF(body.left() + 13, y, width, sm.height()), color.hslString(), small, soft,
                             Qt::ElideRight);
}

void paintRichText(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    const CardLook::BodyMetrics m = metricsOf(c);
    const bool dark = c.scene.dark();
    const QRectF content(body.left() + 13, body.top() + 11, body.width() - 26,
                         std::max(0.0, body.height() - CardLook::footerHeight - 11 - 6));
    CardText::Style style{CardText::font(13), primary(dark), 1.5, m.textLines};
    CardRenderCache& cache = cacheOf(c);
    // Holds `style` by reference, so the amount of text is worked out from the line spacing in
    // force when it is called, including the change made below for plain text.
    auto shown = [&] { return clip.text.left(2 * CardText::room(content.width(), style)); };
    const QStringList& terms = c.scene.searchTerms;
    // A search gives up the formatting: the plain text is shown with its matches marked.
    if (!terms.isEmpty()) {
        drawLaidOut(p, content, style, cache, CardRenderCache::textKey(clip, u"rich", dark, 130, terms),
                    [&] { return SearchHighlighter::highlight(shown(), terms, dark, 13); });
    } else {
        // Decoded text handed in with the card comes first, then the cache entry for the blob,
        // then plain text. Nothing is decoded here, which keeps file reading out of painting.
        std::optional<StyledText> styled = c.data.richText;
        QString styledKey;
        if (clip.blobPath) {
            styledKey = CardRenderCache::richTextKey(c.scene.blobsDir, *clip.blobPath, dark,
                                                     CardRenderCache::cardRichFontTenths, CardRenderCache::cardRichLimit);
            if (!styled) {
                if (const auto hit = cache.richText.find(styledKey))
                    styled = *hit;
            }
        }
        if (styled) {
            drawLaidOut(p, content, style, cache, styledKey, [&] { return *styled; });
        } else {
            style.lineSpacing = 0;
            // Plain text standing in for the formatted version has its own key, so its layout is
            // not reused once decoded text arrives.
            drawLaidOut(p, content, style, cache, CardRenderCache::textKey(clip, u"rich plain", dark, 130, {}),
                        [&] { return StyledText(previewText(shown())); });
        }
    }
    drawFooter(p, body, characterLabel(clip, c), dark);
}

void paintImage(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    const QImage picture = pictureOf(clip, c);
    if (!picture.isNull()) {
        drawFilling(p, body, picture);
    } else {
        // Without a picture, a diagonal wash of the header colour and a symbol mark the card as an
        // image.
        QLinearGradient g(body.topLeft(), body.bottomRight());
        g.setColorAt(0, rgba(c.header, 0.22));
        g.setColorAt(1, rgba(c.header, 0.06));
        p.fillRect(body, g);
        drawSymbol(p, QStringLiteral("photo"), body.center(), 32, rgba(c.header, 0.55));
    }
    if (clip.meta && !clip.meta->isEmpty()) {
        const QFont f = CardText::font(10, QFont::Medium);
        const QFontMetricsF fm(f);
        // The text gets 8 units on either side, and the pill stops 9 short of both body edges.
        // Longer text is elided inside it.
        const double w = std::min(body.width() - 18, fm.horizontalAdvance(*clip.meta) + 16);
        const QRectF pill(body.left() + 9, body.bottom() - 7 - (fm.height() + 6), w, fm.height() + 6);
        p.save();
        capsule(p, pill, black(0.48));
        p.restore();
        CardText::drawElidedLine(p, pill.adjusted(8, 0, -8, 0), *clip.meta, f, Qt::white, Qt::ElideRight);
    }
    // The badge appears during a search on images without a title; a titled image never gets it.
    if (!c.scene.searchTerms.isEmpty() && (!clip.title || clip.title->isEmpty())) {
        const QFont f = CardText::font(10.5, QFont::DemiBold);
        const QFontMetricsF fm(f);
        const QString label = L10n::t(QStringLiteral("Text in Image"));
        // Adds up a symbol of 12, a gap of 4, the label and 8 of padding at each end. The offsets
        // used for drawing below follow from the same numbers, so they must change together.
        const double w = 12 + 4 + fm.horizontalAdvance(label) + 16;
        const QRectF pill(body.left() + 9, body.top() + 9, w, fm.height() + 8);
        p.save();
        capsule(p, pill, rgba(Theme::brandAccentDeep(c.scene.appearance), 0.92));
        p.restore();
        drawSymbol(p, QStringLiteral("text.viewfinder"), QPointF(pill.left() + 8 + 6, pill.center().y()), 12,
                   Qt::white);
        CardText::drawElidedLine(p, QRectF(pill.left() + 8 + 16, pill.top(), pill.width() - 24, pill.height()), label, f,
                                 Qt::white, Qt::ElideRight);
    }
}

void paintFile(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    const QStringList paths = clip.filePaths();
    const int n = int(paths.size());
    const bool dark = c.scene.dark();
    const QFont nameFont = CardText::font(10.5, QFont::Medium);
    const QFontMetricsF nm(nameFont);
    const double names = n >= 2 ? 2 * nm.height() + 1 : 0;
    // An icon of 72, plus a gap of 8 and two name lines when there are several files. A single
    // file in a body 200 high starts at (200 - 72) / 2 - 8 = 56; on low cards the offset never
    // falls below 4.
    const double group = 72 + (n >= 2 ? 8 + names : 0);
    // The footer row lies over the bottom of the body; the group stands centred above it.
    const double top = body.top() + std::max(4.0, (body.height() - group) / 2 - 8);
    const QRectF icon(body.center().x() - 36, top, 72, 72);
    if (n >= 2) {
        p.save();
        // The origin moves to the icon's centre before turning, so the sheet tilts about itself.
        // It is painted first and the front icon then lies over it; restoring undoes the rotation
        // before that icon is drawn.
        p.translate(icon.center() + QPointF(6, -3));
        p.rotate(7);
        QPainterPath sheet;
        sheet.addRoundedRect(QRectF(-33, -33, 66, 66), 10, 10);
        p.fillPath(sheet, rgba(c.header, 0.16));
        p.restore();
    }
    const QImage picture = pictureOf(clip, c);
    // The preview is fitted, not filled, so no part of it is cut off.
    if (!picture.isNull())
        drawFitting(p, icon, picture);
    else
        drawSymbol(p, n >= 2 ? QStringLiteral("doc.on.doc.fill") : QStringLiteral("doc.fill"), icon.center(), 48,
                   rgba(c.header, 0.68));
    if (n >= 2) {
        double y = icon.bottom() + 8;
        // Two names at most, which n >= 2 guarantees to exist. Five files show two names here, and
        // the footer reads as the first name followed by +4.
        for (int i = 0; i < 2; ++i) {
            CardText::drawElidedLine(p, QRectF(body.left() + 14, y, body.width() - 28, nm.height()),
                                     QFileInfo(paths.at(i)).fileName(), nameFont, primary(dark), Qt::ElideMiddle,
                                     Qt::AlignHCenter);
            y += nm.height() + 1;
        }
    }
    drawFooter(p, body, filePathLabel(clip), dark);
}

void drawHostLine(QPainter& p, const QPointF& at, double width, const QString& host, const QColor& header, bool dark,
                  bool boldGlobe) {
    const QFont f = CardText::font(10.5, QFont::DemiBold);
    const double h = QFontMetricsF(f).height();
    // The symbol sits in a slot 12 wide followed by a gap of 5, so the host starts at 17 whichever
    // size the globe has.
    drawSymbol(p, QStringLiteral("globe"), QPointF(at.x() + 6, at.y() + h / 2), boldGlobe ? 12 : 11, header);
    CardText::drawElidedLine(p, QRectF(at.x() + 12 + 5, at.y(), std::max(0.0, width - 17), h), host, f, secondary(dark),
                             Qt::ElideRight);
}

StyledText linkTitle(const QString& title, const Context& c, double size) {
    // The highlighter is given size and weight explicitly; the plain variant carries text alone
    // and takes its font from the caller's style.
    if (!c.scene.searchTerms.isEmpty())
        return SearchHighlighter::highlight(title, c.scene.searchTerms, c.scene.dark(), size,
                                            StyledFont::semiboldWeight);
    return StyledText(title);
}

void paintLink(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    const bool dark = c.scene.dark();
    const QString host = linkHost(clip);
    const QString title = clip.displayTitle();
    const QImage picture = pictureOf(clip, c);
    const QFont hostFont = CardText::font(10.5, QFont::DemiBold);
    const double hostHeight = QFontMetricsF(hostFont).height();
    if (!picture.isNull()) {
        const double h = linkPictureHeight(body.height());
        const QRectF frame(body.left(), body.top(), body.width(), h);
        drawFilling(p, frame, picture);
        // A thin line over the picture's last half unit separates it from the text, even when both
        // have a similar colour.
        p.fillRect(QRectF(frame.left(), frame.bottom() - 0.5, frame.width(), 0.5), rgba(primary(dark), 0.06));
        // This layout has no footer: the text starts 8 below the picture and keeps 22 clear of the
        // body's bottom edge. The host therefore appears once, above the title.
        const QRectF block(body.left() + 12, frame.bottom() + 8, body.width() - 24,
                           std::max(0.0, body.bottom() - 22 - frame.bottom() - 8));
        drawHostLine(p, block.topLeft(), block.width(), host, c.header, dark, false);
        CardText::Style style{CardText::font(12.5, QFont::DemiBold), primary(dark), 0, 2};
        CardText::draw(p, QRectF(block.left(), block.top() + hostHeight + 4, block.width(),
                                 std::max(0.0, block.height() - hostHeight - 4)),
                       linkTitle(title, c, 12.5), style);
        return;
    }
    const QRectF block(body.left() + 13, body.top() + 11, body.width() - 26,
                       std::max(0.0, body.height() - CardLook::footerHeight - 11 - 6));
    // The host pill.
    const double hostWidth = std::min(block.width(), 17 + QFontMetricsF(hostFont).horizontalAdvance(host) + 16);
    const QRectF pill(block.left(), block.top(), hostWidth, hostHeight + 6);
    p.save();
    capsule(p, pill, rgba(c.header, dark ? 0.18 : 0.10));
    p.restore();
    drawHostLine(p, QPointF(pill.left() + 8, pill.top() + 3), pill.width() - 16, host, c.header, dark, true);
    double y = pill.bottom() + 6;
    CardText::Style style{CardText::font(13, QFont::DemiBold), primary(dark), 0, 3};
    const QFontMetricsF tm(style.font);
    // draw returns the number of lines used, which places the address directly under the title: a
    // two-line title moves it down by two line spacings and 6.
    const int lines = CardText::draw(p, QRectF(block.left(), y, block.width(), std::max(0.0, block.bottom() - y)),
                                     linkTitle(title, c, 13), style);
    y += lines * tm.lineSpacing() + 6;
    // Left out when the title is the address itself, which would show it twice, or when the title
    // has used up the block.
    if (title != clip.text && y < block.bottom()) {
        CardText::Style urlStyle{CardText::font(10.5), secondary(dark), 0, 2};
        CardText::draw(p, QRectF(block.left(), y, block.width(), std::max(0.0, block.bottom() - y)),
                       StyledText(previewText(clip.text)), urlStyle);
    }
    drawFooter(p, body, host, dark);
}

} // namespace

// The order of the tests matters for text: a colour wins over code, and code over plain text.
// `language` is set only for a code body and `color` only for a colour body, and paint
// dereferences each without a test on that basis.
Choice choose(const ClipItem& clip, const QStringList& searchTerms, CardRenderCache& cache) {
    switch (clip.kind) {
    case ClipKind::text:
        if (const std::optional<ColorValue> color = ColorValue::parse(clip.text))
            return {Body::color, std::nullopt, color};
        // The code painter marks no matches, so during a search code is shown as ordinary text
        // with highlights. A colour keeps its swatch even then.
        if (searchTerms.isEmpty()) {
            if (const std::optional<CodeLanguage> language = cache.detectedLanguage(clip))
                return {Body::code, language, std::nullopt};
        }
        return {Body::text, std::nullopt, std::nullopt};
    case ClipKind::richText:
        return {Body::richText, std::nullopt, std::nullopt};
    case ClipKind::image:
        return {Body::image, std::nullopt, std::nullopt};
    case ClipKind::file:
        return {Body::file, std::nullopt, std::nullopt};
    case ClipKind::link:
        return {Body::link, std::nullopt, std::nullopt};
    }
    return {};
}

QString previewText(const QString& text) {
    // At most 1600 UTF-8 bytes holds at most 1600 characters: no counting needed.
    if (text.size() <= previewCharacters && text.toUtf8().size() <= previewCharacters)
        return text;
    // Cuts between whole graphemes, so an emoji or an accented letter built from several code
    // points is not split.
    return UnicodeText::prefixGraphemes(text, previewCharacters);
}

Ink colorInk(const ColorValue& c) {
    // A weighted brightness in which green counts most. Yellow (1, 1, 0) gives 0.9278 and gets
    // dark ink, blue (0, 0, 1) gives 0.0722 and gets light ink. Below half opacity the ink is dark
    // whatever the colour.
    const double weight = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
    if (c.alpha < 0.5 || weight > 0.6)
        return {black(0.78)};
    return {white(0.95)};
}

QString linkHost(const ClipItem& clip) {
    // Text without a scheme, such as example.com/a, parses as a bare path with no host and gets
    // the translated fallback.
    const QUrl url(UnicodeText::trimmed(clip.text), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        return url.host();
    return L10n::t(QStringLiteral("Link"));
}

double linkPictureHeight(double bodyHeight) {
    // A body 200 high gives the picture 96; below 150 the minimum of 72 takes over.
    return std::max(0.48 * bodyHeight, 72.0);
}

QString filePathLabel(const ClipItem& clip) {
    const QStringList paths = clip.filePaths();
    // No paths: the clip's raw text. One: its full path. Several: the first file's name and the
    // number of others, so three files end in +2.
    if (paths.isEmpty())
        return clip.text;
    if (paths.size() == 1)
        return paths.first();
    return QFileInfo(paths.first()).fileName() + QStringLiteral(" +") + QString::number(paths.size() - 1);
}

QString richTextTaskKey(const std::optional<QString>& blobPath, bool dark, bool showsRichText) {
    // The key joins the three inputs with bars, so a change in any of them gives a different key.
    // A clip without a blob has an empty first part.
    return blobPath.value_or(QString()) + u'|' + (dark ? u'1' : u'0') + u'|' + (showsRichText ? u'1' : u'0');
}

// Absent for a refused name, a file that cannot be opened or is too large, and text the reader
// cannot decode. The card then keeps its plain text.
std::optional<StyledText> decodeRichText(const QString& blobsDir, const QString& blobName, bool dark) {
    // A blob is a file name in the blobs folder, never a path.
    if (blobName.isEmpty() || blobName.contains(u'/') || blobName == QStringLiteral("..") || blobsDir.isEmpty())
        return std::nullopt;
    QFile file(blobsDir + u'/' + blobName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > richTextReadLimit)
        return std::nullopt;
    // The limit is applied to the read as well, so a file that grows after the size test still
    // cannot fill memory.
    const QByteArray bytes = file.read(richTextReadLimit);
    const std::optional<StyledText> decoded = RtfReader::read(bytes);
    if (!decoded)
        return std::nullopt;
    // The result is adapted to the light or dark appearance, so it must be kept per appearance and
    // decoded again when that changes.
    return RichTextNormalizer::legibleAttributedString(*decoded, dark, CardRenderCache::cardRichFontTenths / 10.0,
                                                       CardRenderCache::cardRichLimit);
}

void paint(QPainter& p, const QRectF& body, const ClipItem& clip, const Context& c) {
    CardRenderCache& cache = c.scene.cache ? *c.scene.cache : CardRenderCache::shared();
    const Choice choice = choose(clip, c.scene.searchTerms, cache);
    switch (choice.body) {
    case Body::text:
        paintText(p, body, clip, c);
        break;
    case Body::code:
        paintCode(p, body, clip, *choice.language, c);
        break;
    case Body::color:
        p.save();
        // Colour and image fill the body to its edges and would cover the card's corners.
        // Intersecting keeps a clip the caller has already set, and restore removes this one
        // before anything else is painted.
        p.setClipPath(c.card, Qt::IntersectClip);
        paintColor(p, body, *choice.color);
        p.restore();
        break;
    case Body::richText:
        paintRichText(p, body, clip, c);
        break;
    case Body::image:
        p.save();
        p.setClipPath(c.card, Qt::IntersectClip);
        paintImage(p, body, clip, c);
        p.restore();
        break;
    case Body::file:
        paintFile(p, body, clip, c);
        break;
    case Body::link:
        paintLink(p, body, clip, c);
        break;
    }
}

} // namespace CardBodies
