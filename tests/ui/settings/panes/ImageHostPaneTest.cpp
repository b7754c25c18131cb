// The Image Hosting pane over its model: the form shows the stored configuration and what is typed reaches
// the model, the buttons follow what the model allows, a keychain that could not be read greys the form and
// says so above it, removal and clean-up ask first, and leaving the pane ends a clean-up. The model's own
// cases are in tests/model/settings/ImageHostModelTest.cpp.
#include "../../UiTestSupport.h"
#include "model/settings/FakeImageHostSource.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"

#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ImageHostPaneTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    std::unique_ptr<ImageHostPane> pane() { return std::make_unique<ImageHostPane>(ImageHostPane::Parts{&source}); }
    static QLineEdit* field(ImageHostPane& view, const QString& name) { return view.findChild<QLineEdit*>(name); }
    static void type(ImageHostPane& view, const QString& name, const QString& text) {
        QLineEdit* line = field(view, name);
        line->selectAll();
        QTest::keyClicks(line, text);
    }
    static SettingsButton* button(ImageHostPane& view, const QString& name) {
        return view.findChild<SettingsButton*>(name);
    }
    FakeHostSource source;
    DialogAnswers answers;
};

TEST_F(ImageHostPaneTest, TheFormShowsTheStoredConfigurationAndTypingReachesTheModel) {
    const ImageHostConfig config = validConfig();
    ImageHostConfig other = config;
    other.bucket = "archive";
    source.records = {record(1, config.target()), record(3, other.target(), UploadObjectState::cleanupFailed)};
    source.stored.config = config;
    const auto view = pane();
    ImageHostModel& model = view->model();
    ASSERT_TRUE(model.isLoaded()) << "read as the pane is made";
    EXPECT_EQ(field(*view, "bucket")->text(), "shots");
    EXPECT_EQ(field(*view, "pathPrefix")->text(), "sorvanta/");
    EXPECT_EQ(view->findChild<QLabel*>("headerTitle")->text(), "Ready to upload");
    EXPECT_EQ(view->findChild<QLabel*>("summary")->text(), "2 images · 2 KB");
    EXPECT_FALSE(button(*view, "removeConfiguration")->isHidden());

    type(*view, "bucket", "archive");
    EXPECT_EQ(model.config().bucket, "archive");
    EXPECT_EQ(model.currentTargetCount(), 1) << "the counts follow the typed bucket";
    EXPECT_TRUE(view->findChild<SettingsButton*>("delete.3")) << "the record that needs clean-up is listed";
    EXPECT_EQ(source.saves, 0) << "typing stores nothing";
    type(*view, "bucket", "empty");
    EXPECT_FALSE(button(*view, "cleanUp")->isEnabled()) << "nothing to clean up in that bucket";
    type(*view, "bucket", "shots/2026");
    EXPECT_EQ(view->findChild<QLabel*>("headerTitle")->text(), "Use your own storage bucket");
}

TEST_F(ImageHostPaneTest, AKeychainThatCannotBeReadGreysTheFormAndSaysSoAboveIt) {
    source.stored = {false, ImageHostConfig()};
    const auto view = pane();
    EXPECT_FALSE(field(*view, "bucket")->isEnabled());
    // Said above the greyed form too, where one looks first, not only beside Save at the bottom.
    const QWidget* notice = view->findChild<QWidget*>(QStringLiteral("keychainNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisibleTo(view.get()));
    const QWidget* form = field(*view, "endpoint");
    while (form->parentWidget() != view.get())
        form = form->parentWidget();
    EXPECT_LT(view->layout()->indexOf(notice), view->layout()->indexOf(form)) << "above the form";
    view->requestRemove();
    EXPECT_TRUE(answers.asked().isEmpty()) << "nothing to remove is asked about";
}

TEST_F(ImageHostPaneTest, TheButtonsFollowTheModel) {
    source.stored.config = validConfig();
    const auto view = pane();
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("keychainNotice"))->isVisibleTo(view.get()))
        << "a keychain that answers says nothing";
    SettingsButton* test = button(*view, "testConnection");
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_TRUE(view->model().isTesting());
    EXPECT_FALSE(test->isEnabled());
    source.probeAnswer({true, 412, 87, {}});
    EXPECT_TRUE(test->isEnabled());
    EXPECT_EQ(view->findChild<QLabel*>("message")->text(), "Connected · ↑ 412 ms · ↓ 87 ms");
}

TEST_F(ImageHostPaneTest, RemovalAndCleanUpAskFirst) {
    const ImageHostConfig config = validConfig();
    for (int id = 1; id <= 2; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    const auto view = pane();

    answers.next(false);
    QTest::mouseClick(button(*view, "cleanUp"), Qt::LeftButton);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Delete uploaded images?");
    EXPECT_EQ(answers.asked()[0].text, view->model().cleanupQuestion(std::nullopt));
    EXPECT_TRUE(source.inFlight.empty()) << "cancelled";
    answers.next(true);
    QTest::mouseClick(button(*view, "cleanUp"), Qt::LeftButton);
    EXPECT_EQ(source.inFlight.size(), 2u);
    EXPECT_FALSE(button(*view, "cancelCleanup")->isHidden());
    while (!source.inFlight.empty())
        source.finishOne(true);

    answers.next(false);
    view->requestRemove();
    EXPECT_EQ(answers.asked().last().title, "Remove Configuration?");
    EXPECT_EQ(source.stored.config, config) << "cancelled";
    answers.next(true);
    view->requestRemove();
    EXPECT_EQ(source.stored.config, ImageHostConfig());
    EXPECT_EQ(field(*view, "bucket")->text(), "") << "the form shows the removed configuration";
}

TEST_F(ImageHostPaneTest, HidingThePaneCancelsTheCleanUp) {
    const ImageHostConfig config = validConfig();
    for (int id = 1; id <= 4; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    auto view = pane();
    view->show();
    answers.next(true);
    view->requestCleanup(std::nullopt);
    ASSERT_EQ(source.inFlight.size(), 3u);
    view->hide();
    EXPECT_TRUE(source.inFlight.front().cancel->isCancelled());
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_EQ(source.records.size(), 4) << "nothing deleted after the pane went";
}

} // namespace
