// The About pane over a fake source: the last-checked row, the update switches, the export's message
// line (gone after a reopen) and the site's links.
#include "../../UiTestSupport.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/AboutInfo.h"
#include "model/settings/DiagnosticsExport.h"
#include "ui/settings/panes/AboutPage.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the About pane on a source whose callbacks only record: opened links go into a list and
// update checks into a counter. The settings and the diagnostics export are real, the export
// writing into a temporary folder, while queued answers stand in for the save dialog. Some tests
// build the pane directly; others go through the settings window's controller, where closing,
// reopening and switching panes matter. The source is filled in before a pane is built, and a test
// that changes it later builds a new pane to see the effect.
class AboutPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiTestApplication();
        source.version = QStringLiteral("1.4.0");
        source.siteBase = QStringLiteral("https://example.org");
        source.supportAddress = QStringLiteral("help@example.org");
        source.defaults = &defaults;
        source.diagnostics = &exporter;
        source.open = [this](const QUrl& url) { opened << url; };
        source.checkForUpdates = [this] { ++checks; };
    }
    // The pane is shown at once because the tests click its widgets with simulated mouse events.
    std::unique_ptr<AboutPane> pane() {
        auto made = std::make_unique<AboutPane>(source);
        made->show();
        return made;
    }
    QStringList linkTitles(const AboutPane& p) {
        QStringList titles;
        for (const SettingsButton* link : p.links())
            titles << link->text();
        return titles;
    }

    // The order of these members matters: the log's path comes from the folder and the exporter is
    // built from the log, so each must exist before the next.
    QTemporaryDir folder;
    UserDefaults defaults;
    Diagnostics log{folder.path() + QStringLiteral("/logs"), Diagnostics::defaultMaxBytes};
    DiagnosticsExport exporter{[] { return DiagnosticsFacts{}; }, log};
    AboutSource source;
    DialogAnswers answers;
    QList<QUrl> opened;
    int checks = 0;
};

TEST_F(AboutPageTest, LastCheckedReadsNeverUntilTheUpdateCheckWritesATime) {
    auto shown = pane();
    const QString never = QStringLiteral("Last Checked: Never");
    EXPECT_EQ(shown->lastCheckedRow()->titleLabel()->text(), never) << "absent";
    // A stored zero has to count as no check at all, or the row would give an age reckoned from
    // 1970.
    defaults.set(Settings::Keys::lastUpdateCheck, 0.0);
    EXPECT_EQ(shown->lastCheckedRow()->titleLabel()->text(), never) << "zero";
    // Written by the update check while the pane is shown.
    defaults.set(Settings::Keys::lastUpdateCheck, double(QDateTime::currentSecsSinceEpoch() - 3600));
    // 3600 seconds back reads as one hour. The same pane is still shown, so the row must follow
    // the key without being rebuilt.
    EXPECT_EQ(shown->lastCheckedRow()->titleLabel()->text(), QStringLiteral("Last Checked: 1 hour ago"));

    QTest::mouseClick(qobject_cast<QWidget*>(shown->lastCheckedRow()->control()), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
}

TEST_F(AboutPageTest, UpdateSwitchesShowAndWriteTheirKeys) {
    // Stored before the pane is built, so the beta switch has to pick up an existing value, while
    // the automatic one starts from an absent key.
    defaults.set(Settings::Keys::betaUpdates, true);
    auto shown = pane();
    EXPECT_TRUE(shown->automaticToggle()->isOn()) << "automatic checks are on when absent";
    EXPECT_TRUE(shown->betaToggle()->isOn());
    QTest::mouseClick(shown->automaticToggle()->toggle(), Qt::LeftButton);
    // The first click on a switch that is on only by default must write an explicit false, as an
    // absent key would read as on again.
    EXPECT_EQ(defaults.object(Settings::Keys::checkForUpdates), QVariant(false));
    QTest::mouseClick(shown->betaToggle()->toggle(), Qt::LeftButton);
    EXPECT_EQ(defaults.object(Settings::Keys::betaUpdates), QVariant(false));
}

// A build that names no update feed has nothing to check: the switches are off, say why and cannot be
// flipped, and the settings keep what was chosen. Check for Updates still asks, and is told.
TEST_F(AboutPageTest, WithoutAFeedTheSwitchesSayThereIsNothingToCheck) {
    // Stored as on so that a switch shown as off cannot have got that from the settings, and so
    // that the last checks can tell whether the choice was kept.
    defaults.set(Settings::Keys::betaUpdates, true);
    source.canCheckForUpdates = [] { return false; };
    auto shown = pane();
    for (SettingsToggle* toggle : {shown->automaticToggle(), shown->betaToggle()}) {
        EXPECT_FALSE(toggle->isOn()) << toggle->titleLabel()->text().toStdString();
        EXPECT_FALSE(toggle->toggle()->isEnabled()) << toggle->titleLabel()->text().toStdString();
        QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
        EXPECT_FALSE(toggle->isOn());
    }
    ASSERT_NE(shown->automaticToggle()->subtitleLabel(), nullptr);
    EXPECT_EQ(shown->automaticToggle()->subtitleLabel()->text(),
              QStringLiteral("Nothing to check: this build of Sorvanta names no update feed."));
    // Neither showing the switch as off nor clicking it may write the key; otherwise a later build
    // with a feed would find automatic checks turned off.
    EXPECT_FALSE(defaults.contains(Settings::Keys::checkForUpdates));
    EXPECT_EQ(defaults.object(Settings::Keys::betaUpdates), QVariant(true));
    defaults.set(Settings::Keys::checkForUpdates, true);
    EXPECT_FALSE(shown->automaticToggle()->isOn()) << "a change of the key does not turn it on";
    QTest::mouseClick(qobject_cast<QWidget*>(shown->lastCheckedRow()->control()), Qt::LeftButton);
    EXPECT_EQ(checks, 1);

    // With a feed, a new pane goes back to the stored keys: automatic checks are on because the
    // key was set to true above, and the explanation is gone.
    source.canCheckForUpdates = [] { return true; };
    auto checking = pane();
    EXPECT_TRUE(checking->automaticToggle()->isOn());
    EXPECT_TRUE(checking->automaticToggle()->toggle()->isEnabled());
    EXPECT_EQ(checking->automaticToggle()->subtitleLabel(), nullptr);
}

TEST_F(AboutPageTest, ExportSaysExportedOrExportFailedAndACancelSaysNothing) {
    auto shown = pane();
    // Counts the exporter's finished signals, to show that a cancelled dialog never gets as far as
    // an export.
    QSignalSpy finished(&exporter, &DiagnosticsExport::finished);
    // An empty path is what the save dialog gives when it is cancelled.
    answers.next(QString());
    QTest::mouseClick(shown->exportButton(), Qt::LeftButton);
    EXPECT_EQ(shown->messageLabel(), nullptr) << "cancelled";
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export Diagnostics…"));
    EXPECT_TRUE(answers.asked()[0].text.startsWith(QStringLiteral("sorvanta-diagnostics-"))) << "the proposed name";

    const QString target = folder.path() + QStringLiteral("/report.txt");
    answers.next(target);
    QTest::mouseClick(shown->exportButton(), Qt::LeftButton);
    // The message may come after the click has returned, so the test runs the event loop until the
    // label exists, for five seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->messageLabel() != nullptr; }, 5000));
    EXPECT_EQ(shown->messageLabel()->text(), QStringLiteral("Exported"));
    EXPECT_EQ(shown->messageLabel()->tone(), ToneLabel::Tone::secondary);
    EXPECT_TRUE(QFile::exists(target));

    // The folder "missing" is never made, so the report cannot be written there and the export has
    // to fail.
    answers.next(folder.path() + QStringLiteral("/missing/report.txt"));
    QTest::mouseClick(shown->exportButton(), Qt::LeftButton);
    // The label from the first export is still there, so waiting for it to exist would end at
    // once; the wait is for its text to change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->messageLabel()->text() != QStringLiteral("Exported"); }, 5000));
    EXPECT_EQ(shown->messageLabel()->text(), QStringLiteral("Export failed"));
    EXPECT_EQ(shown->messageLabel()->tone(), ToneLabel::Tone::red);
}

TEST_F(AboutPageTest, TheMessageLineIsGoneAfterTheWindowIsClosedAndOpenedAgain) {
    answers.next(folder.path() + QStringLiteral("/report.txt"));
    SettingsWindowController controller;
    controller.pages().add(SettingsPane::about, std::make_unique<AboutPage>(source));
    controller.show(SettingsPane::about);
    auto* about = qobject_cast<AboutPane*>(controller.window()->paneContent());
    ASSERT_NE(about, nullptr);
    QTest::mouseClick(about->exportButton(), Qt::LeftButton);
    // The message must be there before the window closes, or its absence after reopening would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return about->messageLabel() != nullptr; }, 5000));
    controller.window()->close();
    controller.show(SettingsPane::about);
    // Fetched again from the window, since the earlier pointer may belong to a pane that reopening
    // has replaced.
    about = qobject_cast<AboutPane*>(controller.window()->paneContent());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->messageLabel(), nullptr);
}

// The export's save dialog waits in a loop of its own inside the pane. Asked for another pane meanwhile (from the
// tray), the window must know the dialog is open and keep the pane under it: the dialog is the window's.
TEST(AboutPageDialogTest, ThePaneUnderTheExportDialogStaysWhenAnotherPaneIsAskedFor) {
    // Set up without the fixture, whose queued answers would take the place of the dialog; this
    // test needs the real one.
    uiTestApplication();
    QTemporaryDir folder;
    UserDefaults defaults;
    Diagnostics log{folder.path() + QStringLiteral("/logs"), Diagnostics::defaultMaxBytes};
    DiagnosticsExport exporter{[] { return DiagnosticsFacts{}; }, log};
    AboutSource source;
    source.defaults = &defaults;
    source.diagnostics = &exporter;
    SettingsWindowController controller;
    controller.pages().add(SettingsPane::about, std::make_unique<AboutPage>(source));
    controller.show(SettingsPane::about);
    // A QPointer turns null when its object is deleted, which is how the checks below can tell
    // whether the pane survived.
    QPointer<AboutPane> about = qobject_cast<AboutPane*>(controller.window()->paneContent());
    ASSERT_TRUE(about);
    bool asked = false;
    // Queued before the export starts, because exportDiagnostics() does not return while the
    // dialog is open. The timer fires inside the dialog's own loop, the one moment when another
    // pane can be asked for.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A failed assertion here leaves only the lambda, not the test, so asked is set after it
        // and checked once the export returns.
        ASSERT_NE(dialog, nullptr) << "the real save dialog is open";
        asked = true;
        EXPECT_EQ(dialog->parentWidget(), controller.window()) << "over the settings window";
        // The request must be refused and not merely delayed: the model still names the About pane
        // here and the window still shows it after the dialog is gone.
        controller.show(SettingsPane::general);
        EXPECT_TRUE(about) << "the pane under the open dialog stays";
        EXPECT_EQ(controller.model().pane(), SettingsPane::about);
        // Ends the dialog's loop, which lets exportDiagnostics() return to the test.
        dialog->reject();
    });
    about->exportDiagnostics();
    ASSERT_TRUE(asked);
    EXPECT_EQ(controller.window()->paneContent(), about.data());
    controller.show(SettingsPane::general);
    EXPECT_EQ(controller.model().pane(), SettingsPane::general) << "answered, the window switches again";
}

TEST_F(AboutPageTest, LinksOpenTheSitesPagesAndTheNoticesOnlyWhenInstalled) {
    auto shown = pane();
    EXPECT_EQ(linkTitles(*shown), QStringList({"Terms of Use", "Privacy Policy"}));
    QTest::mouseClick(shown->links().at(1), Qt::LeftButton);
    // Exactly one address may be opened by a click, and it is the site's base with the page's path
    // added.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).toString(), QStringLiteral("https://example.org/privacy/"));

    source.noticesPath = folder.path() + QStringLiteral("/third-party-notices.txt");
    // Setting the path is not enough: the link depends on the file being there when the pane is
    // built.
    EXPECT_EQ(linkTitles(*pane()), QStringList({"Terms of Use", "Privacy Policy"})) << "named but not installed";
    QFile notices(source.noticesPath);
    ASSERT_TRUE(notices.open(QIODevice::WriteOnly));
    // The file stays empty, as its presence alone brings up the third link.
    notices.close();
    auto withNotices = pane();
    EXPECT_EQ(linkTitles(*withNotices), QStringList({"Terms of Use", "Privacy Policy", "Third-Party Licences"}));
    QTest::mouseClick(withNotices->links().at(2), Qt::LeftButton);
    // The notices open as a local file URL, not as a page under the site's base.
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(source.noticesPath));
}

} // namespace
