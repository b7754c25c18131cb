/*
 * Paints a symbol, a title and a subtitle as one centred column, and chooses which texts and
 * symbol suit an empty card area. setContent keeps the three strings and asks for a repaint;
 * paintEvent measures the wrapped texts afresh each time, so a resize or a new appearance leaves
 * no stale layout behind. forModel does not touch the widget: it turns the search and pinboard
 * state into translated content whose three strings match what setContent takes.
 */
#include "ui/panel/EmptyStateView.h"

#include "core/L10n.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QPainter>
#include <QTextLayout>

EmptyStateView::EmptyStateView(QWidget* parent) : QWidget(parent) {
    // Clicks and drops pass through to whatever lies beneath, as if this widget were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EmptyStateView::setContent(const QString& title, const QString& subtitle, const QString& symbol) {
    if (titleText == title && subtitleText == subtitle && symbolName == symbol)
        return;
    titleText = title;
    subtitleText = subtitle;
    symbolName = symbol;
    update();
}

namespace {
constexpr double symbolSize = 30;
constexpr double spacing = 8;

// Height of `text` wrapped to `width`.
double wrappedHeight(const QString& text, const QFont& font, double width) {
    // The height of 1e6 is in effect no limit, so only the width forces line breaks. The flags
    // must match those of drawText in paintEvent, or the measured height would not fit the drawn
    // lines.
    const QRectF r = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text);
    return r.height();
}

} // namespace

void EmptyStateView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = Look::primary(this);
    const bool dark = Look::appearanceOf(this) == Appearance::dark;
    // Secondary and tertiary foreground styles.
    const QColor secondary = Look::withAlpha(base, dark ? 0.55 : 0.5);
    const QColor tertiary = Look::withAlpha(base, dark ? 0.25 : 0.26);
    const QFont titleFont = Look::font(15, QFont::DemiBold);
    const QFont subtitleFont = Look::font(12);
    // Leaves 12 points free on each side, but never wraps narrower than 40: a widget 200 wide
    // gives 176, one 50 wide gives 40.
    const double width = std::max(40.0, double(this->width()) - 24);
    const double titleHeight = wrappedHeight(titleText, titleFont, width);
    const double subtitleHeight = wrappedHeight(subtitleText, subtitleFont, width);
    const double total = symbolSize + spacing + titleHeight + spacing + subtitleHeight;
    // With a title 20 high and a subtitle 16 high the total is 30 + 8 + 20 + 8 + 16 = 82, so in a
    // widget 282 high the column starts at 100.
    double y = (height() - total) / 2;
    const double left = (this->width() - width) / 2;

    const QPixmap symbol = Symbols::pixmap(symbolName, int(symbolSize), tertiary, devicePixelRatioF());
    // An unknown symbol leaves its space blank; y moves on either way, so the texts keep their
    // place.
    if (!symbol.isNull())
        p.drawPixmap(QPointF((this->width() - symbolSize) / 2, y), symbol);
    y += symbolSize + spacing;
    p.setFont(titleFont);
    p.setPen(secondary);
    p.drawText(QRectF(left, y, width, titleHeight), Qt::TextWordWrap | Qt::AlignHCenter, titleText);
    y += titleHeight + spacing;
    p.setFont(subtitleFont);
    p.setPen(tertiary);
    p.drawText(QRectF(left, y, width, subtitleHeight), Qt::TextWordWrap | Qt::AlignHCenter, subtitleText);
}

namespace EmptyState {

EmptyStateContent forModel(bool isSearching, const QString& searchText, bool pinboardActive) {
    EmptyStateContent c;
    if (isSearching || !searchText.isEmpty()) {
        c.title = L10n::t(QStringLiteral("No Results"));
        c.subtitle = L10n::t(QStringLiteral("Try a different search."));
    } else if (pinboardActive) {
        c.title = L10n::t(QStringLiteral("Pinboard is Empty"));
        c.subtitle = L10n::t(QStringLiteral("Drag a card here to pin it."));
    } else {
        c.title = L10n::t(QStringLiteral("Clipboard is Empty"));
        c.subtitle = L10n::t(QStringLiteral("Copy something and it will appear here."));
    }
    if (isSearching)
        c.symbol = QStringLiteral("magnifyingglass");
    else
        c.symbol = pinboardActive ? QStringLiteral("pin") : QStringLiteral("doc.on.clipboard");
    return c;
}

} // namespace EmptyState
