/*
 * Keeps one painted pixmap per clip id and paints a new one only when an input differs. draw() and
 * prepare() both go through picture(), which compares the stored inputs, repaints on a mismatch
 * and replaces the old entry. A running counter stamps each use, and makeRoom() evicts by those
 * stamps once the table is full.
 */
#include "ui/panel/CardPictureCache.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

bool CardPictureCache::sameState(const CardState& a, const CardState& b) {
    return a.index == b.index && a.selected == b.selected && a.hovered == b.hovered &&
           a.reorderTargeted == b.reorderTargeted && a.customWidth == b.customWidth &&
           a.customHeight == b.customHeight;
}

const QPixmap& CardPictureCache::picture(const ClipItem& clip, const QRectF& rect, const CardState& state,
                                         const QString& timeLabel, qreal ratio, const Paint& paint, bool& painted) {
    // Pictures sit on whole pixels; the card keeps its fraction inside them, so text and edges are
    // rasterised exactly as when painted in place.
    const QPointF fraction = rect.topLeft() - QPointF(std::floor(rect.left()), std::floor(rect.top()));
    ++useCounter;
    const qint64 id = clip.id;
    auto found = entries.find(id);
    if (found != entries.end() && found->clip == clip && sameState(found->state, state) && found->size == rect.size() &&
        found->fraction == fraction && found->ratio == ratio && found->timeLabel == timeLabel) {
        found->used = useCounter;
        painted = false;
        return found->picture;
    }
    // Replacing the entry of a known id doesn't grow the table, so only a new id makes room.
    if (found == entries.end() && entries.size() >= maximumPictures)
        makeRoom();
    Entry entry;
    entry.clip = clip;
    entry.state = state;
    entry.size = rect.size();
    entry.fraction = fraction;
    entry.ratio = ratio;
    entry.timeLabel = timeLabel;
    entry.used = useCounter;
    // The margin lies on both sides and the extra one leaves room for the fraction: a 200-wide
    // card at ratio 1.5 needs (200 + 64 + 1) * 1.5 = 397.5, so 398 pixels.
    const QSize pixels(int(std::ceil((rect.width() + 2 * margin + 1) * ratio)),
                       int(std::ceil((rect.height() + 2 * margin + 1) * ratio)));
    entry.picture = QPixmap(pixels);
    entry.picture.setDevicePixelRatio(ratio);
    entry.picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is moved into the table.
        QPainter p(&entry.picture);
        paint(p, QRectF(QPointF(margin, margin) + fraction, rect.size()));
    }
    painted = true;
    return entries.insert(id, std::move(entry))->picture;
}

bool CardPictureCache::draw(QPainter& target, const ClipItem& clip, const QRectF& rect, const CardState& state,
                            const QString& timeLabel, const Paint& paint) {
    const qreal ratio = target.device() ? target.device()->devicePixelRatioF() : 1.0;
    bool painted = false;
    const QPixmap& shown = picture(clip, rect, state, timeLabel, ratio, paint, painted);
    // With left at 10.4 the picture goes to 10 - 32 = -22, and the card inside it starts at 32.4,
    // back at 10.4.
    target.drawPixmap(QPointF(std::floor(rect.left()), std::floor(rect.top())) - QPointF(margin, margin), shown);
    return painted;
}

bool CardPictureCache::prepare(const ClipItem& clip, const QRectF& rect, const CardState& state,
                               const QString& timeLabel, qreal ratio, const Paint& paint) {
    bool painted = false;
    picture(clip, rect, state, timeLabel, ratio, paint, painted);
    return painted;
}

void CardPictureCache::invalidate() {
    entries.clear();
}

void CardPictureCache::invalidate(qint64 id) {
    entries.remove(id);
}

void CardPictureCache::keepOnly(const QSet<qint64>& ids) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = entries.erase(it);
    }
}

void CardPictureCache::makeRoom() {
    // The least recently drawn half goes.
    std::vector<quint64> uses;
    uses.reserve(size_t(entries.size()));
    for (const Entry& e : std::as_const(entries))
        uses.push_back(e.used);
    // Stamps are distinct, so with 64 entries the cut is the 33rd smallest and 32 entries go. An
    // empty table would have no middle to read; the caller's size test rules that out.
    const auto middle = uses.begin() + std::ptrdiff_t(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const quint64 cut = *middle;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->used < cut)
            it = entries.erase(it);
        else
            ++it;
    }
}
