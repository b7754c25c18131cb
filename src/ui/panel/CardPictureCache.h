#pragma once

#include "ui/cards/CardPainter.h"

#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <functional>

class QPainter;

// Each card as last painted, kept as a picture while it stays near the view: a scroll then moves
// pictures instead of laying out every card's text again. A picture is used only while everything it
// was painted from is unchanged: the card's state, size, position within a pixel, the screen's pixel
// ratio, its time label and the clip's own values; the owner drops the rest (model, settings, loaded
// content) by invalidating.
class CardPictureCache {
public:
    // The shadow and the lift reach this far outside a card.
    static constexpr int margin = 32;
    // More than the cards of a full screen in any arrangement; older pictures go first.
    static constexpr int maximumPictures = 64;

    using Paint = std::function<void(QPainter& painter, const QRectF& rect)>;

    // Draws the card `id` with its top-left corner at `rect` (in `target`'s coordinates). `paint` draws the
    // card into the rectangle it is given and runs only when no picture fits. True when it ran.
    bool draw(QPainter& target, const ClipItem& clip, const QRectF& rect, const CardState& state,
              const QString& timeLabel, const Paint& paint);

    // Paints the card's picture ahead of need, for a screen of `ratio`, unless one fits already. True
    // when it painted.
    bool prepare(const ClipItem& clip, const QRectF& rect, const CardState& state, const QString& timeLabel,
                 qreal ratio, const Paint& paint);

    // Everything painted may have changed.
    void invalidate();
    // One card's content changed (a picture or decoded text arrived for it).
    void invalidate(qint64 id);
    // Cards out of view give their pictures back.
    void keepOnly(const QSet<qint64>& ids);
    int count() const { return int(entries.size()); }

private:
    struct Entry {
        QPixmap picture;
        ClipItem clip;
        CardState state;
        QSizeF size;
        QPointF fraction;
        qreal ratio = 1;
        QString timeLabel;
        quint64 used = 0;
    };
    static bool sameState(const CardState& a, const CardState& b);
    // The picture that fits, painting it when none does; `painted` tells which.
    const QPixmap& picture(const ClipItem& clip, const QRectF& rect, const CardState& state, const QString& timeLabel,
                           qreal ratio, const Paint& paint, bool& painted);
    void makeRoom();

    QHash<qint64, Entry> entries;
    quint64 useCounter = 0;
};
