// The row that wraps the General pane's data buttons: items keep their preferred sizes, a line breaks only
// when the next item would pass the right edge, and the height asked for follows the width.
#include "../UiTestSupport.h"
#include "ui/settings/WrappingRow.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

class Fixed : public QWidget {
public:
    explicit Fixed(QSize size, QWidget* parent) : QWidget(parent), size(size) {}
    QSize sizeHint() const override { return size; }
    QSize minimumSizeHint() const override { return size; }

private:
    QSize size;
};

} // namespace

TEST(WrappingRow, BreaksALineOnlyWhereTheNextItemWouldNotFit) {
    uiTestApplication();
    struct Case {
        int width;
        QList<QPoint> places; // of the three items: 100, 60 and 120 wide, 20 high, 8 apart
        int height;
    };
    const Case cases[] = {
        {300, {{0, 0}, {108, 0}, {176, 0}}, 20},  // 296: all on one line
        {296, {{0, 0}, {108, 0}, {176, 0}}, 20},  // exactly fits
        {295, {{0, 0}, {108, 0}, {0, 28}}, 48},   // the last one goes down
        {150, {{0, 0}, {0, 28}, {0, 56}}, 76},    // one per line
        {80, {{0, 0}, {0, 28}, {0, 56}}, 76},     // narrower than an item: still one per line, never lost
    };
    for (const Case& c : cases) {
        QWidget host;
        auto* row = new WrappingRow(8, &host);
        QList<QWidget*> items;
        for (int width : {100, 60, 120}) {
            items << new Fixed(QSize(width, 20), &host);
            row->addWidget(items.last());
        }
        row->setGeometry(QRect(0, 0, c.width, row->heightForWidth(c.width)));
        EXPECT_EQ(row->heightForWidth(c.width), c.height) << c.width;
        for (int i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->pos(), c.places[i]) << "width " << c.width << ", item " << i;
    }
}

TEST(WrappingRow, StartsFromTheRightInARightToLeftWindow) {
    uiTestApplication();
    QWidget host;
    host.setLayoutDirection(Qt::RightToLeft);
    auto* row = new WrappingRow(8, &host);
    auto* first = new Fixed(QSize(100, 20), &host);
    auto* second = new Fixed(QSize(60, 20), &host);
    row->addWidget(first);
    row->addWidget(second);
    row->setGeometry(QRect(0, 0, 300, 20));
    EXPECT_EQ(first->geometry(), QRect(200, 0, 100, 20));
    EXPECT_EQ(second->geometry(), QRect(132, 0, 60, 20));
}
