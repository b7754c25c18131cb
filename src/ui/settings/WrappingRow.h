#pragma once

#include <QLayout>
#include <QList>

// Lays its items left to right at their preferred sizes and starts a new line when the next one would
// pass the right edge, so a row of buttons whose texts grow in another language wraps instead of being
// cut off. Its height follows its width.
class WrappingRow : public QLayout {
public:
    explicit WrappingRow(int spacing, QWidget* parent = nullptr);
    ~WrappingRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items.size()); }
    QLayoutItem* itemAt(int index) const override { return items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The height the items take in `rect`'s width; places them too when `place`.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items;
    int gap;
};
