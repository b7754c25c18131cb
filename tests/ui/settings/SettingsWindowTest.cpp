// The settings window's panes, its one show(pane) entry, its sidebar and Escape, on the offscreen
// platform. Pages are recording fakes so the tests see when the window builds, loads and applies.
#include "../UiTestSupport.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "dev/SampleSettingsSources.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/panes/AIToolsPage.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/SettingsWindowController.h"
#include "ui/shared/OverlayScrollArea.h"
#include "ui/shared/OverlayScrollBar.h"
#include "ui/shared/Symbols.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A pane with one text field; it records every build the window asks for.
class RecordingPage : public SettingsPage {
public:
    RecordingPage(SettingsPane pane, QStringList& log) : SettingsPage(pane), log(log) {}
    QWidget* create() override {
        log << QStringLiteral("create ") + title();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new QLineEdit(content));
        return content;
    }

private:
    QStringList& log;
};

// A pane taller than the window.
class TallPage : public SettingsPage {
public:
    explicit TallPage(SettingsPane pane = SettingsPane::shortcuts) : SettingsPage(pane) {}
    QWidget* create() override {
        auto* content = new QWidget;
        content->setMinimumHeight(2000);
        return content;
    }
};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiTestApplication();
        controller.pages().add(SettingsPane::general, std::make_unique<RecordingPage>(SettingsPane::general, log));
        controller.pages().add(SettingsPane::about, std::make_unique<RecordingPage>(SettingsPane::about, log));
    }
    SettingsWindow* window() { return controller.window(); }
    QLineEdit* field() { return window()->paneContent()->findChild<QLineEdit*>(); }

    QStringList log;
    SettingsWindowController controller;
};

TEST(SettingsPaneTest, RawValuesTitlesAndSymbolsInSidebarOrder) {
    struct Row {
        SettingsPane pane;
        const char* raw;
        const char* title;
        const char* symbol;
    };
    const std::vector<Row> rows = {
        {SettingsPane::general, "general", "General", "gearshape"},
        {SettingsPane::shortcuts, "shortcuts", "Shortcuts", "keyboard"},
        {SettingsPane::privacy, "privacy", "Privacy", "hand.raised"},
        {SettingsPane::imageHost, "imageHost", "Image Hosting", "icloud.and.arrow.up"},
        {SettingsPane::aiTools, "aiTools", "AI Tools", "sparkles"},
        {SettingsPane::about, "about", "About", "info.circle"},
    };
    ASSERT_EQ(SettingsPanes::all().size(), qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(SettingsPanes::all()[qsizetype(i)], r.pane) << r.raw;
        EXPECT_EQ(SettingsPanes::rawValue(r.pane), QLatin1String(r.raw));
        EXPECT_EQ(SettingsPanes::fromRawValue(QLatin1String(r.raw)), r.pane);
        EXPECT_EQ(SettingsPanes::title(r.pane), QLatin1String(r.title));
        EXPECT_EQ(SettingsPanes::symbol(r.pane), QLatin1String(r.symbol));
        EXPECT_TRUE(Symbols::has(r.symbol)) << "the sidebar draws " << r.symbol;
    }
    for (const char* other : {"About", "", "image_host", " general", "general "})
        EXPECT_EQ(SettingsPanes::fromRawValue(QLatin1String(other)), std::nullopt) << '"' << other << '"';
}

TEST(SettingsPagesTest, UnregisteredPanesAreTheirPlaceholders) {
    uiTestApplication();
    SettingsPages pages;
    QStringList log;
    auto mine = std::make_unique<RecordingPage>(SettingsPane::about, log);
    const SettingsPage* registered = mine.get();
    pages.add(SettingsPane::about, std::move(mine));
    EXPECT_EQ(&pages.page(SettingsPane::about), registered);
    EXPECT_EQ(pages.page(SettingsPane::about).title(), QStringLiteral("About")) << "the pane table's title";
    SettingsPage& placeholder = pages.page(SettingsPane::aiTools);
    EXPECT_EQ(placeholder.title(), QStringLiteral("AI Tools"));
    EXPECT_EQ(placeholder.symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(&pages.page(SettingsPane::aiTools), &placeholder) << "one placeholder per pane";
    std::unique_ptr<QWidget> content(placeholder.create());
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->findChild<QLabel*>(QStringLiteral("placeholderNote")));
}

// The first show makes the window, centred, on the pane asked for; showing another pane while it is
// visible switches without rebuilding for an appearance; the same pane again changes nothing.
TEST_F(SettingsWindowTest, ShowSwitchesAVisibleWindowWithoutANewAppearance) {
    EXPECT_EQ(window(), nullptr) << "nothing is made before the first show";
    controller.show(SettingsPane::general);
    ASSERT_TRUE(window());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->size(), QSize(820, 632));
    EXPECT_EQ(controller.model().appearRevision(), 1);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("General"));
    // Centred, give or take the frame the platform adds.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        EXPECT_LE((window()->geometry().center() - screen->availableGeometry().center()).manhattanLength(), 16);

    log.clear();
    controller.show(SettingsPane::about);
    EXPECT_EQ(controller.model().pane(), SettingsPane::about);
    EXPECT_EQ(controller.model().appearRevision(), 1);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("About"));
    EXPECT_EQ(log, QStringList({"create About"}));
    EXPECT_EQ(window()->sidebar()->selected(), SettingsPane::about);

    log.clear();
    const QWidget* content = window()->paneContent();
    controller.show(SettingsPane::about);
    EXPECT_EQ(controller.model().appearRevision(), 1);
    EXPECT_EQ(window()->paneContent(), content);
    EXPECT_TRUE(log.isEmpty()) << log.join(u',').toStdString();
}

// Closing only hides; the next show of the same pane is a new appearance, so what was typed is gone,
// and the window comes back where the user left it.
TEST_F(SettingsWindowTest, ReopeningBuildsThePaneAfreshWhereTheWindowWasLeft) {
    controller.show(SettingsPane::general);
    SettingsWindow* first = window();
    field()->setText(QStringLiteral("half typed"));
    first->move(37, 41);
    const QPoint left = first->pos();
    const WId native = first->winId();
    log.clear();
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(controller.isVisible());
    EXPECT_TRUE(log.isEmpty()) << "closing builds nothing; controls wrote their keys as they changed";

    controller.show(SettingsPane::general);
    EXPECT_EQ(window(), first) << "the same window, kept";
    EXPECT_EQ(window()->winId(), native) << "and its native window: to the window manager it is the same one";
    EXPECT_EQ(controller.model().appearRevision(), 2);
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(window()->pos(), left);
}

// A pane that, like a pane reading its folder's size, queues work for the next turn of the event loop.
class QueuingPage : public SettingsPage {
public:
    QueuingPage(SettingsPane pane, QStringList& log) : SettingsPage(pane), log(log) {}
    QWidget* create() override {
        log << QStringLiteral("create ") + title();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new QLineEdit(content));
        QMetaObject::invokeMethod(content, [this] { log << QStringLiteral("queued work ran"); }, Qt::QueuedConnection);
        return content;
    }

private:
    QStringList& log;
};

// The warm-up makes the window, draws it once unseen and gives it its native window, in short steps; the pane it
// drew is let go in the same step, so what the pane queued never runs. The first show then finds the window
// made and only builds the pane afresh, centred as a first show is. Once shown, there is nothing left to warm.
TEST_F(SettingsWindowTest, TheWarmUpMakesTheWindowUnseenAndTheFirstShowBuildsThePaneAfresh) {
    controller.pages().add(SettingsPane::general, std::make_unique<QueuingPage>(SettingsPane::general, log));
    int steps = 0;
    while (controller.prepareStep())
        ++steps;
    EXPECT_LE(steps, 3) << "a few short steps";
    ASSERT_TRUE(window());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(window()->testAttribute(Qt::WA_WState_Created)) << "the native window is made, unmapped";
    EXPECT_EQ(window()->paneContent(), nullptr) << "the pane drawn to warm up is let go";
    QCoreApplication::processEvents();
    EXPECT_EQ(log, QStringList({"create General"})) << "the pane's queued work went with it";
    EXPECT_FALSE(controller.prepareStep()) << "warmed once";
    EXPECT_EQ(log.size(), 1);

    SettingsWindow* prepared = window();
    const WId native = prepared->winId();
    controller.show(SettingsPane::general);
    EXPECT_EQ(window(), prepared);
    EXPECT_EQ(window()->winId(), native);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(controller.model().appearRevision(), 1);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("General"));
    ASSERT_TRUE(field()) << "the first show builds the pane";
    EXPECT_EQ(log.mid(0, 2), QStringList({"create General", "create General"}));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        EXPECT_LE((window()->geometry().center() - screen->availableGeometry().center()).manhattanLength(), 16);

    window()->close();
    log.clear();
    EXPECT_FALSE(controller.prepareStep()) << "a window once shown is not warmed again";
    EXPECT_TRUE(log.isEmpty());
}

// Run in idle turns, the warm-up takes no step while another of our windows is up, however often it looks, and
// runs to its end once that window is gone.
TEST_F(SettingsWindowTest, TheWarmUpInIdleTurnsWaitsWhileAnotherWindowIsUp) {
    bool busy = true;
    int looks = 0;
    controller.prepareInIdleTurns([&] {
        ++looks;
        return busy;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looks >= 4; }, 10'000));
    EXPECT_EQ(window(), nullptr) << "nothing made while busy";
    busy = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window() && window()->testAttribute(Qt::WA_WState_Created); }, 10'000));
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(window()->paneContent(), nullptr);
    EXPECT_EQ(log, QStringList({"create General"}));
}

// A show that comes in the middle of the warm-up ends it: the window shows its pane and no step draws it away.
TEST_F(SettingsWindowTest, AShowDuringTheWarmUpEndsIt) {
    ASSERT_TRUE(controller.prepareStep());
    controller.show(SettingsPane::about);
    EXPECT_FALSE(controller.prepareStep());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("About"));
    EXPECT_TRUE(field()) << "the shown pane stays";
}

// A tall pane scrolls under the thin overlay bar: no arrowed bar takes room beside it, the bar shows while
// the pane scrolls, over the pane's own widgets, and dragging it moves the pane.
TEST_F(SettingsWindowTest, ATallPaneScrollsUnderTheOverlayBar) {
    controller.pages().add(SettingsPane::shortcuts, std::make_unique<TallPage>());
    controller.show(SettingsPane::shortcuts);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    OverlayScrollArea* area = window()->scrollArea();
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_FALSE(bar->isVisible()) << "the toolkit's arrowed bar stays hidden";
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(area->viewport()->width(), area->width()) << "no room kept for a bar";
    EXPECT_FALSE(area->overlayBar()->visible()) << "hidden until something scrolls";

    bar->setValue(100);
    const auto shown = area->overlayBar()->visible();
    ASSERT_TRUE(shown);
    EXPECT_NEAR(shown->track.right(), area->viewport()->width() - OverlayScrollBar::inset, 0.01);
    // The strip the bar is drawn on lies over the pane's widgets, along the right edge.
    QWidget* strip = area->barStrip();
    const QPoint onBar = strip->mapTo(window(), QPoint(strip->width() / 2, strip->height() - 10));
    EXPECT_EQ(window()->childAt(onBar), strip);

    // Taking the track near its end brings the pane there.
    QTest::mouseMove(strip, QPoint(strip->width() / 2, strip->height() - 10));
    EXPECT_TRUE(area->overlayBar()->engaged());
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, strip->height() - 10));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, strip->height() - 10));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The scroll area outlives the panes it shows: a pane chosen in the sidebar, or shown again after a close,
// opens at its top under its title, wherever the pane before it was scrolled to.
TEST_F(SettingsWindowTest, EachPaneOpensAtItsTop) {
    controller.pages().add(SettingsPane::shortcuts, std::make_unique<TallPage>());
    controller.pages().add(SettingsPane::privacy, std::make_unique<TallPage>(SettingsPane::privacy));
    controller.show(SettingsPane::shortcuts);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    QScrollBar* bar = window()->scrollArea()->verticalScrollBar();
    SettingsSidebar* sidebar = window()->sidebar();
    const auto choose = [&](SettingsPane pane) {
        const int row = int(SettingsPanes::all().indexOf(pane));
        QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(row).center());
        QApplication::processEvents();
    };
    const auto scrolledDown = [&] {
        bar->setValue(bar->maximum());
        return bar->value() > 0;
    };

    ASSERT_TRUE(scrolledDown());
    choose(SettingsPane::privacy);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("Privacy"));
    EXPECT_GT(bar->maximum(), 0) << "the pane is as tall as the one before";
    EXPECT_EQ(bar->value(), 0) << "chosen in the sidebar";
    ASSERT_TRUE(scrolledDown());
    window()->close();
    controller.show(SettingsPane::privacy);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0) << "opened again";
    ASSERT_TRUE(scrolledDown());
    controller.show(SettingsPane::shortcuts);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0) << "asked for while the window shows another pane";
}

// A question the pane asks waits in a loop of its own; asked for another pane meanwhile (from the tray),
// the window keeps the pane that owns the question until it is answered.
TEST_F(SettingsWindowTest, AnotherPaneAskedForWhileThePaneWaitsOnAQuestionWaitsForTheAnswer) {
    controller.show(SettingsPane::general);
    QPointer<QWidget> pane = window()->paneContent();
    bool asked = false;
    {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Sure?"), QStringLiteral("Sure?"),
                             QMessageBox::Cancel, pane);
        QTimer::singleShot(0, &question, [&] {
            asked = true;
            controller.show(SettingsPane::about);
            EXPECT_TRUE(pane) << "the pane under the open question stays";
            EXPECT_EQ(controller.model().pane(), SettingsPane::general);
            question.reject();
        });
        question.exec();
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(window()->paneContent(), pane.data());
    controller.show(SettingsPane::about);
    EXPECT_EQ(controller.model().pane(), SettingsPane::about) << "answered, the window switches again";
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("About"));
}

TEST_F(SettingsWindowTest, EscapeWaitsForASheetThenEndsEditingThenCloses) {
    controller.show(SettingsPane::general);
    auto* sheet = new QDialog(window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(window()->isVisible()) << "a sheet keeps the window";
    delete sheet;

    field()->setFocus();
    ASSERT_EQ(window()->focusWidget(), field());
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(window()->isVisible()) << "the first Escape only ends the editing";
    EXPECT_NE(window()->focusWidget(), field());
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(SettingsWindowTest, SidebarRowsSelectTheirPanesAndNameRegisteredOrPlaceholderTitles) {
    controller.show(SettingsPane::general);
    SettingsSidebar* sidebar = window()->sidebar();
    const QList<SettingsPane> panes = SettingsPanes::all();
    const int about = int(panes.indexOf(SettingsPane::about));
    const int ai = int(panes.indexOf(SettingsPane::aiTools));
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(about).topLeft() + QPoint(1, 1));
    EXPECT_EQ(controller.model().pane(), SettingsPane::about);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("About"));
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(ai).center());
    EXPECT_EQ(controller.model().pane(), SettingsPane::aiTools);
    EXPECT_EQ(window()->paneTitle()->text(), QStringLiteral("AI Tools"));
    EXPECT_TRUE(window()->paneContent()->findChild<QLabel*>(QStringLiteral("placeholderNote")));
    // Between rows and in the header nothing is hit.
    EXPECT_EQ(sidebar->paneAt(sidebar->rowRect(0).topLeft() - QPoint(0, 2)), std::nullopt);
    EXPECT_EQ(sidebar->paneAt(sidebar->rowRect(1).topLeft() - QPoint(0, 1)), std::nullopt);
    EXPECT_EQ(controller.model().appearRevision(), 1) << "switching panes is not a new appearance";
}

// One refresh path: a pane's controls follow their own keys and the window reloads nothing of its own, so
// a key change refreshes the shown pane once, and an edit of the settings file changing several keys, that
// key among them, once too. The AI Tools pane reads the pinboards on each refresh of its ticked set.
TEST_F(SettingsWindowTest, AKeyChangeRefreshesTheShownPaneOnce) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    SampleAIToolsSource tools(false, Date::now());
    int reads = 0;
    controller.pages().add(SettingsPane::aiTools,
                           std::make_unique<AIToolsPage>(AIToolsPane::Parts{&defaults, &tools, [&reads] {
                               ++reads;
                               return QList<Pinboard>();
                           }}));
    controller.follow(defaults);
    controller.show(SettingsPane::aiTools);
    QCoreApplication::processEvents();
    const QWidget* content = window()->paneContent();
    reads = 0;

    defaults.set(Settings::Keys::mcpPinboards, QStringList{QStringLiteral("A-UUID")});
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"mcpPinboards": ["B-UUID"], "soundEffects": false, "betaUpdates": true, "retentionDays": 30})");
    file.close();
    defaults.reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(window()->paneContent(), content) << "refreshed in place, not built again";
    EXPECT_TRUE(log.isEmpty()) << log.join(u',').toStdString();
}

TEST_F(SettingsWindowTest, ASettingsFileThatCannotBeWrittenIsSaidInTheWindow) {
    QTemporaryDir folder;
    // A file where the settings folder should be: no save can succeed.
    const QString blocked = folder.filePath(QStringLiteral("config"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    UserDefaults defaults(blocked + QStringLiteral("/settings.json"));
    controller.follow(defaults);
    controller.show(SettingsPane::general);
    EXPECT_FALSE(window()->noticeLabel()->isVisible()) << "nothing to say yet";
    defaults.set(Settings::Keys::soundEffects, false);
    ASSERT_TRUE(defaults.lastWriteFailed());
    EXPECT_TRUE(window()->noticeLabel()->isVisible()) << window()->noticeLabel()->text().toStdString();
    EXPECT_TRUE(window()->noticeLabel()->text().contains(blocked + QStringLiteral("/settings.json")));

    ASSERT_TRUE(QFile::remove(blocked));
    defaults.set(Settings::Keys::soundEffects, true);
    EXPECT_FALSE(window()->noticeLabel()->isVisible()) << "a good save clears it";
}

// The notice about the settings file is seen wherever the pane is scrolled to: it stands over the pane, not
// in it.
TEST_F(SettingsWindowTest, TheSettingsFileNoticeStaysInViewWhileThePaneScrolls) {
    controller.pages().add(SettingsPane::shortcuts, std::make_unique<TallPage>());
    controller.show(SettingsPane::shortcuts);
    window()->setNotice(QStringLiteral("Settings could not be saved."));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    QScrollBar* bar = window()->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QLabel* notice = window()->noticeLabel();
    for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        QCoreApplication::processEvents();
        const QRect shown(notice->mapTo(window(), QPoint(0, 0)), notice->size());
        EXPECT_TRUE(notice->isVisible());
        EXPECT_TRUE(window()->rect().contains(shown)) << shown.y();
        EXPECT_EQ(window()->childAt(shown.center()), notice) << "nothing of the pane lies over it";
    }
    // The pane's title is still where the pane starts, under the notice.
    bar->setValue(0);
    EXPECT_GT(window()->paneTitle()->mapTo(window(), QPoint(0, 0)).y(), notice->mapTo(window(), QPoint(0, 0)).y());
}

// A settings file broken by hand while the window is open is said there until it reads again; a change made
// meanwhile keeps it aside, which is said instead.
TEST_F(SettingsWindowTest, ASettingsFileThatStopsReadingIsSaidInTheWindow) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(R"({"soundEffects": true})");
    UserDefaults defaults(path); // no scheduler: a bad read is said at once
    controller.follow(defaults);
    controller.show(SettingsPane::general);
    QLabel* notice = window()->noticeLabel();
    EXPECT_FALSE(notice->isVisible());

    write(R"({"soundEffects": fals)");
    defaults.reload();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(path)) << notice->text().toStdString();
    EXPECT_EQ(defaults.boolValue(Settings::Keys::soundEffects), true) << "the settings in use stay";

    write(R"({"soundEffects": false})");
    defaults.reload();
    EXPECT_FALSE(notice->isVisible()) << "mended";
    EXPECT_EQ(defaults.boolValue(Settings::Keys::soundEffects), false);

    write("{");
    defaults.reload();
    defaults.set(Settings::Keys::retentionDays, qint64(9));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(path + QStringLiteral(".invalid"))) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains(QStringLiteral("next change"))) << "no longer waiting for a change";

    // Broken once more: kept beside the first, and the notice names the new one, before and after.
    write("[");
    defaults.reload();
    EXPECT_TRUE(notice->text().contains(path + QStringLiteral(".invalid-2."))) << notice->text().toStdString();
    defaults.set(Settings::Keys::retentionDays, qint64(10));
    EXPECT_TRUE(notice->text().endsWith(path + QStringLiteral(".invalid-2."))) << notice->text().toStdString();
}

} // namespace

// The language picker's arrow keys choose at once; the window rebuilds itself in the new language, the
// picker with it, and the picker's own key handling, still running, must not be pulled from under it.
TEST(SettingsWindowLanguage, ChoosingALanguageByKeyRebuildsTheWindowAroundThePicker) {
    uiTestApplication();
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    SampleSettingsPanes samples({});
    SettingsModel model;
    SettingsWindow window(model, samples.pages(), true);
    window.show();
    const QString english = AppLanguages::rawValue(AppLanguage::english);
    auto picker = [&]() -> QComboBox* {
        for (QComboBox* box : window.findChildren<QComboBox*>())
            if (box->findData(english) >= 0)
                return box;
        return nullptr;
    };
    QPointer<QComboBox> languages = picker();
    ASSERT_TRUE(languages);
    languages->setFocus();
    const bool last = languages->currentIndex() == languages->count() - 1;
    const QString chosen = languages->itemData(languages->currentIndex() + (last ? -1 : 1)).toString();
    QTest::keyClick(languages, last ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_TRUE(QTest::qWaitFor([&] { return AppLanguages::rawValue(L10n::shared().language()) == chosen; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !languages; }, 5000)) << "the window was built anew";
    ASSERT_TRUE(picker());
    EXPECT_EQ(picker()->currentData().toString(), chosen);
    L10n::shared().setLanguage(previous);
}
