// Paste as Stack from the card menu with the real panel and preview around it: the panel's hide closes the
// preview, which must not reach an animation of its own that already ended (Qt deleted it when it stopped).
// In the program a use of that freed animation crashed only now and then; here it crashes every time.
#include "CardMenuEntries.h"
#include "app/CardWiring.h"

#include "support/TestApplication.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/PasteStack.h"
#include "model/SnapshotWorker.h"
#include "ui/panel/PanelController.h"
#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The program's surroundings as far as a hide goes: the panel closes the preview as it starts to slide out.
struct Surroundings : PanelSurroundings {
    void hidePreview() override {
        if (preview)
            preview->hide();
    }
    PreviewController* preview = nullptr;
};

ClipItem clip(qint64 id, ClipKind kind, const QString& text) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.fingerprint = QStringLiteral("f%1").arg(id);
    c.uuid = QStringLiteral("u%1").arg(id);
    return c;
}

class PasteAsStackTest : public ::testing::Test {
protected:
    PasteAsStackTest() {
        makeTestApplication<QApplication>("app_stack_tests");
        AppModel::Services s;
        s.defaults = &defaults;
        s.clock = &Clock::system();
        s.scheduler = &scheduler;
        s.worker = &SnapshotWorker::pooled();
        s.previewAnchor = &anchor;
        s.snapshotMode = true;
        model = std::make_unique<AppModel>(store, s);
        panel = std::make_unique<PanelController>(*model, defaults, notifications, around);
        preview = std::make_unique<PreviewController>(*model, notifications, PreviewController::Surroundings{});
        model->setPanel(panel.get());
        model->setPreview(preview.get());
        around.preview = preview.get();
        PasteStack::Services stackServices;
        stackServices.database = &store;
        stackServices.defaults = &defaults;
        stackServices.scheduler = &scheduler;
        stack = std::make_unique<PasteStack>(stackServices);
        cards = std::make_unique<CardWiring>(*model, nullptr, nullptr, panel.get(), nullptr);
        cards->setPasteStack(stack.get());
    }
    ~PasteAsStackTest() override {
        around.preview = nullptr;
        model->setPreview(nullptr);
        model->setPanel(nullptr);
    }

    void pasteAsStack(const ClipItem& card) {
        const QList<CardMenu::Entry> entries = CardMenu::entries(*model, card, cards.get(), nullptr);
        const CardMenu::Entry* entry = findEntry(entries, QStringLiteral("Paste as Stack"));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->run);
        entry->run();
    }

    QTemporaryDir home;
    Database store{home.path() + QStringLiteral("/store")};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    TimerScheduler scheduler;
    NotificationCenter notifications;
    PreviewAnchor anchor;
    Surroundings around;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<PanelController> panel;
    std::unique_ptr<PreviewController> preview;
    std::unique_ptr<PasteStack> stack;
    std::unique_ptr<CardWiring> cards;
};

} // namespace

TEST_F(PasteAsStackTest, AfterThePreviewMovedToACardOfAnotherSizeTheHideLeavesItsEndedAnimationAlone) {
    const ClipItem text = clip(3, ClipKind::text, QStringLiteral("alpha"));
    const ClipItem image = clip(2, ClipKind::image, QStringLiteral("Image"));
    const ClipItem other = clip(1, ClipKind::text, QStringLiteral("charlie"));
    model->setClips({text, image, other});
    model->select(text, false, false);
    panel->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->state() == PanelController::State::shown; }, 5000));

    // The preview follows the selection onto the image, whose window is another size: it slides there, and
    // the slide's animation is deleted once it ended.
    preview->showFocused();
    ASSERT_TRUE(preview->isOpen());
    const QSize textSize = preview->window()->size();
    model->moveSelection(1, false);
    ASSERT_EQ(model->previewingClipID(), image.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->window()->size() != textSize; }, 5000))
        << "the preview must change size for the slide to run";
    QTest::qWait(3 * PreviewController::moveMs);

    // Paste as Stack from the card menu: the panel goes first, closing the preview.
    pasteAsStack(image);
    EXPECT_FALSE(preview->isOpen());
    EXPECT_EQ(panel->state(), PanelController::State::hiding);
    ASSERT_TRUE(stack->isActive());
    ASSERT_EQ(stack->queue().size(), 1);
    EXPECT_EQ(stack->queue().items[0].id, image.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->state() == PanelController::State::hidden; }, 5000));
}
