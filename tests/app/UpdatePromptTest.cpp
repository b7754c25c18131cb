// What the person sees of a check asked for in a build that checks for no updates.
#include "app/UpdatePrompt.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace {

QList<QMessageBox*> shownMessages() {
    QList<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Asked again while the message is open, the same one comes forward instead of a pile; closed, it goes, and the
// next ask shows it again.
TEST(UpdatePrompt, ACheckWithoutAFeedSaysSoOnceAtATime) {
    makeTestApplication<QApplication>("app_stack_tests");
    UpdatePrompt prompt;
    prompt.checkUnavailable();
    prompt.checkUnavailable();
    QList<QMessageBox*> boxes = shownMessages();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("This build of Sorvanta does not check for updates."));
    EXPECT_TRUE(boxes[0]->informativeText().contains(QStringLiteral("no update feed")));

    boxes[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shownMessages().isEmpty());
    prompt.checkUnavailable();
    boxes = shownMessages();
    ASSERT_EQ(boxes.size(), 1);
    boxes[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
