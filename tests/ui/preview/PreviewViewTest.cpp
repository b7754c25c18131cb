#include "../panel/PanelTestSupport.h"

#include "core/NotificationCenter.h"
#include "platform/FloatingWindows.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewView.h"
#include "ui/preview/PreviewWindow.h"
#include "ui/shared/LongLines.h"
#include "support/ImageFixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace {

ClipItem textClip(qint64 id, const QString& text) {
    ClipItem c;
    c.id = id;
    c.text = text;
    c.fingerprint = QStringLiteral("preview-test-%1-%2").arg(id).arg(text.size());
    c.uuid = QStringLiteral("u%1").arg(id);
    return c;
}

ClipItem imageClip(qint64 id) {
    ClipItem c = textClip(id, QStringLiteral("Image"));
    c.kind = ClipKind::image;
    c.blobPath = QStringLiteral("image-%1.png").arg(id);
    return c;
}

QImage filled(QColor color) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QRgb shownColour(const PreviewView& view) {
    const auto* body = dynamic_cast<const ImageBody*>(view.body());
    return body && !body->image().isNull() ? body->image().pixel(0, 0) : 0;
}

} // namespace

TEST(PreviewView, ALoadThatEndsAfterTheClipChangedIsNotShown) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    QSemaphore releaseA;
    PreviewView::Loaders loaders;
    loaders.image = [&](const ClipItem& clip, int) {
        if (clip.id == 1) {
            releaseA.acquire();
            return filled(Qt::red);
        }
        return filled(Qt::blue);
    };
    PreviewView view(*fixture.model, centre, loaders);
    view.resize(560, 420);

    view.setClip(imageClip(1));
    view.setClip(imageClip(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownColour(view) == QColor(Qt::blue).rgb(); }, 5000));
    // A's image arrives late, for a clip no longer shown.
    releaseA.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pendingLoads() == 0; }, 5000));
    EXPECT_EQ(shownColour(view), QColor(Qt::blue).rgb());

    // Back on A, its own load shows it again.
    releaseA.release();
    view.setClip(imageClip(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownColour(view) == QColor(Qt::red).rgb(); }, 5000));
}

TEST(PreviewView, TextsAbove64000BytesGoToTheLargeTextView) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    view.resize(540, 380);

    view.setClip(textClip(10, QString(64000, u'a')));
    EXPECT_NE(dynamic_cast<TextBody*>(view.body()), nullptr);
    view.setClip(textClip(11, QString(64001, u'a')));
    auto* large = dynamic_cast<LargeTextBody*>(view.body());
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(QFontInfo(large->font()).fixedPitch());
    EXPECT_EQ(view.pendingLoads(), 0) << "a large text loads nothing";

    const QString json = u'[' + QString(64000, u'1') + u']';
    view.setClip(textClip(12, json));
    large = dynamic_cast<LargeTextBody*>(view.body());
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(LongLines::text(*large->document()), json);
    EXPECT_TRUE(QFontInfo(large->font()).fixedPitch());

    // The same clip again keeps the text view's selection.
    QTextCursor cursor = large->textCursor();
    cursor.setPosition(10);
    cursor.setPosition(20, QTextCursor::KeepAnchor);
    large->setTextCursor(cursor);
    view.setClip(textClip(12, json));
    EXPECT_EQ(large->textCursor().selectedText().size(), 10);
}

// A line of millions of characters (minified JSON, base64) is cut into blocks Qt lays out one at a time; the
// cuts are no part of the text, and a copy leaves them out.
TEST(PreviewView, ALineTooLongToLayOutIsShownCutAndCopiedWhole) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    view.resize(540, 380);
    const QString line = u'{' + QStringLiteral("\"key\":\"value\",").repeated(3'900'000 / 14) + u'}';
    view.setClip(textClip(13, line));
    auto* large = dynamic_cast<LargeTextBody*>(view.body());
    ASSERT_NE(large, nullptr);
    EXPECT_GT(large->document()->blockCount(), line.size() / LongLines::blockLength);
    EXPECT_TRUE(LongLines::text(*large->document()) == line);
    large->selectAll();
    large->copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == line);
    QGuiApplication::clipboard()->clear();
}

// A short text shows no scroll bar; one longer than the window gets one.
TEST(PreviewView, TheTextsScrollBarShowsOnlyWhenTheTextIsLonger) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    view.resize(540, 380);
    view.show();
    const auto barShown = [&] {
        QApplication::processEvents();
        auto* text = dynamic_cast<TextBody*>(view.body());
        return text && text->verticalScrollBar()->isVisible();
    };
    view.setClip(textClip(20, QStringLiteral("https://example.invalid/page")));
    EXPECT_FALSE(barShown());
    view.setClip(textClip(21, QStringLiteral("line\n").repeated(200)));
    EXPECT_TRUE(QTest::qWaitFor(barShown, 5000));
}

TEST(PreviewView, ShortCodeIsColouredAtOnceLongerCodeOnTheThreadPool) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    view.resize(540, 380);
    // A JSON object padded to an exact number of UTF-8 bytes.
    auto json = [](int bytes) {
        const QString head = QStringLiteral("{\"key\": \"");
        const QString tail = QStringLiteral("\"}");
        return head + QString(bytes - head.size() - tail.size(), u'v') + tail;
    };

    view.setClip(textClip(20, json(2400)));
    auto* body = dynamic_cast<TextBody*>(view.body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(view.pendingLoads(), 0);
    EXPECT_TRUE(body->showsStyledText());

    view.setClip(textClip(21, json(2401)));
    EXPECT_EQ(view.pendingLoads(), 1);
    EXPECT_FALSE(body->showsStyledText()) << "plain monospaced text until the colours arrive";
    EXPECT_TRUE(QTest::qWaitFor([&] { return body->showsStyledText(); }, 5000));
}

namespace {

// The model with three text clips, the first focused, and a preview controller beside it.
struct ControllerFixture {
    ControllerFixture() {
        fixture.model->setClips(PanelModelFixture::textClips(3));
        fixture.model->select(fixture.model->clips().first(), false, false);
        centre.observe(Notifications::panelFocusRequested, &receiver, [this](const QVariant&) { ++focusRequests; });
    }
    PreviewWindow* window() { return controller.window(); }
    std::optional<qint64> shownID() {
        return window() && window()->view()->clip() ? std::optional(window()->view()->clip()->id) : std::nullopt;
    }

    PanelModelFixture fixture{[this](AppModel::Services& s) {
        s.previewAnchor = &anchor;
        s.preview = &controller;
    }};
    PreviewAnchor anchor;
    NotificationCenter centre;
    PreviewController controller{*fixture.model, centre, {}};
    QObject receiver;
    int focusRequests = 0;
};

} // namespace

TEST(PreviewController, SpaceOpensArrowsFollowEscapeClosesEvenOverAFocusedChild) {
    ControllerFixture f;
    AppModel& model = *f.fixture.model;
    f.controller.showFocused();
    ASSERT_TRUE(f.controller.isOpen());
    EXPECT_EQ(model.previewingClipID(), 3);
    EXPECT_EQ(f.shownID(), 3);

    // The arrows move the panel's selection; the preview follows it.
    QTest::keyClick(f.window(), Qt::Key_Right);
    EXPECT_EQ(model.lastSelectedID(), 2);
    EXPECT_EQ(model.previewingClipID(), 2);
    EXPECT_EQ(f.shownID(), 2);

    // A child with the focus keeps a bare arrow (it scrolls), but Escape still closes.
    QWidget* text = f.window()->view()->body();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Down);
    EXPECT_EQ(model.lastSelectedID(), 2);
    EXPECT_TRUE(f.controller.isOpen());
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_EQ(model.previewingClipID(), std::nullopt);
    EXPECT_EQ(f.focusRequests, 1) << "the panel takes the keyboard back";

    // Space on the window itself closes too; Shift+Ctrl+O is not the preview's.
    f.controller.showFocused();
    QTest::keyClick(f.window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.controller.isOpen());
    QTest::keyClick(f.window(), Qt::Key_Space);
    EXPECT_FALSE(f.controller.isOpen());
}

// A text taller than the preview opens at its start: as the window first shows it, after the colours of code
// arrive, for the next card, and when the preview opens again after it was scrolled.
TEST(PreviewController, ALongTextOpensAtItsStartEveryTime) {
    ControllerFixture f;
    QList<ClipItem> clips = f.fixture.model->clips();
    // A code clip of some 2,900 characters (coloured on the thread pool) and a long plain text.
    QString code;
    for (int i = 0; code.size() < 2872; ++i)
        code += QStringLiteral("    const int value%1 = compute(%1, \"text\");\n").arg(i);
    code = QStringLiteral("int main() {\n") + code + QStringLiteral("}\n");
    clips[0].text = code;
    clips[0].fingerprint = QStringLiteral("long-code");
    clips[1].text = QStringLiteral("A line of plain prose that wraps.\n").repeated(120);
    clips[1].fingerprint = QStringLiteral("long-prose");
    f.fixture.model->setClips(clips);
    f.fixture.model->select(f.fixture.model->clips().first(), false, false);

    // The text's scroll bar once everything pending is in and laid out.
    auto settledBar = [&]() -> QScrollBar* {
        auto* text = dynamic_cast<TextBody*>(f.window()->view()->body());
        if (!text)
            return nullptr;
        if (!QTest::qWaitFor([&] { return f.window()->view()->pendingLoads() == 0; }, 5000))
            return nullptr;
        QApplication::processEvents();
        QTest::qWait(50);
        return text->verticalScrollBar();
    };

    f.controller.showFocused();
    ASSERT_TRUE(f.controller.isOpen());
    ASSERT_EQ(f.shownID(), 3);
    QScrollBar* bar = settledBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(dynamic_cast<TextBody*>(f.window()->view()->body())->showsStyledText());
    ASSERT_GT(bar->maximum(), 0) << "the text is taller than the preview";
    EXPECT_EQ(bar->value(), 0) << "the coloured code at its start";
    // The window resized, as a window manager does or as the preview moves between cards of other kinds.
    f.window()->resize(f.window()->width() - 40, f.window()->height());
    bar = settledBar();
    EXPECT_EQ(bar->value(), 0) << "laid out again at another width, still at its start";

    QTest::keyClick(f.window(), Qt::Key_Right);
    ASSERT_EQ(f.shownID(), 2);
    bar = settledBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0) << "the next card's text at its start";

    bar->setValue(bar->maximum());
    QTest::keyClick(f.window(), Qt::Key_Escape);
    ASSERT_FALSE(f.controller.isOpen());
    f.controller.showFocused();
    ASSERT_EQ(f.shownID(), 2);
    bar = settledBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0) << "opened again, at its start again";
}

namespace {

// A desktop with a compositor: the preview fades in.
class CompositingDesktop : public FloatingWindows {
public:
    bool isCompositing() override { return true; }
    void makeFloating(quint64) override {}
    void activate(quint64) override {}
    quint64 activeWindow() override { return 0; }
};

// Text, image, text: every move changes the preview's size, so the window slides to each card, as the
// program's own notifications have it (the card's place is announced on the default centre).
struct MovingFixture {
    explicit MovingFixture(bool compositing) : compositing(compositing) {
        QList<ClipItem> clips = PanelModelFixture::textClips(3);
        clips[1].kind = ClipKind::image;
        clips[1].blobPath = QStringLiteral("missing.png");
        fixture.model->setClips(clips);
        fixture.model->select(fixture.model->clips().first(), false, false);
        anchor.resolver = [this] { return cardRect(fixture.model->lastSelectedID().value_or(0)); };
    }
    // Card N sits with its middle at 200 + 100·N, where every preview fits on the 800-point screen.
    static QRectF cardRect(qint64 id) { return QRectF(150 + 100 * double(id), 50, 100, 50); }
    bool settled() { return controller.findChildren<QVariantAnimation*>().isEmpty(); }
    PreviewController::Surroundings surroundings() {
        PreviewController::Surroundings around;
        around.floating = compositing ? &desktop : nullptr;
        return around;
    }

    bool compositing;
    CompositingDesktop desktop;
    PreviewAnchor anchor;
    PanelModelFixture fixture{[this](AppModel::Services& s) {
        s.previewAnchor = &anchor;
        s.preview = &controller;
    }};
    PreviewController controller{*fixture.model, NotificationCenter::defaultCenter(), surroundings()};
};

} // namespace

TEST(PreviewController, ArrowsWhileAndAfterTheWindowMovesOrFadesLandItOnTheCardFullyShown) {
    enum Step { right, left, settle };
    struct Case {
        const char* name;
        bool compositing;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a move after the last one ended, then more", false,
         {right, settle, right, settle, left, settle, left, settle}},
        {"a move while one runs, then more", false, {right, right, settle, left, left, settle, right, settle}},
        {"a move while it fades in, then more", true, {right, settle, right, settle, left, left, settle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovingFixture f(c.compositing);
        AppModel& model = *f.fixture.model;
        f.controller.showFocused();
        ASSERT_TRUE(f.controller.isOpen());
        PreviewWindow* window = f.controller.window();
        ASSERT_EQ(window->isTranslucent(), c.compositing);
        int moves = 0;
        for (Step step : c.steps) {
            if (step != settle) {
                QTest::keyClick(window, step == right ? Qt::Key_Right : Qt::Key_Left);
                ++moves;
                continue;
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(); }, 5000)) << "after move " << moves;
            ASSERT_TRUE(f.controller.isOpen());
            const qint64 id = model.lastSelectedID().value_or(0);
            EXPECT_EQ(model.previewingClipID(), id);
            EXPECT_EQ(window->view()->clip()->id, id);
            EXPECT_NEAR(window->geometry().center().x(), MovingFixture::cardRect(id).center().x(), 1.0)
                << "after move " << moves;
            EXPECT_EQ(window->windowOpacity(), 1.0) << "after move " << moves;
        }
        f.controller.close();
        EXPECT_FALSE(f.controller.isOpen());
    }
}

TEST(PreviewView, ImagesAreDecodedAtTheSizeShownAndOnlyFromTheBlobsFolder) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    view.resize(560, 420);
    const QString blobs = fixture.store.blobsPath();
    auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    writeFile(blobs + QStringLiteral("/big.png"), ImageFixtures::png(3000, 2000));
    writeFile(blobs + QStringLiteral("/../outside.png"), ImageFixtures::png(300, 200));
    writeFile(blobs + QStringLiteral("/bomb.png"), ImageFixtures::bombPng(60000, 60000));
    auto shownSize = [&](const QString& blob, qint64 id) {
        ClipItem clip = imageClip(id);
        clip.blobPath = blob;
        view.setClip(clip);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.pendingLoads() == 0; }, 10'000));
        const auto* body = dynamic_cast<const ImageBody*>(view.body());
        if (!body)
            return QSize(-2, -2);
        return body->image().isNull() ? QSize() : body->image().size(); // nothing decoded: the placeholder
    };
    // The full image would take 24 MB; the preview holds what its 560 points show.
    const int side = ImageBody::pixelsFor(QSize(560, 420), view.devicePixelRatioF());
    EXPECT_EQ(shownSize(QStringLiteral("big.png"), 30), QSize(side, side * 2 / 3));
    EXPECT_EQ(shownSize(QStringLiteral("../outside.png"), 31), QSize()) << "a name leading out of the folder";
    EXPECT_EQ(shownSize(QStringLiteral("bomb.png"), 32), QSize()) << "a bomb stays the placeholder";
}
