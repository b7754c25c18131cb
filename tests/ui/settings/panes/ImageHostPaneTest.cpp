// The Image Hosting pane over its model: the form shows the stored configuration and what is typed reaches
// the model, the buttons follow what the model allows, a keychain that could not be read greys the form and
// says so above it, removal and clean-up ask first, and leaving the pane ends a clean-up. The model's own
// cases are in tests/model/settings/ImageHostModelTest.cpp.
#include "../../UiTestSupport.h"
#include "model/settings/FakeImageHostSource.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/panes/ImageHostPage.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"

#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the Image Hosting pane over a fake source that holds the stored configuration, the upload
// records and the requests still waiting for an answer. A test fills the source first, because the
// pane reads it as it is made, then types or clicks and lets the source answer when it chooses, so
// states in between can be examined. Dialog replies are queued before the action that asks.
// Results are read from the widgets, the model and the source, to show that the three agree.
class ImageHostPaneTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    std::unique_ptr<ImageHostPane> pane() { return std::make_unique<ImageHostPane>(ImageHostPane::Parts{&source}); }
    // Gives null for a name the form does not have; a field is found by its object name, not by
    // its title.
    static QLineEdit* field(ImageHostPane& view, const QString& name) { return view.findChild<QLineEdit*>(name); }
    static void type(ImageHostPane& view, const QString& name, const QString& text) {
        QLineEdit* line = field(view, name);
        // Selecting first makes the typed text replace the old value. The keys go in one at a
        // time, so the model also passes through the partial values, such as "a" and "ar" before
        // "archive".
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
    // One record is in the configured bucket and one in another, where its clean-up failed. The
    // summary covers both, while the count for the current target depends on the bucket typed in
    // the form.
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
    // The record's id is part of the button's name, so this finds the row of record 3 and no
    // other.
    EXPECT_TRUE(view->findChild<SettingsButton*>("delete.3")) << "the record that needs clean-up is listed";
    EXPECT_EQ(source.saves, 0) << "typing stores nothing";
    // No record belongs to this bucket, so there is nothing for the clean-up button to act on.
    type(*view, "bucket", "empty");
    EXPECT_FALSE(button(*view, "cleanUp")->isEnabled()) << "nothing to clean up in that bucket";
    // A slash makes the bucket name unusable, so the header falls back from ready to the
    // introduction.
    type(*view, "bucket", "shots/2026");
    EXPECT_EQ(view->findChild<QLabel*>("headerTitle")->text(), "Use your own storage bucket");
}

TEST_F(ImageHostPaneTest, AKeychainThatCannotBeReadGreysTheFormAndSaysSoAboveIt) {
    // The leading false says that the stored configuration could not be read, which is different
    // from reading an empty one.
    source.stored = {false, ImageHostConfig()};
    const auto view = pane();
    EXPECT_FALSE(field(*view, "bucket")->isEnabled());
    // Said above the greyed form too, where one looks first, not only beside Save at the bottom.
    const QWidget* notice = view->findChild<QWidget*>(QStringLiteral("keychainNotice"));
    ASSERT_TRUE(notice);
    // The pane is not shown in this test, so plain isVisible() would be false whatever the notice
    // does. This asks whether it would appear along with the pane.
    EXPECT_TRUE(notice->isVisibleTo(view.get()));
    // A layout gives an index only to what it holds directly. The climb from the field stops at
    // the ancestor that is a direct child of the pane, which can then be compared with the notice.
    const QWidget* form = field(*view, "endpoint");
    while (form->parentWidget() != view.get())
        form = form->parentWidget();
    EXPECT_LT(view->layout()->indexOf(notice), view->layout()->indexOf(form)) << "above the form";
    // Called directly instead of through a button, so the refusal to ask has to come from the pane
    // itself.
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
    // The source keeps the probe's callback until the test calls it, which is why the running
    // state above can be checked. The numbers are the upload and download times in milliseconds,
    // as the message shows.
    source.probeAnswer({true, 412, 87, {}});
    EXPECT_TRUE(test->isEnabled());
    EXPECT_EQ(view->findChild<QLabel*>("message")->text(), "Connected · ↑ 412 ms · ↓ 87 ms");
}

// In the settings window, as the program shows it: the keychain answers after the pane is in the window,
// whose palette reaches the pane while its form is still greyed. Once read, titles and labels are in their
// tones, and the result line is red for a failure and green for a success, light and dark.
TEST_F(ImageHostPaneTest, OnceReadTheFormIsInItsTonesAndTheResultIsRedOrGreen) {
    source.stored.config = validConfig();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        // Set before the page is made, so that the load is still unanswered when the window gives
        // the pane its palette.
        source.holdLoad = true;
        SettingsPages pages;
        pages.add(SettingsPane::imageHost, std::make_unique<ImageHostPage>(ImageHostPane::Parts{&source}));
        SettingsModel settings;
        settings.setPane(SettingsPane::imageHost);
        SettingsWindow window(settings, pages);
        // The palette is set while the form is greyed. Colours taken over in that state must not
        // remain once the fields are enabled.
        window.setPalette(Look::palette(appearance));
        window.show();
        auto* view = qobject_cast<ImageHostPane*>(window.paneContent());
        ASSERT_TRUE(view);
        ASSERT_FALSE(field(*view, "bucket")->isEnabled()) << "greyed until the keychain answers";
        source.answerLoad();
        ASSERT_TRUE(field(*view, "bucket")->isEnabled());

        const QPalette drawn = window.palette();
        const QColor primary = drawn.color(QPalette::Active, QPalette::WindowText);
        // The secondary tone is the primary one made translucent, at 0.55 in dark and 0.5 in
        // light, so it is worked out from the palette the window really uses.
        const QColor secondary = Look::withAlpha(primary, appearance == Appearance::dark ? 0.55 : 0.5);
        // Finds a label by its exact text and takes its colour from the active group, whether or
        // not the window has the focus. An unknown text records a failure and returns an invalid
        // colour, so the comparison fails as well.
        const auto ink = [&](const QString& text) {
            for (const ToneLabel* label : view->findChildren<ToneLabel*>())
                if (label->text() == text)
                    return label->palette().color(QPalette::Active, QPalette::WindowText);
            ADD_FAILURE() << "no label " << text.toStdString();
            return QColor();
        };
        EXPECT_EQ(ink("Storage"), secondary) << "a section title";
        EXPECT_EQ(ink("Credentials"), secondary) << "a section title";
        EXPECT_EQ(ink("Endpoint"), primary) << "a field's title";
        EXPECT_EQ(ink("Provider"), primary) << "a row's title";
        EXPECT_EQ(ink("Optional: only for temporary STS credentials."), secondary) << "a hint";

        const auto* message = view->findChild<QLabel*>("message");
        const auto messageInk = [&] { return message->palette().color(QPalette::Active, QPalette::WindowText); };
        // The order goes from failure to success and back, so each tone has to replace the other.
        // Ending on a failure matters too: the check after the loop expects red.
        const ImageHostSource::ProbeOutcome outcomes[] = {
            {false, 0, 0, QStringLiteral("SignatureDoesNotMatch")},
            {true, 17, 4, {}},
            {false, 0, 0, QStringLiteral("The request timed out.")},
        };
        for (const ImageHostSource::ProbeOutcome& outcome : outcomes) {
            QTest::mouseClick(button(*view, "testConnection"), Qt::LeftButton);
            ASSERT_TRUE(source.probeAnswer);
            // The callback is emptied before it is called. The assertion above then proves in each
            // round that the click started a new probe and that no old callback was left over.
            std::exchange(source.probeAnswer, {})(outcome);
            SCOPED_TRACE(message->text().toStdString());
            EXPECT_EQ(messageInk(), outcome.connected ? Look::green(appearance) : Look::red(appearance));
        }
        // The appearance changes under a shown result: it keeps its tone in the new one.
        const Appearance other = appearance == Appearance::dark ? Appearance::light : Appearance::dark;
        // No new probe runs here, so the message has to take the red of the other appearance from
        // the palette change alone.
        window.setPalette(Look::palette(other));
        EXPECT_EQ(messageInk(), Look::red(other));
        EXPECT_EQ(ink("Endpoint"), window.palette().color(QPalette::Active, QPalette::WindowText));
    }
}

// While the probe runs, Test Connection turns a small indeterminate indicator in place of its text, at its
// own size, and stops it with the answer.
TEST_F(ImageHostPaneTest, TestConnectionTurnsAnIndicatorWhileTheProbeRuns) {
    source.stored.config = validConfig();
    const auto view = pane();
    view->show();
    SettingsButton* test = button(*view, "testConnection");
    // Taken before the click, as the measure for the busy button.
    const QSize size = test->size();
    EXPECT_FALSE(test->isBusy());
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_TRUE(test->isBusy());
    EXPECT_EQ(test->text(), QStringLiteral("Test Connection")) << "the text stays for the accessibility name";
    EXPECT_EQ(test->size(), size) << "the row does not move";
    // What is drawn inside the button's fill: a small mark at its middle, no text.
    const auto inked = [test] {
        // Converted to a format without transparency, so the colour channels of two pixels can be
        // compared directly.
        const QImage image = test->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The fill is sampled near the left edge at half height, where neither the text nor the
        // mark is expected.
        const QColor fill = image.pixelColor(3, image.height() / 2);
        QRect ink;
        // Three pixels are left out on each side, so the button's border does not count as
        // something drawn in it.
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The three channel differences are added up, so a faint shade off by 10 in each
                // gives 30 and is ignored. Pixels above 40 extend the rectangle, which ends up
                // enclosing everything drawn.
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 40)
                    ink |= QRect(x, y, 1, 1);
            }
        return ink;
    };
    const QRect mark = inked();
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_LE(mark.width(), 16);
    EXPECT_LE(mark.height(), 16);
    // Two pixels of play allow for rounding when the mark is centred.
    EXPECT_LE(std::abs(mark.center().x() - test->width() / 2), 2);

    source.probeAnswer({true, 412, 87, {}});
    EXPECT_FALSE(test->isBusy());
    // The mark is at most 16 pixels wide, so a width over 40 can only come from the text being
    // drawn again.
    EXPECT_GT(inked().width(), 40) << "the text again";
}

TEST_F(ImageHostPaneTest, RemovalAndCleanUpAskFirst) {
    const ImageHostConfig config = validConfig();
    // Both records belong to the configured target, so the clean-up has exactly two images to
    // delete.
    for (int id = 1; id <= 2; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    const auto view = pane();

    answers.next(false);
    QTest::mouseClick(button(*view, "cleanUp"), Qt::LeftButton);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Delete uploaded images?");
    // Compared with the model's own question, so the test checks that the pane passes it on and
    // does not repeat the wording.
    EXPECT_EQ(answers.asked()[0].text, view->model().cleanupQuestion(std::nullopt));
    EXPECT_TRUE(source.inFlight.empty()) << "cancelled";
    answers.next(true);
    QTest::mouseClick(button(*view, "cleanUp"), Qt::LeftButton);
    // Both deletions are started and neither has answered, which is the state in which the cancel
    // button has to be available.
    EXPECT_EQ(source.inFlight.size(), 2u);
    EXPECT_FALSE(button(*view, "cancelCleanup")->isHidden());
    // Each call completes one deletion. The loop looks at the queue again each time, since
    // finishing one may start another.
    while (!source.inFlight.empty())
        source.finishOne(true);

    answers.next(false);
    view->requestRemove();
    EXPECT_EQ(answers.asked().last().title, "Remove Configuration?");
    EXPECT_EQ(source.stored.config, config) << "cancelled";
    answers.next(true);
    view->requestRemove();
    // Confirming empties the stored configuration, and the form must follow without the pane being
    // made again.
    EXPECT_EQ(source.stored.config, ImageHostConfig());
    EXPECT_EQ(field(*view, "bucket")->text(), "") << "the form shows the removed configuration";
}

TEST_F(ImageHostPaneTest, HidingThePaneCancelsTheCleanUp) {
    const ImageHostConfig config = validConfig();
    // One more record than the deletions that run at once: of four, three start and one has to
    // wait.
    for (int id = 1; id <= 4; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    auto view = pane();
    view->show();
    answers.next(true);
    view->requestCleanup(std::nullopt);
    ASSERT_EQ(source.inFlight.size(), 3u);
    // Hiding is enough to cancel; the pane still exists afterwards and can receive the late
    // answers.
    view->hide();
    EXPECT_TRUE(source.inFlight.front().cancel->isCancelled());
    // The outstanding deletions now report success after the cancellation. None of these answers
    // may remove a record, and the waiting fourth must not lead to a removal either, so all four
    // remain.
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_EQ(source.records.size(), 4) << "nothing deleted after the pane went";
}

} // namespace
