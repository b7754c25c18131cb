/*
 * Paints the settings sidebar by hand: a header, then one row per pane, with only the app icon as
 * a child widget. Row geometry is kept in left-to-right coordinates; painting mirrors the
 * rectangles for right-to-left layouts, and mouse handling turns the pointer back instead. A click
 * only reports the pane through `onSelect`; the highlight moves when `setSelected` is called.
 */
#include "ui/settings/SettingsSidebar.h"

#include "core/Theme.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SettingsSidebar::SettingsSidebar(SettingsPages& pages, QList<SettingsPane> panes, QWidget* parent)
    : QWidget(parent), pages(pages), panes(std::move(panes)) {
    setFixedWidth(sidebarWidth);
    // Without tracking, move events come only while a button is held, and hovering would not
    // highlight rows.
    setMouseTracking(true);
    icon = new AppIconView(30, this);
    // The icon widget can be larger than the 30 pixels asked for. At 36 wide the margin is 3, so
    // it sits at 13, 37 and its middle 30 pixels start at 16, 40.
    const int margin = (icon->width() - 30) / 2;
    icon->move(16 - margin, 40 - margin);
    // Lets the sidebar receive mouse events over the icon too.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsSidebar::setSelected(SettingsPane pane) {
    if (pane == current)
        return;
    current = pane;
    update();
}

// Tries one line at 13, then 12, then two lines at 11, and cuts the text only as a last resort.
// The heavier weight of a selected row is wider, so the same title may fit differently once
// selected.
SidebarTitle SidebarTitle::fit(const QString& title, int width, bool selected) {
    const QFont::Weight weight = selected ? QFont::DemiBold : QFont::Normal;
    const auto advance = [&](const QString& text, double pixels) {
        return QFontMetricsF(Look::font(pixels, weight)).horizontalAdvance(text);
    };
    for (const double pixels : {13.0, 12.0})
        if (advance(title, pixels) <= width)
            return {pixels, {title}};
    // Two lines of 11 fit the row's 32: the most words that fit on the first, the rest on the second.
    const double small = 11;
    const QStringList words = title.split(u' ', Qt::SkipEmptyParts);
    // Three words are tried as 2 + 1, then 1 + 2. A single word gives no split and goes straight
    // to the elided line.
    for (qsizetype split = words.size() - 1; split > 0; --split) {
        const QString first = words.mid(0, split).join(u' ');
        const QString second = words.mid(split).join(u' ');
        if (advance(first, small) <= width && advance(second, small) <= width)
            return {small, {first, second}};
    }
    return {small, {QFontMetricsF(Look::font(small, weight)).elidedText(title, Qt::ElideRight, width)}};
}

QRect SettingsSidebar::rowRect(int index) const {
    return {rowInset, headerHeight + index * (rowHeight + rowSpacing), sidebarWidth - 2 * rowInset, rowHeight};
}

// Expects a left-to-right point, as `unmirrored` returns. The header and the gaps between rows
// belong to no pane.
std::optional<SettingsPane> SettingsSidebar::paneAt(const QPoint& point) const {
    for (int i = 0; i < panes.size(); ++i) {
        if (rowRect(i).contains(point))
            return panes[i];
    }
    return std::nullopt;
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = Look::appearanceOf(this);
    const bool dark = appearance == Appearance::dark;
    const QColor primary = Look::primary(this);
    const QColor secondary = Look::secondary(this);
    const QColor accentDeep = Theme::brandAccentDeep(appearance);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // `QRect::right()` is the last pixel inside, hence the -1. In a sidebar 200 wide, a rectangle
    // 50 wide at x 10 has right 59 and moves to 140, leaving the same 10 pixels at the other edge.
    auto mirrored = [&](QRect r) { return rtl ? QRect(sidebarWidth - r.right() - 1, r.y(), r.width(), r.height()) : r; };

    p.fillRect(rect(), Look::withAlpha(primary, 0.025));

    // Header: name over version, beside the icon.
    const int textX = 16 + 30 + 10;
    const QRect nameRect = mirrored(QRect(textX, 40, sidebarWidth - textX - 16, 17));
    const QRect versionRect = mirrored(QRect(textX, 40 + 17, sidebarWidth - textX - 16, 14));
    const Qt::Alignment start = rtl ? Qt::AlignRight : Qt::AlignLeft;
    p.setFont(Look::font(14, QFont::DemiBold));
    p.setPen(primary);
    p.drawText(nameRect, start | Qt::AlignVCenter, QStringLiteral("Sorvanta"));
    p.setFont(Look::font(11));
    p.setPen(secondary);
    p.drawText(versionRect, start | Qt::AlignVCenter, QCoreApplication::applicationVersion());

    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < panes.size(); ++i) {
        const SettingsPane pane = panes[i];
        const SettingsPage& page = pages.page(pane);
        const bool selected = pane == current;
        const QRect box = mirrored(rowRect(i));
        QColor fill = Qt::transparent;
        // Selection wins over hover, so the current row keeps its accent under the pointer.
        if (selected)
            fill = Look::withAlpha(Theme::brandAccent(appearance), dark ? 0.22 : 0.16);
        else if (hovered == pane)
            fill = Look::withAlpha(primary, 0.06);
        if (fill.alpha() > 0) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(box), 8, 8);
            p.fillPath(shape, fill);
        }
        // Starts from `rowRect(i)` because `box` is already mirrored, and mirroring its x again
        // would undo that. Only y comes from `box`, which mirroring leaves alone.
        const QRect symbolRect = mirrored(QRect(rowRect(i).x() + 10, box.y(), 20, rowHeight));
        const QPixmap symbol = Symbols::pixmap(page.symbol(), 15, selected ? accentDeep : secondary, dpr);
        if (!symbol.isNull()) {
            // The pixmap is made for the screen's pixel ratio, so its size is taken back to
            // logical pixels. `center()` rounds down, hence the +1: in a 20 wide box at 0 the
            // centre is 9, and a 16 wide symbol starts at 2, with 2 pixels free on each side.
            const QSize side = symbol.deviceIndependentSize().toSize();
            p.drawPixmap(QRect(QPoint(symbolRect.center().x() - side.width() / 2 + 1,
                                      symbolRect.center().y() - side.height() / 2 + 1),
                               side),
                         symbol);
        }
        const int titleX = rowRect(i).x() + 10 + 20 + 10;
        const QRect titleRect = mirrored(QRect(titleX, box.y(), rowRect(i).right() - 10 - titleX, rowHeight));
        // The weight measured here must match the font set next, or a title that was found to fit
        // could overflow.
        const SidebarTitle fitted = SidebarTitle::fit(page.title(), titleRect.width(), selected);
        p.setFont(Look::font(fitted.pixels, selected ? QFont::DemiBold : QFont::Normal));
        p.setPen(selected ? accentDeep : primary);
        p.drawText(titleRect, start | Qt::AlignVCenter, fitted.lines.join(u'\n'));
    }
}

// Undoes `mirrored` for a single pixel: in a sidebar 200 wide, x 140 becomes 59 and 189 becomes
// 10.
QPoint SettingsSidebar::unmirrored(const QPoint& point) const {
    return layoutDirection() == Qt::RightToLeft ? QPoint(sidebarWidth - 1 - point.x(), point.y()) : point;
}

void SettingsSidebar::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = unmirrored(event->position().toPoint());
    const std::optional<SettingsPane> now = paneAt(point);
    // Repaints only when the pointer enters another row or leaves the rows, not on each move.
    if (now != hovered) {
        hovered = now;
        update();
    }
}

void SettingsSidebar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = unmirrored(event->position().toPoint());
    // `current` is left alone here, so the owner decides whether the selection changes. Releasing
    // on the selected row does nothing.
    if (const std::optional<SettingsPane> pane = paneAt(point); pane && *pane != current && onSelect)
        onSelect(*pane);
}

void SettingsSidebar::leaveEvent(QEvent*) {
    if (hovered) {
        hovered.reset();
        update();
    }
}

void SettingsSidebar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) {
        // Rows are mirrored at each paint, but the icon is a child widget and has to be moved.
        // With a sidebar 200 wide and an icon 36 wide, x is 151 right-to-left, which leaves 16
        // pixels beyond the middle 30.
        const int margin = (icon->width() - 30) / 2;
        const int x = layoutDirection() == Qt::RightToLeft ? sidebarWidth - 16 - 30 - margin : 16 - margin;
        icon->move(x, 40 - margin);
    }
    QWidget::changeEvent(event);
}
