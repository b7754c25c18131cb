/*
 * Lays out, paints and hit-tests a floating list of filter suggestions. setSuggestions stores the
 * rows and sizes the widget to fit them; listRect and rowRect then derive all geometry from that
 * size, and both painting and clicking use them, so what is drawn and what is hit agree. A click
 * passes the row's suggestion to the model. Placing and showing the widget is left to the caller.
 */
#include "ui/panel/SearchSuggestionsView.h"

#include "core/L10n.h"
#include "model/AppModel.h"
#include "ui/panel/SuggestionRules.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr double radius = 13;
constexpr double paddingY = 4;
constexpr double rowSpacing = 1;

// `c` with its own alpha multiplied by `factor` (a palette colour may carry one), not replaced.
QColor alphaScaled(QColor c, double factor) {
    // Multiplying keeps an already translucent colour in proportion: alpha 0.5 with factor 0.3
    // gives 0.15.
    c.setAlphaF(float(c.alphaF() * factor));
    return c;
}

} // namespace

SearchSuggestionsView::SearchSuggestionsView(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // An explicitly hidden child stays hidden when its parent is shown, so the list waits for a
    // call to show it.
    hide();
}

void SearchSuggestionsView::setSuggestions(const QList<FilterSuggestion>& list, double width) {
    rows = list;
    // This sum must match the steps in rowRect. Three rows give 4 + 24 + 1 + 78 + 2 + 4 = 113, and
    // the widget adds 26 on each side for 165. The max keeps an empty list from subtracting a gap.
    const double listHeight = paddingY + headerHeight + rowSpacing +
                              rows.size() * rowHeight + std::max<qsizetype>(0, rows.size() - 1) * rowSpacing + paddingY;
    resize(int(width + 2 * shadowRoom), int(listHeight + 2 * shadowRoom));
    update();
}

QRectF SearchSuggestionsView::listRect() const {
    return QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
}

QRectF SearchSuggestionsView::rowRect(int index) const {
    const QRectF list = listRect();
    const double top = list.top() + paddingY + headerHeight + rowSpacing + index * (rowHeight + rowSpacing);
    return {list.left(), top, list.width(), rowHeight};
}

void SearchSuggestionsView::mousePressEvent(QMouseEvent* event) {
    // Accepted for every button, also beside the rows, so that the press does not travel on to the
    // parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < rows.size(); ++i) {
        if (rowRect(i).contains(event->position())) {
            // A copy, because applying the suggestion may lead to setSuggestions replacing rows
            // while the call is still running.
            const FilterSuggestion chosen = rows.at(i);
            model.applySuggestion(chosen);
            return;
        }
    }
}

void SearchSuggestionsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    const QRectF list = listRect();
    const bool rtl = layoutDirection() == Qt::RightToLeft;

    // A soft shadow 8 points down: black at 0.24 spread over about 18 points.
    p.setPen(Qt::NoPen);
    constexpr int steps = 9;
    // Nine translucent shapes are stacked from the largest to the smallest, so the dark adds up
    // towards the middle. Each has alpha 7 of 255, about 0.22 where all overlap. The largest
    // reaches 9 points beyond the list and sits 8 lower, so it ends 17 below, within the 26 of
    // shadowRoom.
    for (int i = steps; i >= 1; --i) {
        const double grow = 18.0 * i / steps;
        QPainterPath ring;
        ring.addRoundedRect(list.translated(0, 8).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                            radius + grow / 2);
        p.fillPath(ring, QColor(0, 0, 0, qRound(0.24 * 255 / steps)));
    }

    QPainterPath shape;
    shape.addRoundedRect(list, radius, radius);
    // The platform material is a blur; here an almost opaque sheet of the panel's grey.
    p.fillPath(shape, dark ? QColor::fromRgbF(0.2f, 0.2f, 0.21f) : QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    p.setPen(QPen(QColor(255, 255, 255, qRound(0.18 * 255)), 0.5));
    p.drawPath(shape);

    const QColor primary = Look::primary(this);
    const QColor secondary = Look::secondary(this);
    const QColor tertiary = alphaScaled(primary, dark ? 0.3 : 0.26);
    // Reflects a rectangle about the list's centre for right to left and keeps its width. In a
    // list from 0 to 200, an icon column from 10 to 26 moves to 174 to 190. Code below computes
    // left to right positions and passes them through here just before drawing.
    auto mirrored = [&](QRectF r) {
        if (rtl)
            r.moveLeft(list.left() + list.right() - r.right());
        return r;
    };
    const Qt::Alignment lead = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    const Qt::Alignment trail = Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight);

    // Header: "@ Filter by" and the hint at the trailing end.
    const QRectF header(list.left() + 10, list.top() + paddingY + 7, list.width() - 20, 14);
    p.drawPixmap(mirrored(QRectF(header.left(), header.center().y() - 4.5, 9, 9)).topLeft(),
                 Symbols::pixmap(QStringLiteral("at"), 9, secondary, ratio));
    p.setPen(secondary);
    p.setFont(Look::font(10, QFont::DemiBold));
    p.drawText(mirrored(QRectF(header.left() + 14, header.top(), header.width() - 14, header.height())), lead,
               L10n::t(QStringLiteral("Filter by")));
    p.setPen(tertiary);
    p.setFont(Look::font(9));
    // The header is inset equally on both sides, so its rectangle needs no mirroring.
    p.drawText(header, trail, L10n::t(QStringLiteral("Type")));

    for (int i = 0; i < rows.size(); ++i) {
        const FilterSuggestion& s = rows.at(i);
        // Removes the row's padding, which leaves 16 of the 26 points in height and makes the icon
        // column a square.
        const QRectF row = rowRect(i).adjusted(10, 5, -10, -5);
        const QRectF iconColumn(row.left(), row.top(), 16, row.height());
        const SuggestionRules::RowIcon icon = SuggestionRules::icon(s);
        if (icon.kind == SuggestionRules::RowIcon::Kind::dot) {
            p.setPen(Qt::NoPen);
            p.setBrush(*icon.color);
            p.drawEllipse(mirrored(QRectF(iconColumn.center().x() - 4, iconColumn.center().y() - 4, 8, 8)));
        } else {
            const QColor tint = icon.color.value_or(secondary);
            p.drawPixmap(mirrored(QRectF(iconColumn.center().x() - 5.5, iconColumn.center().y() - 5.5, 11, 11)).topLeft(),
                         Symbols::pixmap(icon.symbol, 11, tint, ratio));
        }
        // Trailing texts first, so the label knows how much room is left.
        double trailing = row.right();
        // trailing is the right edge still free, and each text drawn moves it left by its width
        // and a gap of 8. With the edge at 190, a token 40 wide takes 150 to 190 and leaves 142; a
        // detail 30 wide then leaves 104.
        if (const std::optional<QString> token = SuggestionRules::token(s.payload)) {
            QFont mono = Look::font(10);
            mono.setFamily(QStringLiteral("monospace"));
            // The hint lets Qt pick a fixed-width font where no family has the name above.
            mono.setStyleHint(QFont::Monospace);
            p.setFont(mono);
            const double w = QFontMetricsF(mono).horizontalAdvance(*token);
            p.setPen(tertiary);
            p.drawText(mirrored(QRectF(trailing - w, row.top(), w + 1, row.height())), trail, *token);
            trailing -= w + 8;
        }
        if (s.detail) {
            const QFont font = Look::font(10, QFont::Medium);
            p.setFont(font);
            const double w = QFontMetricsF(font).horizontalAdvance(*s.detail);
            p.setPen(tertiary);
            p.drawText(mirrored(QRectF(trailing - w, row.top(), w + 1, row.height())), trail, *s.detail);
            trailing -= w + 8;
        }
        const QFont labelFont = Look::font(12);
        p.setFont(labelFont);
        p.setPen(primary);
        // Continuing that example with the icon column ending at 26, the label gets 104 - 26 - 8 =
        // 70 points. The max keeps long trailing texts from producing a negative width.
        const QRectF labelRect(iconColumn.right() + 8, row.top(), std::max(0.0, trailing - iconColumn.right() - 8),
                               row.height());
        p.drawText(mirrored(labelRect), lead,
                   QFontMetricsF(labelFont).elidedText(s.label, Qt::ElideRight, labelRect.width()));
    }
}
