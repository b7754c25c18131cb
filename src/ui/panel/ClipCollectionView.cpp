#include "ui/panel/ClipCollectionView.h"

#include "ui/panel/PlainCard.h"
#include "ui/shared/Look.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

ClipCollectionView::ClipCollectionView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The key catcher holds the keyboard; the cards only take clicks.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller = new QVariantAnimation(this);
    connect(scroller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        QScrollBar* bar = geometry.kind == CollectionLayout::Kind::strip ? horizontalScrollBar() : verticalScrollBar();
        bar->setValue(static_cast<int>(std::lround(v.toDouble())));
    });
}

void ClipCollectionView::setLayoutKind(CollectionLayout::Kind kind, CardDensity density) {
    if (geometry.kind == kind && geometry.density == density)
        return;
    geometry.kind = kind;
    geometry.density = density;
    // The grid shows its scroll bar; the list and the strip hide theirs.
    setVerticalScrollBarPolicy(kind == CollectionLayout::Kind::grid ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    relayout();
}

void ClipCollectionView::setRightToLeft(bool rightToLeft) {
    if (geometry.rightToLeft == rightToLeft)
        return;
    geometry.rightToLeft = rightToLeft;
    relayout();
}

void ClipCollectionView::setClips(const QList<ClipItem>& clips) {
    items = clips;
    relayout();
}

void ClipCollectionView::setSelection(const QSet<qint64>& ids) {
    if (selected == ids)
        return;
    selected = ids;
    viewport()->update();
}

void ClipCollectionView::relayout() {
    geometry.count = static_cast<int>(items.size());
    geometry.viewportWidth = viewport()->width();
    geometry.viewportHeight = viewport()->height();
    const QSizeF content = geometry.contentSize();
    const bool strip = geometry.kind == CollectionLayout::Kind::strip;
    horizontalScrollBar()->setRange(0, strip ? std::max(0, int(std::ceil(content.width())) - viewport()->width()) : 0);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setRange(0, strip ? 0 : std::max(0, int(std::ceil(content.height())) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    if (geometry.kind == CollectionLayout::Kind::grid) {
        const int columns = geometry.columns();
        if (columns != reportedColumns) {
            reportedColumns = columns;
            Q_EMIT columnsChanged(columns);
        }
    }
    viewport()->update();
}

QPointF ClipCollectionView::contentOffset() const {
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

void ClipCollectionView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QPointF offset = contentOffset();
    const QRectF visible = QRectF(event->rect()).translated(offset);
    const auto [first, last] = geometry.visibleRange(visible);
    const Appearance appearance = Look::appearanceOf(this);
    painted = 0;
    for (int i = first; i <= last; ++i) {
        const QRectF r = geometry.cardRect(i);
        if (!r.intersects(visible))
            continue;
        const ClipItem& clip = items.at(i);
        PlainCard::Style style;
        style.appearance = appearance;
        style.selected = selected.contains(clip.id);
        style.quickPasteDigit = i < 9 ? i + 1 : 0;
        PlainCard::paint(p, r.translated(-offset), clip, style);
        ++painted;
    }
}

void ClipCollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ClipCollectionView::scrollContentsBy(int, int) {
    viewport()->update();
}

int ClipCollectionView::indexAtView(const QPoint& point) const {
    return geometry.indexAt(QPointF(point) + contentOffset());
}

void ClipCollectionView::mousePressEvent(QMouseEvent* event) {
    const int index = indexAtView(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        Q_EMIT clicked(index, event->modifiers());
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ClipCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = indexAtView(event->position().toPoint());
    if (index >= 0 && event->button() == Qt::LeftButton) {
        Q_EMIT doubleClicked(index);
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ClipCollectionView::wheelEvent(QWheelEvent* event) {
    if (geometry.kind == CollectionLayout::Kind::strip) {
        // A plain wheel scrolls the strip sideways.
        const QPoint delta = event->angleDelta();
        const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - (geometry.rightToLeft ? -step : step));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

std::optional<QRectF> ClipCollectionView::rectOfClip(qint64 id) const {
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).id == id)
            return geometry.cardRect(i).translated(-contentOffset()).translated(viewport()->pos());
    }
    return std::nullopt;
}

void ClipCollectionView::scrollToClip(qint64 id, bool animated) {
    int index = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).id == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const QRectF r = geometry.cardRect(index);
    const bool strip = geometry.kind == CollectionLayout::Kind::strip;
    QScrollBar* bar = strip ? horizontalScrollBar() : verticalScrollBar();
    const double centre = strip ? r.center().x() - viewport()->width() / 2.0 : r.center().y() - viewport()->height() / 2.0;
    const int target = std::clamp(static_cast<int>(std::lround(centre)), bar->minimum(), bar->maximum());
    scroller->stop();
    if (!animated || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    scroller->setDuration(strip ? 200 : 180);
    scroller->setEasingCurve(QEasingCurve::OutCubic);
    scroller->setStartValue(double(bar->value()));
    scroller->setEndValue(double(target));
    scroller->start();
}
