/*
 * A layout that breaks its items into lines. One routine, arrange(), walks the items both to
 * measure the height for a width and to place them, so the two results agree as long as the size
 * hints do.
 */
#include "ui/settings/WrappingRow.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

WrappingRow::WrappingRow(int spacing, QWidget* parent) : QLayout(parent), gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrappingRow::~WrappingRow() {
    // takeAt() returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRow::addItem(QLayoutItem* item) {
    items.append(item);
}

QLayoutItem* WrappingRow::takeAt(int index) {
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

QSize WrappingRow::minimumSize() const {
    // As narrow as the widest item: everything else can go on lines of its own.
    QSize size;
    for (const QLayoutItem* item : items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

QSize WrappingRow::sizeHint() const {
    // All on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty())
            continue;
        // The gap goes only between shown items: widths 50, 40 and 30 with a gap of 8 give 136.
        width += item->sizeHint().width() + (shown++ > 0 ? gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void WrappingRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRow::arrange(const QRect& rect, bool place) const {
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items) {
        if (item->isEmpty())
            continue;
        // An item wider than the row is cut to its width, so it fits on a line of its own.
        const QSize size = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
        // QRect::right() is the last column inside, hence the + 1. In a width of 100 with a gap of
        // 8, an item of 50 puts the next at 58: one of 42 still fits, one of 43 wraps. The first
        // on a line never wraps.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + gap;
            lineHeight = 0;
        }
        if (place) // mirrored in a right-to-left window, so the first item is on the right
            item->setGeometry(QStyle::visualRect(direction, rect, QRect(QPoint(x, y), size)));
        x += size.width() + gap;
        lineHeight = std::max(lineHeight, size.height());
    }
    return y + lineHeight - rect.y();
}
