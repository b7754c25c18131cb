/*
 * Checks what the preview offers for a clip: its QR code, the footer, the applications to open it
 * with, the file and image tools, and copying text found in an image. Most tests build a model and
 * a PreviewView, set a clip, and read the widgets or press their buttons. Effects outside the
 * program end in a fake workspace or a recording callback, where they are compared. The interface
 * language is shared by the whole process, so tests that change it put the previous one back.
 */
#include "../panel/PanelTestSupport.h"

#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "model/commands/ModelCommands.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/cards/CardMenu.h"
#include "ui/preview/PreviewControls.h"
#include "ui/preview/PreviewView.h"
#include "ui/preview/QRCode.h"
#include "ui/shared/OpenWithMenu.h"

#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fingerprint and uuid are made from the id, so clips with different ids differ in both. Image and
// rich text clips also get a blob path, but no file is written for it.
ClipItem clipOf(qint64 id, ClipKind kind, const QString& text) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.fingerprint = QStringLiteral("actions-%1").arg(id);
    c.uuid = QStringLiteral("u%1").arg(id);
    c.createdAt = Date{1781000000.25};
    if (kind == ClipKind::image || kind == ClipKind::richText)
        c.blobPath = QStringLiteral("blob-%1").arg(id);
    return c;
}

// What zbarimg reads back from a picture: the code's bytes, or absent when it reads nothing.
std::optional<QByteArray> scanned(const QImage& code) {
    // The folder goes away with this object at the end of the function, taking the picture with
    // it.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/code.png");
    if (!code.save(path))
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                           QStringLiteral("-Sbinary"), path});
    // Also covers a program that can't be started, since waitForFinished returns false then too.
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends its output with a newline that is not part of the code. Only one is removed, so
    // a newline belonging to the message would survive.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

DesktopApplication app(const char* id, const char* name) {
    return {QString::fromLatin1(id), QString::fromUtf8(name), QString()};
}

// Flattens a menu to one list of strings, with "-" for a divider, so its order and dividers can be
// compared in one step.
QStringList titles(const QList<OpenWithMenu::Item>& items) {
    QStringList out;
    for (const OpenWithMenu::Item& item : items)
        out << (item.kind == OpenWithMenu::Item::Kind::divider ? QStringLiteral("-") : item.title);
    return out;
}

} // namespace

TEST(QRCode, TheButtonAppearsForOneTo2048BytesOfTextOrLink) {
    // 2046 + 2 = 2048 bytes, but only 2047 UTF-16 units. With one more letter the units come to
    // just 2048 while the bytes are 2049, so a limit counted in units would wrongly let the second
    // case through.
    const QString at2048 = QString(2046, u'a') + QStringLiteral("é"); // é is two bytes
    struct Case {
        const char* name;
        ClipKind kind;
        QString text;
        bool shown;
    } cases[] = {
        {"2048 bytes", ClipKind::text, at2048, true},
        {"2049 bytes", ClipKind::text, at2048 + u'a', false},
        {"empty", ClipKind::text, QString(), false},
        {"link", ClipKind::link, QStringLiteral("https://example.org"), true},
        {"rich text", ClipKind::richText, QStringLiteral("short"), false},
        {"image", ClipKind::image, QStringLiteral("Image"), false},
    };
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    for (const Case& c : cases) {
        // The id is the same for all cases, so the button has to follow the clip's kind and text,
        // not just a change of id.
        const ClipItem clip = clipOf(1, c.kind, c.text);
        EXPECT_EQ(QRCode::canShow(clip), c.shown) << c.name;
        view.setClip(clip);
        // The view is never shown here, so isVisible would be false throughout; isHidden tells
        // whether the button itself was hidden.
        EXPECT_EQ(!view.qrButton()->isHidden(), c.shown) << c.name;
    }
    // The drawing function keeps the same limits by itself and returns a null image outside them,
    // so it does not depend on the button being hidden.
    EXPECT_TRUE(QRCode::makeImage(at2048 + u'a', 180).isNull());
    EXPECT_TRUE(QRCode::makeImage(QString(), 180).isNull());
}

TEST(QRCode, CodesAreWholePixelModulesAtLeast720WideAndReadBackAsUtf8) {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    const QString link = QStringLiteral("  https://example.org/path?q=1\n");
    struct Case {
        const char* name;
        QString message;
    } cases[] = {
        {"trimmed link", QRCode::message(clipOf(1, ClipKind::link, link))},
        {"emoji and accents", QStringLiteral("Grüße 👋🏽 café")},
        {"NUL inside", QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after")},
        {"2048 bytes", QString(2048, u'x')},
    };
    EXPECT_EQ(cases[0].message, QStringLiteral("https://example.org/path?q=1"));
    for (const Case& c : cases) {
        // The code is asked for at 180 but must still come out at least minPixels wide.
        const QImage code = QRCode::makeImage(c.message, 180);
        ASSERT_FALSE(code.isNull()) << c.name;
        EXPECT_GE(code.width(), QRCode::minPixels) << c.name;
        EXPECT_EQ(code.width(), code.height()) << c.name;
        // The top-left finder is 7 modules of whole pixels: its dark run from the quiet zone is 7 × scale.
        int scale = 0;
        // Walks down the diagonal from the white corner to the first dark pixel. The quiet zone is
        // one module wide, so the distance walked is the size of a module: at 8 pixels per module
        // the walk ends at (8, 8). A wider quiet zone would make this measure wrong.
        while (scale < code.width() && qGray(code.pixel(scale, scale)) == 255)
            ++scale;
        ASSERT_GE(scale, QRCode::minScale) << c.name;
        // A remainder would mean that some modules are wider than others.
        EXPECT_EQ(code.width() % scale, 0) << c.name;
        int run = 0;
        // Follows the top row of the finder until the light gap beside it. At 8 pixels per module
        // the run is 7 × 8 = 56 pixels.
        while (scale + run < code.width() && qGray(code.pixel(scale + run, scale)) == 0)
            ++run;
        EXPECT_EQ(run, 7 * scale) << c.name;
        EXPECT_EQ(scanned(code), std::optional<QByteArray>(c.message.toUtf8())) << c.name;
    }
}

TEST(PreviewFooter, ShowsTheSourceSizeAndMetaThatApplyToTheKind) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    // Texts such as "5 characters" are compared in English, so the language is fixed for the test
    // and restored at the end.
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);
    struct Case {
        const char* name;
        ClipKind kind;
        std::optional<QString> source;
        std::optional<QString> meta;
        QStringList leading; // the footer's texts before the hint and the date
    } cases[] = {
        {"text from an app", ClipKind::text, QStringLiteral("Editor"), std::nullopt,
         {QStringLiteral("Editor"), QStringLiteral("5 characters")}},
        {"link with meta", ClipKind::link, std::nullopt, QStringLiteral("example.org"),
         {QStringLiteral("5 characters"), QStringLiteral("example.org")}},
        {"colour meta is not shown", ClipKind::text, std::nullopt, QStringLiteral("color"),
         {QStringLiteral("5 characters")}},
        {"image: no size", ClipKind::image, QStringLiteral("Shot"), QStringLiteral("1920 × 1080"),
         {QStringLiteral("Shot"), QStringLiteral("1920 × 1080")}},
        {"file: no size", ClipKind::file, std::nullopt, QString(), {}},
    };
    // The text is "hello" throughout, hence the 5 characters. Kinds that show no size leave it out
    // altogether, and the empty meta of the file case adds no blank entry.
    for (const Case& c : cases) {
        ClipItem clip = clipOf(3, c.kind, QStringLiteral("hello"));
        clip.sourceAppName = c.source;
        clip.meta = c.meta;
        view.setPanelPosition(PanelPosition::bottom);
        view.setClip(clip);
        const QStringList texts = view.footerTexts();
        // The two extra texts are the hint and the date. Text from an app has 2 + 2 = 4, and the
        // file case only those two.
        ASSERT_EQ(texts.size(), c.leading.size() + 2) << c.name << texts.join(u'|').toStdString();
        EXPECT_EQ(texts.mid(0, c.leading.size()), c.leading) << c.name;
        EXPECT_EQ(texts.at(c.leading.size()), QStringLiteral("← →")) << c.name;
    }
    // The clip is not set again, so the hint has to follow the panel's position by itself: up and
    // down at the side, left and right at the bottom.
    view.setPanelPosition(PanelPosition::right);
    EXPECT_TRUE(view.footerTexts().contains(QStringLiteral("↑ ↓")));
    L10n::shared().setLanguage(previous);
}

TEST(PreviewFooter, TheDateFollowsTheInterfaceLanguageItsTooltipIsUtc) {
    PanelModelFixture fixture;
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    const AppLanguage previous = L10n::shared().language();
    ClipItem clip = clipOf(4, ClipKind::text, QStringLiteral("x"));
    // The fraction .2509 shows that milliseconds are cut and not rounded, as rounding would give
    // .251 in the tooltip.
    clip.createdAt = Date{1781000000.2509}; // 2026-06-09 10:13:20.250 UTC, a Tuesday in June
    L10n::shared().setLanguage(AppLanguage::english);
    view.setClip(clip);
    const QString english = view.dateLabel()->text();
    EXPECT_EQ(view.dateLabel()->toolTip(), QStringLiteral("2026-06-09 10:13:20.250 UTC"));
    L10n::shared().setLanguage(AppLanguage::german);
    // Another clip comes in between, so that setting the first one again is a real change and its
    // footer is filled in the new language.
    view.setClip(clipOf(5, ClipKind::text, QStringLiteral("y")));
    view.setClip(clip);
    const QString german = view.dateLabel()->text();
    EXPECT_EQ(view.dateLabel()->toolTip(), QStringLiteral("2026-06-09 10:13:20.250 UTC"));
    // Restored before the last checks, which need only the two saved strings.
    L10n::shared().setLanguage(previous);
    EXPECT_TRUE(english.contains(QStringLiteral("Jun 9, 2026"))) << english.toStdString();
    EXPECT_TRUE(german.contains(QStringLiteral("09.06.2026"))) << german.toStdString();
}

TEST(OpenWithMenu, ListsTheDefaultFirstADividerOnlyForTwoAndAsksEachTime) {
    FakeWorkspace workspace;
    // The workspace is put into the services before the model is built from them. It is declared
    // first, so it outlives the fixture that points to it.
    PanelModelFixture fixture([&](AppModel::Services& s) { s.workspace = &workspace; });
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/notes.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ClipItem clip = clipOf(7, ClipKind::file, path);
    // The fake workspace looks up applications by the file's URL, so the key has to be that URL as
    // a string and not the path.
    const QString key = QUrl::fromLocalFile(path).toString();
    const AppLanguage previous = L10n::shared().language();
    L10n::shared().setLanguage(AppLanguage::english);

    // The first application is the default and is marked so. The divider separates it from the
    // rest, so it needs a second entry. The ".app" inside a name must stay.
    struct Case {
        const char* name;
        QList<DesktopApplication> apps;
        QStringList shown;
    } cases[] = {
        {"none", {}, {QStringLiteral("No Apps Available")}},
        {"one", {app("eye.desktop", "Eye")}, {QStringLiteral("Eye (default)")}},
        {"two", {app("eye.desktop", "Eye"), app("paint.desktop", "Paint.app Studio")},
         {QStringLiteral("Eye (default)"), QStringLiteral("-"), QStringLiteral("Paint.app Studio")}},
    };
    for (const Case& c : cases) {
        // The same clip each time: the menu keeps nothing between openings.
        workspace.applications[key] = c.apps;
        EXPECT_EQ(titles(OpenWithMenu::items(*fixture.model, clip)), c.shown) << c.name;
    }
    // A text clip names no file, so it gets the same single line as a file without applications.
    EXPECT_EQ(titles(OpenWithMenu::items(*fixture.model, clipOf(8, ClipKind::text, QStringLiteral("t")))),
              QStringList{QStringLiteral("No Apps Available")});

    // The card menu's submenu is the same list, and choosing an item opens the file with that application.
    QList<CardMenu::Entry> entries = CardMenu::entries(*fixture.model, clip, nullptr, nullptr);
    // The entry is found by its English title, which is one reason the language was fixed above.
    const auto with = std::find_if(entries.begin(), entries.end(),
                                   [](const CardMenu::Entry& e) { return e.title == QStringLiteral("Open With"); });
    ASSERT_NE(with, entries.end());
    // The workspace still holds the two applications of the last case: Eye at 0, the divider at 1,
    // Paint at 2.
    ASSERT_EQ(with->children.size(), 3);
    EXPECT_EQ(with->children.at(2).title, QStringLiteral("Paint.app Studio"));
    with->children.at(2).run();
    ASSERT_EQ(workspace.launches.size(), 1);
    EXPECT_EQ(workspace.launches.first(), (FakeWorkspace::Launch{{QUrl::fromLocalFile(path)}, QStringLiteral("paint.desktop")}));

    QMenu menu;
    OpenWithMenu::fill(&menu, *fixture.model, clip);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions().at(1)->isSeparator());
    // The same list as a real QMenu. This is the second launch, the first being the one from the
    // card menu.
    menu.actions().at(0)->trigger();
    ASSERT_EQ(workspace.launches.size(), 2);
    EXPECT_EQ(workspace.launches.last().applicationID, QStringLiteral("eye.desktop"));
    L10n::shared().setLanguage(previous);
}

TEST(PreviewActions, ShowInFileManagerHandsOverOnlyTheFilesStillThere) {
    FakeWorkspace workspace;
    PanelModelFixture fixture([&](AppModel::Services& s) { s.workspace = &workspace; });
    QTemporaryDir dir;
    const QString kept = dir.path() + QStringLiteral("/kept.txt");
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString gone = dir.path() + QStringLiteral("/gone.txt");
    NotificationCenter centre;
    PreviewView view(*fixture.model, centre);
    // A file clip keeps its paths one to a line. The missing file comes first, so it must be
    // skipped without ending the search for the others.
    view.setClip(clipOf(9, ClipKind::file, gone + u'\n' + kept));
    ASSERT_FALSE(view.fileActionRow()->isHidden());
    view.revealButton()->click();
    EXPECT_EQ(workspace.revealed, QStringList{kept});
    view.setClip(clipOf(10, ClipKind::file, gone));
    view.revealButton()->click();
    // The list is still the one from the first click.
    EXPECT_EQ(workspace.revealed, QStringList{kept}) << "nothing to show: a beep, no file manager";
    view.setClip(clipOf(11, ClipKind::image, QStringLiteral("Image")));
    EXPECT_TRUE(view.fileActionRow()->isHidden());
    // The two rows take turns: a file clip shows the file actions, an image clip the image tools.
    EXPECT_FALSE(view.imageTools()->isHidden());
    QStringList tools;
    for (ImageToolButton* b : view.imageToolButtons())
        tools << b->symbol();
    // The symbols are compared in order, so moving a tool in the row fails here too.
    EXPECT_EQ(tools, (QStringList{QStringLiteral("rotate.left"), QStringLiteral("rotate.right"),
                                  QStringLiteral("eyedropper"), QStringLiteral("arrow.up.forward.app")}));
}

// The text in an image goes onto the clipboard concealed unless the store says the clip is not: a store
// that cannot answer must not let a secret out unmarked.
TEST(PreviewActions, CopyTextInImageIsConcealedUnlessTheStoreSaysOtherwise) {
    struct Case {
        const char* name;
        bool brokenStore;
        bool concealed;
    } cases[] = {{"readable store, plain clip", false, false}, {"unreadable store", true, true}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString storePath = dir.path() + QStringLiteral("/store");
        if (c.brokenStore) {
            // A file where the store's folder should be: it cannot open.
            QFile blocker(storePath);
            // The file stays on disk after the block closes it, and so is still in the way when
            // the store is opened.
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        uiTestApplication();
        Database store(storePath);
        // Confirms the premise of the case; otherwise the unreadable store could pass without ever
        // having been unreadable.
        ASSERT_EQ(store.isReady(), !c.brokenStore) << c.name;
        UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
        TimerScheduler scheduler;
        // The model is put together by hand so that it can use the store opened above. The
        // services hold plain pointers, so the settings and the scheduler are declared before the
        // model and outlive it.
        AppModel::Services services;
        services.defaults = &defaults;
        services.clock = &Clock::system();
        services.scheduler = &scheduler;
        services.worker = &SnapshotWorker::pooled();
        services.snapshotMode = true;
        AppModel model(store, services);
        NotificationCenter centre;
        // Starts at zero, so the loader for clip 2 waits until the test releases it. setClip must
        // therefore return without waiting for the text.
        QSemaphore second;
        PreviewView::Loaders loaders;
        loaders.image = [](const ClipItem&, int) { return QImage(); };
        loaders.recognized = [&](qint64 id) -> std::optional<ClipContent::RecognizedText> {
            if (id == 2)
                second.acquire();
            return ClipContent::RecognizedText{QStringLiteral("password: hunter2"), std::nullopt};
        };
        std::vector<std::pair<QString, bool>> copied;
        PreviewView view(model, centre, loaders);
        PreviewView::Actions actions;
        // Records the text together with the concealed flag instead of touching a clipboard.
        actions.copyText = [&](const QString& text, bool concealed) { copied.emplace_back(text, concealed); };
        view.setActions(actions);

        view.setClip(clipOf(1, ClipKind::image, QStringLiteral("Image")));
        // The text arrives some time after the clip is set, and the button stays hidden until
        // then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.copyTextButton()->isHidden(); }, 5000)) << c.name;
        view.copyTextButton()->click();
        ASSERT_EQ(copied.size(), 1u) << c.name;
        // The same text is copied in both cases; only the state of the store changes the flag.
        // With the unreadable store it must be true.
        EXPECT_EQ(copied.front(), std::make_pair(QStringLiteral("password: hunter2"), c.concealed)) << c.name;

        // Another image: the button waits for that image's own text.
        view.setClip(clipOf(2, ClipKind::image, QStringLiteral("Image")));
        // The loader is still held back, so a visible button would offer the first image's text
        // for the second image.
        EXPECT_TRUE(view.copyTextButton()->isHidden()) << c.name;
        second.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view.copyTextButton()->isHidden(); }, 5000)) << c.name;
        // The loader uses the semaphore by reference, so all loads must be finished before this
        // round of the loop destroys it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.pendingLoads() == 0; }, 5000));
    }
}
