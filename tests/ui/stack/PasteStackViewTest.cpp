/*
 * Tests the paste stack from its rows to its pixels. The first test asks the content functions
 * directly what a queue shows; the fixture then puts a real stack behind a view, reads the
 * rectangles of its current layout and clicks in them, and checks what the stack did. The last
 * test renders the panel into an image. A layout is valid for the queue it was read from, so it is
 * read again after each change.
 */
#include "../UiTestSupport.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/PasteStack.h"
#include "ui/stack/PasteStackContent.h"
#include "ui/stack/PasteStackPanel.h"
#include "ui/stack/PasteStackView.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

ClipItem clip(qint64 id, ClipKind kind, const QString& text, std::optional<QString> title = std::nullopt) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.title = std::move(title);
    return c;
}

// Ids run from 1 in stored order, so a list of ids shows at once how a queue was turned, cut or
// moved.
QList<ClipItem> texts(int count) {
    QList<ClipItem> out;
    for (int i = 1; i <= count; ++i)
        out << clip(i, ClipKind::text, QStringLiteral("clip %1").arg(i));
    return out;
}

QList<qint64> ids(const QList<ClipItem>& clips) {
    QList<qint64> out;
    for (const ClipItem& c : clips)
        out << c.id;
    return out;
}

} // namespace

TEST(PasteStackContent, RowsTitlesAndBadges) {
    PasteStackQueue queue(texts(10));
    PasteStackContent::Rows rows = PasteStackContent::rows(queue);
    // Six rows are shown at most and the rest is counted: 10 - 6 = 4. Exactly six leave nothing
    // over, as checked below.
    EXPECT_EQ(ids(rows.shown), (QList<qint64>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rows.more, 4);
    queue.reversed = true;
    rows = PasteStackContent::rows(queue);
    EXPECT_EQ(rows.shown.first().id, 10) << "reversed: the last stored clip is first";
    EXPECT_EQ(PasteStackContent::rows(PasteStackQueue(texts(6))).more, 0);

    struct TitleCase {
        const char* name;
        ClipItem clip;
        QString title;
    };
    // Line breaks count as blanks, and what is left after trimming decides: with nothing left, the
    // name of the kind stands in. A title of its own goes before the text.
    const std::vector<TitleCase> titles = {
        {"two lines become one", clip(1, ClipKind::text, "first\nsecond"), "first second"},
        {"blanks around are trimmed", clip(1, ClipKind::text, " \t padded \t"), "padded"},
        {"line feeds and spaces only", clip(1, ClipKind::text, "\n \n\t"), "Text"},
        {"a title wins", clip(1, ClipKind::text, "body", "Named"), "Named"},
        {"an image", clip(1, ClipKind::image, ""), "Image"},
    };
    for (const TitleCase& c : titles)
        EXPECT_EQ(PasteStackContent::rowTitle(c.clip), c.title) << c.name;

    using B = PasteStackContent::Badge;
    struct BadgeCase {
        const char* name;
        ClipItem clip;
        bool thumbnail;
        bool icon;
        B badge;
    };
    // The order of choice: an image's picture, then a colour swatch, then the app's icon, then the
    // symbol of the kind. The swatch wins even with an icon at hand, but for plain text alone;
    // rich text with the same characters gets none.
    const std::vector<BadgeCase> badges = {
        {"image with its picture", clip(1, ClipKind::image, ""), true, true, B::thumbnail},
        {"image without a picture yet", clip(1, ClipKind::image, ""), false, true, B::appIcon},
        {"pure red", clip(1, ClipKind::text, "#FF0000"), false, true, B::swatch},
        {"text that is no colour", clip(1, ClipKind::text, "red alert"), false, true, B::appIcon},
        {"a link, no icon", clip(1, ClipKind::link, "https://example.com"), false, false, B::symbol},
        {"rich text that reads as a colour", clip(1, ClipKind::richText, "#FF0000"), false, false, B::symbol},
    };
    for (const BadgeCase& c : badges)
        EXPECT_EQ(PasteStackContent::badge(c.clip, c.thumbnail, c.icon), c.badge) << c.name;
    EXPECT_EQ(PasteStackContent::kindSymbol(ClipKind::file), QStringLiteral("doc"));
}

class PasteStackViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiTestApplication();
        PasteStack::Services services;
        services.defaults = &defaults;
        stack = std::make_unique<PasteStack>(services);
        view = std::make_unique<PasteStackView>(*stack);
        // The view is not shown, so nothing else would give it a size; the layout and the clicks
        // both work in these coordinates.
        view->resize(320, 520);
    }
    // Takes a rectangle from the current layout, so the tests hold no pixel positions of their
    // own.
    void click(const QRectF& r) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, r.center().toPoint()); }

    // Members are destroyed from the last to the first: the view goes before the stack it refers
    // to, and the stack before the defaults.
    UserDefaults defaults;
    std::unique_ptr<PasteStack> stack;
    std::unique_ptr<PasteStackView> view;
};

TEST_F(PasteStackViewTest, LayoutFollowsTheQueue) {
    stack->loadForSnapshot(texts(10));
    PasteStackLayout l = view->currentLayout();
    ASSERT_EQ(l.rows.size(), 6);
    // The first row alone is marked as next and carries the label.
    EXPECT_TRUE(l.rows[0].isNext);
    EXPECT_FALSE(l.rows[1].isNext);
    EXPECT_FALSE(l.rows[0].nextLabel.isEmpty());
    EXPECT_TRUE(l.rows[1].nextLabel.isEmpty());
    EXPECT_EQ(l.moreCount, 4);
    EXPECT_TRUE(l.emptyText.isEmpty());
    EXPECT_TRUE(l.prompt.isEmpty());
    // Kept to compare with the empty card, which has to be lower than one with six rows and a
    // count.
    const double full = l.height;

    stack->loadForSnapshot({});
    l = view->currentLayout();
    EXPECT_TRUE(l.rows.isEmpty());
    EXPECT_FALSE(l.emptyText.isEmpty());
    EXPECT_LT(l.height, full);
    // Rows never overlap the commands, and the card holds everything.
    stack->loadForSnapshot(texts(3));
    l = view->currentLayout();
    EXPECT_LT(l.rows.last().frame.bottom(), l.reverse.top());
    EXPECT_LE(l.end.bottom(), l.card.bottom());
    EXPECT_EQ(l.moreCount, 0);

    // A stack that cannot follow pastes shows the prompt above the rows.
    stack->end(false, false);
    // begin starts a real stack, whereas loadForSnapshot above only fills one. The fixture's
    // services hold nothing but the defaults, so pastes cannot be followed.
    stack->begin(texts(2));
    l = view->currentLayout();
    ASSERT_FALSE(stack->canFollowPastes());
    EXPECT_FALSE(l.prompt.isEmpty());
    EXPECT_LT(l.prompt.bottom(), l.rows.first().frame.top());
}

TEST_F(PasteStackViewTest, ClicksReachTheStack) {
    stack->loadForSnapshot(texts(3));
    click(view->currentLayout().plainText);
    EXPECT_TRUE(stack->plainTextMode());
    // The mode is written to the defaults as well, so it is not just a state of this stack.
    EXPECT_EQ(defaults.boolValue(Settings::Keys::pasteStackPlainText), std::optional<bool>(true));

    click(view->currentLayout().reverse);
    EXPECT_TRUE(stack->queue().reversed);
    EXPECT_EQ(view->currentLayout().rows.first().clip.id, 3);

    // Reversed, the rows read 3, 2, 1; the second one is clip 2, and removing it leaves 3, 1.
    click(view->currentLayout().rows[1].remove);
    EXPECT_EQ(ids(stack->queue().upcoming()), (QList<qint64>{3, 1}));

    // Dragging the first row onto the second.
    const PasteStackLayout l = view->currentLayout();
    const QPoint from = l.rows[0].title.center().toPoint();
    const QPoint to = l.rows[1].title.center().toPoint();
    // The move is built by hand to say that the left button is held: no button changed, the left
    // one is down. Without it the view could not tell a drag from a pointer passing over.
    const auto moveTo = [this](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(view.get(), &move);
    };
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    // A short move comes before the jump to the other row, so the drag has a start of its own, as
    // one by hand would.
    moveTo(from + QPoint(0, 6));
    moveTo(to);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
    EXPECT_EQ(ids(stack->queue().upcoming()), (QList<qint64>{1, 3}));

    click(view->currentLayout().end);
    EXPECT_FALSE(stack->isActive());
}

TEST_F(PasteStackViewTest, EmptyQueueDisablesSkipAndPasteAll) {
    stack->loadForSnapshot({});
    click(view->currentLayout().skip);
    EXPECT_TRUE(stack->isActive()) << "skip on an empty stack does nothing";
    // Images are items of the stack but have no text, so a queue that is not empty can still leave
    // Paste All with nothing.
    stack->loadForSnapshot({clip(1, ClipKind::image, "")});
    EXPECT_FALSE(stack->hasTextItems()) << "images only: nothing for Paste All";
}

// Without a compositor the window is cut to its card: every pixel the mask keeps is painted opaque, corners
// included, so none shows the black behind an unpainted window.
TEST_F(PasteStackViewTest, WithoutACompositorTheMaskedWindowIsOpaqueToItsCorners) {
    // The function that returns false tells the panel there is no compositor, whatever the desktop
    // running the test has.
    PasteStackPanel panel(*stack, defaults, nullptr, [] { return false; });
    stack->loadForSnapshot(texts(3));
    panel.show();
    QCoreApplication::processEvents(); // the fit's second pass, once the window has its size
    PasteStackView* window = panel.view();
    ASSERT_NE(window, nullptr);
    const QRegion mask = window->mask();
    // An empty region means that no mask was set, and the checks below would then say nothing
    // about the cut.
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_EQ(mask.boundingRect(), window->currentLayout().card.toAlignedRect());
    EXPECT_EQ(mask.rectCount(), 1) << "square: one rectangle";

    QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
    // Starts out transparent, so a pixel the window does not paint keeps alpha 0 and is caught.
    picture.fill(Qt::transparent);
    // The region's top left lands on the target offset: the picture keeps the window's coordinates.
    window->render(&picture, mask.boundingRect().topLeft(), mask, QWidget::DrawChildren);
    const QRect kept = mask.boundingRect();
    // QRect's corner points lie inside the rectangle, so each is a pixel the mask keeps; a rounded
    // card would leave these four unpainted first.
    for (const QPoint corner : {kept.topLeft(), kept.topRight(), kept.bottomLeft(), kept.bottomRight()})
        EXPECT_EQ(qAlpha(picture.pixel(corner)), 255) << corner.x() << "," << corner.y();
    panel.orderOut();
}
