#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "ui/panel/CollectionLayout.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QSet>
#include <optional>

class QVariantAnimation;

// The panel's cards as a horizontal strip, a vertical list or a grid. One scroll area paints the
// cards in view from the clip list; no widget exists per clip.
class ClipCollectionView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ClipCollectionView(QWidget* parent = nullptr);

    void setLayoutKind(CollectionLayout::Kind kind, CardDensity density);
    void setRightToLeft(bool rightToLeft);
    // Implicitly shared: handing over the model's list copies nothing.
    void setClips(const QList<ClipItem>& clips);
    void setSelection(const QSet<qint64>& selected);
    const QList<ClipItem>& clips() const { return items; }
    const CollectionLayout& layoutNow() const { return geometry; }

    // Brings the card into the middle of the view; animated with the ease-out of the layout.
    void scrollToClip(qint64 id, bool animated);
    // The card's rectangle in this widget's coordinates; none when it is not listed.
    std::optional<QRectF> rectOfClip(qint64 id) const;
    // Cards painted by the last paint (for the bench and tests).
    int lastPaintedCount() const { return painted; }

Q_SIGNALS:
    void clicked(int index, Qt::KeyboardModifiers modifiers);
    void doubleClicked(int index);
    // The grid's column count changed with the width.
    void columnsChanged(int columns);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    QPointF contentOffset() const;
    int indexAtView(const QPoint& point) const;

    QList<ClipItem> items;
    QSet<qint64> selected;
    CollectionLayout geometry;
    QVariantAnimation* scroller = nullptr;
    int painted = 0;
    int reportedColumns = 0;
};
