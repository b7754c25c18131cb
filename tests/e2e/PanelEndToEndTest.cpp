// The panel of the real program on a private X server: Shift+Super+V opens it on the screen under the
// pointer with the keyboard, typing filters, Return pastes into the window that had the keyboard, and
// Escape or a click elsewhere hides it and gives the keyboard back. Run once per window manager.
// Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/store/Database.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "support/ImageFixtures.h"
#include "support/RawDatabase.h"
#include "support/TargetProgram.h"
#include "support/XcbHelpers.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using EndToEnd::xdotoolOutput;

// The panel's window while it is mapped; 0 otherwise.
quint32 visiblePanel() {
    return xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Sorvanta$")})
        .section(QLatin1Char('\n'), 0, 0)
        .toUInt();
}

// The stand-in for another application: one text field that reports its text.
class Target : public TargetProgram {
public:
    Target() : TargetProgram(QStringLiteral(E2E_TARGET_BIN)) {}
};

class PanelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        const QString config = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        // The guide is done, so capture runs and nothing else takes the screen.
        EndToEnd::writeFile(config + QStringLiteral("/Sorvanta/settings.json"), settingsJSON());
        {
            Database store(dataHome + QStringLiteral("/Sorvanta"));
            seed(store);
            // A second apart, oldest first.
            int age = 3;
            for (const char* text : {"alpha one", "bravo two", "charlie three"}) {
                ClipItem clip;
                clip.text = QString::fromUtf8(text);
                clip.createdAt = Date::now().addingSeconds(-age--);
                clip.fingerprint = Fingerprint::text(clip.text);
                clip.uuid = clip.fingerprint.left(12);
                store.insertClip(clip, false, false);
            }
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), root.filePath(QStringLiteral("widgets.txt")));
        ASSERT_TRUE(target.start());
        ASSERT_TRUE(makeActive(target.window));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
            << qPrintable(EndToEnd::logText(dataHome));
    }
    void TearDown() override {
        EndToEnd::endProgram(app, HasFailure());
    }
    virtual QByteArray settingsJSON() const { return R"({"hasCompletedOnboarding": true})"; }
    // Clips stored before the older text clips.
    virtual void seed(Database&) {}
    bool makeActive(quint32 window) { return ::makeActive(keys, window); }
    bool isActive(quint32 window) { return keys.activeWindow() == std::optional<PasteTarget>(PasteTarget{window}); }
    static bool hasKeyboard(quint32 window) { return EndToEnd::hasKeyboard(window); }
    EndToEnd::WidgetReport report() const { return EndToEnd::WidgetReport(root.filePath(QStringLiteral("widgets.txt"))); }
    // The first card once the search for what was typed has run (after its debounce, off the main thread).
    bool firstCardBecomes(const QString& text) {
        const bool found = waitUntil([&] { return report().cardTexts().value(0) == text; });
        if (!found)
            std::printf("cards shown: %s\n", qPrintable(report().cardTexts().join(QStringLiteral(" | "))));
        return found;
    }
    // Who has the keyboard, what the program shows and its log: for a failure's message.
    std::string situation() const {
        return QStringLiteral("active window %1, focus %2\n%3\n%4")
            .arg(xdotoolOutput({QStringLiteral("getactivewindow")}), xdotoolOutput({QStringLiteral("getwindowfocus")}),
                 report().text(), EndToEnd::logText(dataHome))
            .toStdString();
    }
    // Opens the panel with the hot key; its window once it is shown and has the keyboard.
    quint32 openPanel() {
        if (!EndToEnd::pressPanelKey(dataHome))
            return 0;
        quint32 panel = 0;
        auto shownWithKeyboard = [&] {
            panel = visiblePanel();
            return hasKeyboard(panel);
        };
        if (!waitUntil(shownWithKeyboard)) {
            const std::optional<PasteTarget> active = keys.activeWindow();
            std::printf("panel window %u, active window %u\n", panel, active ? active->window : 0);
            return 0;
        }
        return panel;
    }
    bool typeKeys(const QString& keysym) { return xdotool({QStringLiteral("key"), keysym}); }
    // The chrome's top-left corner on screen: the window less its transparent margin, once the panel has
    // slid in (the same place three reads in a row). The slide outlasts the grace after a show in which a
    // click elsewhere is forgiven.
    QPoint chromeOrigin(quint32 panel) {
        auto read = [&]() -> std::optional<QPoint> {
            const QString geometry = xdotoolOutput({QStringLiteral("getwindowgeometry"), QString::number(panel)});
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(geometry);
            if (!m.hasMatch())
                return std::nullopt;
            return QPoint(m.captured(1).toInt() + 28, m.captured(2).toInt() + 28);
        };
        std::optional<QPoint> last;
        int same = 0;
        waitUntil([&] {
            const std::optional<QPoint> now = read();
            same = now && now == last ? same + 1 : 0;
            last = now;
            if (same < 2)
                QThread::msleep(100);
            return same >= 2;
        });
        return last.value_or(QPoint());
    }
    // Waits until the card showing `text` is the selected one, as the program reports it.
    ::testing::AssertionResult selectedCardBecomes(const QString& text) {
        const auto selected = [&](const EndToEnd::Shown& s) {
            return s.kind == QStringLiteral("row") && s.is(QStringLiteral("card")) && s.has(QStringLiteral("checked"));
        };
        if (waitUntil([&] {
                const std::optional<EndToEnd::Shown> card = report().find(selected);
                return card && card->text == text;
            }))
            return ::testing::AssertionSuccess();
        const std::optional<EndToEnd::Shown> card = report().find(selected);
        return ::testing::AssertionFailure() << "selected card: " << (card ? card->text.toStdString() : "none");
    }
    QString sql(const QString& query) {
        RawDatabase raw(dataHome + QStringLiteral("/Sorvanta/") + Database::databaseFileName);
        return raw.value(query);
    }

    QTemporaryDir root;
    QString dataHome;
    QProcessEnvironment env;
    X11PasteKeystroke keys{false};
    Target target;
    QProcess app;
};

} // namespace

TEST_F(PanelEndToEnd, HotKeyOpensTypingFiltersReturnPastesIntoTheWindowThatHadTheKeyboard) {
    // The pointer on the screen decides where the panel opens.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("300")}));
    const quint32 panel = openPanel();
    ASSERT_NE(panel, 0u) << qPrintable(EndToEnd::logText(dataHome));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString geometry = xdotoolOutput({QStringLiteral("getwindowgeometry"), QString::number(panel)});
    // The bottom strip spans the screen's width plus the transparent margin on both sides.
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: %1x").arg(screen->geometry().width() + 56)))
        << geometry.toStdString();

    // Typing on the cards opens the search; Return in the field goes to the results, Return pastes the
    // first of them: the older clip that matched, not the newest one.
    ASSERT_TRUE(
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("bravo")}));
    ASSERT_TRUE(firstCardBecomes(QStringLiteral("bravo two")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return target.text == QStringLiteral("bravo two"); })) << target.text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return isActive(target.window); })) << "the target has the keyboard back";
}

TEST_F(PanelEndToEnd, EscapeAndAClickElsewhereHideIt) {
    ASSERT_NE(openPanel(), 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(typeKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return isActive(target.window); })) << "Escape gives the keyboard back";

    // A click on another window takes the keyboard from the panel, and the panel goes.
    const quint32 panel = openPanel();
    ASSERT_NE(panel, 0u);
    // A click in the first moments after the panel opened is forgiven; this one comes once it has slid in.
    chromeOrigin(panel);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(target.window),
                         QStringLiteral("40"), QStringLiteral("40")}));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(isActive(target.window));
    EXPECT_TRUE(target.text.isEmpty()) << "nothing was pasted";

    // The hot key again while it is open hides it, with the keyboard going back.
    ASSERT_TRUE(makeActive(target.window));
    ASSERT_NE(openPanel(), 0u);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+super+v")}));
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return isActive(target.window); }));
}

namespace {

// The panel in the left column, where the search pill, the suggestions and the tabs start at the chrome's
// leading edge whatever the screen's width; an image clip among the texts.
class PanelFiltersEndToEnd : public PanelEndToEnd {
protected:
    QByteArray settingsJSON() const override {
        return R"({"hasCompletedOnboarding": true, "panelPosition": "left", "cardDensity": "regular"})";
    }
    void seed(Database& store) override {
        const QByteArray png = ImageFixtures::png(64, 48);
        const QString name = QStringLiteral("e2e-image.png");
        QFile file(store.blobsPath() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        ClipItem clip;
        clip.kind = ClipKind::image;
        clip.blobPath = name;
        clip.createdAt = Date::now().addingSeconds(-3600);
        clip.fingerprint = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        clip.uuid = QStringLiteral("e2e-image");
        store.insertClip(clip, false, false);
    }

    bool click(QPoint at, int repeat = 1) {
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                        QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("1")});
    }
    // A row of the panel as the program reports it, once it is there.
    std::optional<EndToEnd::Shown> waitForRow(const QString& suffix, const QString& text = QString()) {
        return report().waitFor([&](const EndToEnd::Shown& s) {
            return s.kind == QStringLiteral("row") && s.is(suffix) && (text.isNull() || s.text == text);
        });
    }
    // The first card shows the image clip.
    bool firstCardIsTheImage() const {
        const std::optional<EndToEnd::Shown> first =
            report().find([](const EndToEnd::Shown& s) { return s.kind == QStringLiteral("row") && s.is(QStringLiteral("card")); });
        return first && first->has(QStringLiteral("image"));
    }
    QString clipboardTargets() {
        QProcess p;
        p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("TARGETS"), QStringLiteral("-o")});
        p.waitForFinished(10'000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

} // namespace

// "@ima" offers the image kind; clicking it makes a pill that leaves only the image, which Return pastes.
// Then New makes a pinboard, a double click renames it in place, a card dragged onto its tab lands on it,
// and the overflow menu quits.
TEST_F(PanelFiltersEndToEnd, FilterSuggestionsAndPinboardTabs) {
    using EndToEnd::Shown;
    quint32 panel = openPanel();
    ASSERT_NE(panel, 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(waitForRow(QStringLiteral("card")));
    ASSERT_FALSE(firstCardIsTheImage()) << "the newest card is a text";
    // Typed only once the panel has the keyboard: keys typed before then go to whatever had it.
    ASSERT_TRUE(waitUntil([&] { return isActive(panel); })) << "the panel never got the keyboard";
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("@ima")}));
    // The suggestions follow the whole typed text, as soon as the program gets to it; the first is the kind.
    ASSERT_TRUE(report().waitFor([](const Shown& s) { return s.has(QStringLiteral("focus")) && s.text == u"@ima"; }))
        << report().text().toStdString();
    const std::optional<Shown> suggestion = waitForRow(QStringLiteral("suggestion"));
    ASSERT_TRUE(suggestion) << "no suggestion list\n" << report().text().toStdString();
    EXPECT_EQ(suggestion->text, QStringLiteral("Image"));
    ASSERT_TRUE(click(suggestion->rect.center()));
    // The search runs after its debounce, off the main thread.
    ASSERT_TRUE(waitUntil([&] { return firstCardIsTheImage(); })) << "the image card never came first";
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return clipboardTargets().contains(QStringLiteral("image/png")); }))
        << "only the image was left to paste: " << clipboardTargets().toStdString();
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));

    // New makes a pinboard; a double click on its tab renames it in place.
    ASSERT_TRUE(makeActive(target.window));
    panel = openPanel();
    ASSERT_NE(panel, 0u);
    chromeOrigin(panel);
    const std::optional<Shown> newButton = waitForRow(QStringLiteral("tab.new"));
    ASSERT_TRUE(newButton) << report().text().toStdString();
    ASSERT_TRUE(click(newButton->rect.center()));
    ASSERT_TRUE(waitUntil([&] { return sql(QStringLiteral("SELECT name FROM pinboard")) == u"New Pinboard"; }))
        << sql(QStringLiteral("SELECT count(*) FROM pinboard")).toStdString();
    const std::optional<Shown> created = waitForRow(QStringLiteral("tab.pinboard"), QStringLiteral("New Pinboard"));
    ASSERT_TRUE(created) << report().text().toStdString();
    ASSERT_TRUE(click(created->rect.center(), 2));
    ASSERT_TRUE(report().waitFor([&](const Shown& s) {
        return s.kind == QStringLiteral("widget") && s.path.endsWith(QStringLiteral("QLineEdit")) &&
               s.has(QStringLiteral("focus")) && s.rect.intersects(created->rect);
    })) << "the rename field over the tab has the keyboard\n" << report().text().toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("Receipts")}));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return sql(QStringLiteral("SELECT name FROM pinboard")) == u"Receipts"; }))
        << sql(QStringLiteral("SELECT name FROM pinboard")).toStdString();

    // Back on the history, the newest card dragged onto the pinboard's tab lands on that pinboard.
    const std::optional<Shown> clipboardTab = waitForRow(QStringLiteral("tab.clipboard"));
    ASSERT_TRUE(clipboardTab);
    ASSERT_TRUE(click(clipboardTab->rect.center()));
    ASSERT_TRUE(firstCardBecomes(QStringLiteral("charlie three")));
    const std::optional<Shown> newest = waitForRow(QStringLiteral("card"), QStringLiteral("charlie three"));
    const std::optional<Shown> receipts = waitForRow(QStringLiteral("tab.pinboard"), QStringLiteral("Receipts"));
    ASSERT_TRUE(newest && receipts) << report().text().toStdString();
    const QPoint card = newest->rect.center();
    const QPoint tab = receipts->rect.center();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(card.x()), QString::number(card.y())}));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // A drag starts after a few steps of motion, as a hand moves; then the drop target follows the pointer.
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = card + (tab - card) * step / 10;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        QThread::msleep(60);
    }
    xdotool({QStringLiteral("mousemove"), QString::number(tab.x() + 2), QString::number(tab.y())});
    EXPECT_TRUE(report().waitFor([](const Shown& s) {
        return s.is(QStringLiteral("tab.pinboard")) && s.text == u"Receipts" && s.has(QStringLiteral("target"));
    })) << "the tab takes the drop\n" << report().text().toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] {
        return sql(QStringLiteral("SELECT c.text FROM clip c JOIN pinboard p ON c.pinboardID = p.id "
                                  "WHERE p.name = 'Receipts'")) == u"charlie three";
    })) << sql(QStringLiteral("SELECT count(*) FROM clip WHERE pinboardID IS NOT NULL")).toStdString();

    // The overflow menu opens over the panel without hiding it; Up reaches its last entry, which quits.
    const std::optional<Shown> more = report().waitFor(QStringLiteral("PanelOverflowMenu"));
    ASSERT_TRUE(more) << report().text().toStdString();
    ASSERT_TRUE(click(more->rect.center()));
    ASSERT_TRUE(waitForRow(QStringLiteral("action"))) << "the menu opens\n" << report().text().toStdString();
    EXPECT_NE(visiblePanel(), 0u) << "the menu keeps the panel";
    ASSERT_TRUE(typeKeys(QStringLiteral("Up")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; })) << "Quit Sorvanta";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}

namespace {

// The clip editor opened from the panel's keys, with a pinboard to make a new item in.
class EditorEndToEnd : public PanelEndToEnd {
protected:
    void seed(Database& store) override { ASSERT_TRUE(store.createPinboard(QStringLiteral("Notes"), std::nullopt)); }

    // The window with the keyboard once it is the editor of that title; 0 if none comes.
    quint32 editorWithKeyboard(const QString& title) {
        quint32 window = 0;
        waitUntil([&] {
            window = xdotoolOutput({QStringLiteral("getactivewindow")}).toUInt();
            return window != 0 &&
                   xdotoolOutput({QStringLiteral("getwindowname"), QString::number(window)}) == title;
        });
        return xdotoolOutput({QStringLiteral("getwindowname"), QString::number(window)}) == title ? window : 0;
    }
    bool type(const QString& text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }
    // The panel is back and has the keyboard; else, what is shown instead.
    ::testing::AssertionResult panelBack() {
        if (waitUntil([&] {
                const quint32 panel = visiblePanel();
                return panel != 0 && isActive(panel);
            }))
            return ::testing::AssertionSuccess();
        const quint32 active = xdotoolOutput({QStringLiteral("getactivewindow")}).toUInt();
        return ::testing::AssertionFailure()
               << "panel " << visiblePanel() << ", active window " << active << " \""
               << xdotoolOutput({QStringLiteral("getwindowname"), QString::number(active)}).toStdString() << "\"";
    }
};

} // namespace

// Ctrl+E on the second card opens the editor with the keyboard; typed text and Ctrl+Return store it and
// bring the panel back with that clip focused, which Ctrl+R then renames with Return. Ctrl+N on a
// pinboard's tab makes a new item in that pinboard. Escape and the close button store nothing.
TEST_F(EditorEndToEnd, EditRenameNewItemAndCancel) {
    ASSERT_NE(openPanel(), 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(typeKeys(QStringLiteral("Right")));
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+e")));
    ASSERT_NE(editorWithKeyboard(QStringLiteral("Edit Item")), 0u) << "the editor has the keyboard";
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0u; })) << "the panel hid for it";
    ASSERT_TRUE(type(QStringLiteral(" edited")));
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+Return")));
    EXPECT_TRUE(waitUntil([&] { return sql(QStringLiteral("SELECT count(*) FROM clip WHERE text = 'bravo two edited'")) == u"1"; }))
        << sql(QStringLiteral("SELECT group_concat(text, '|') FROM clip")).toStdString();
    ASSERT_TRUE(panelBack());

    // The edited clip is the focused one: the rename lands on it.
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+r")));
    ASSERT_NE(editorWithKeyboard(QStringLiteral("Rename Item")), 0u);
    ASSERT_TRUE(type(QStringLiteral("Trip")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return sql(QStringLiteral("SELECT text FROM clip WHERE title = 'Trip'")) == u"bravo two edited"; }))
        << sql(QStringLiteral("SELECT group_concat(text || ':' || ifnull(title, ''), '|') FROM clip")).toStdString();
    ASSERT_TRUE(panelBack());

    // Tab goes to the pinboard, empty as yet; a new item made there lands in it.
    ASSERT_TRUE(typeKeys(QStringLiteral("Tab")));
    ASSERT_TRUE(report().waitFor(QStringLiteral("EmptyStateView")))
        << "the pinboard is not shown\n" << report().text().toStdString();
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+n")));
    ASSERT_NE(editorWithKeyboard(QStringLiteral("New Text Item")), 0u);
    ASSERT_TRUE(type(QStringLiteral("fresh note")));
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+Return")));
    EXPECT_TRUE(waitUntil([&] {
        return sql(QStringLiteral("SELECT p.name FROM clip c JOIN pinboard p ON c.pinboardID = p.id "
                                  "WHERE c.text = 'fresh note'")) == u"Notes";
    })) << sql(QStringLiteral("SELECT group_concat(text || ':' || ifnull(pinboardID, ''), '|') FROM clip")).toStdString();
    ASSERT_TRUE(panelBack());

    // Escape, then the close button: typed text is not stored either time.
    const QString before = sql(QStringLiteral("SELECT group_concat(text || ':' || ifnull(title, ''), '|') FROM clip"));
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+n")));
    ASSERT_NE(editorWithKeyboard(QStringLiteral("New Text Item")), 0u);
    ASSERT_TRUE(type(QStringLiteral("dropped")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(panelBack()) << "Escape cancels";
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+e")));
    const quint32 editor = editorWithKeyboard(QStringLiteral("Edit Item"));
    ASSERT_NE(editor, 0u);
    ASSERT_TRUE(type(QStringLiteral(" dropped")));
    ASSERT_TRUE(askToClose(editor));
    ASSERT_TRUE(panelBack()) << "the close button cancels";
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(text || ':' || ifnull(title, ''), '|') FROM clip")), before);
}

TEST_F(PanelEndToEnd, ClickingACardSelectsItAndDoubleClickingPastesIt) {
    // The cards of the bottom strip stand below the toolbar, the first one the strip's inset from the chrome's
    // left edge, 232 wide with gaps of 16; measured once the panel has slid in.
    auto cardCentre = [&](quint32 panel, int index) {
        return chromeOrigin(panel) + QPoint(18 + index * 248 + 116, 65 + 116);
    };
    auto moveTo = [&](const QPoint& p) {
        return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };

    // Newest first: "charlie three", "bravo two", "alpha one". A click on the second card selects it
    // once the double-click interval has passed; Return then pastes it.
    quint32 panel = openPanel();
    ASSERT_NE(panel, 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(selectedCardBecomes(QStringLiteral("charlie three")));
    ASSERT_TRUE(moveTo(cardCentre(panel, 1)));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(selectedCardBecomes(QStringLiteral("bravo two")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return target.text == QStringLiteral("bravo two"); })) << target.text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));

    // A double click pastes the card clicked, here the third.
    ASSERT_TRUE(waitUntil([&] { return isActive(target.window); }));
    target.text.clear();
    panel = openPanel();
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(moveTo(cardCentre(panel, 2)));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return target.text.endsWith(QStringLiteral("alpha one")); })) << target.text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return isActive(target.window); })) << "the target has the keyboard back";
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}

namespace {

// The preview's window while it is mapped; 0 otherwise.
quint32 visiblePreview() {
    return xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Sorvanta Preview$")})
        .section(QLatin1Char('\n'), 0, 0)
        .toUInt();
}

} // namespace

TEST_F(PanelEndToEnd, SpacePreviewsTheCardArrowsMoveItReturnPastesEscapeGivesThePanelTheKeyboard) {
    // Space opens the preview of the focused card with the keyboard; Right moves the panel's selection
    // and the preview with it; Return pastes the clip it shows into the window that had the keyboard.
    ASSERT_NE(openPanel(), 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(typeKeys(QStringLiteral("space")));
    quint32 preview = 0;
    ASSERT_TRUE(waitUntil([&] {
        preview = visiblePreview();
        return preview != 0 && isActive(preview);
    })) << "the preview opens and takes the keyboard";
    EXPECT_NE(visiblePanel(), 0u) << "the panel stays behind it";
    ASSERT_TRUE(typeKeys(QStringLiteral("Right")));
    ASSERT_TRUE(selectedCardBecomes(QStringLiteral("bravo two")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return target.text == QStringLiteral("bravo two"); })) << target.text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return visiblePreview() == 0 && visiblePanel() == 0; }));

    // Escape closes only the preview: the panel has the keyboard again and typing reaches its search.
    ASSERT_TRUE(waitUntil([&] { return isActive(target.window); }));
    const quint32 panel = openPanel();
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(typeKeys(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] {
        preview = visiblePreview();
        return preview != 0 && isActive(preview);
    }));
    ASSERT_TRUE(typeKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return visiblePreview() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return hasKeyboard(panel); })) << "the panel has the keyboard back";
    EXPECT_NE(visiblePanel(), 0u);
    ASSERT_TRUE(
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("alpha")}));
    ASSERT_TRUE(firstCardBecomes(QStringLiteral("alpha one")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    ASSERT_TRUE(typeKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return target.text.endsWith(QStringLiteral("alpha one")); }))
        << target.text.toStdString() << "\n" << situation();
}

namespace {

// A link among the clips, and a stand-in browser registered in the test's own data folder as the default
// handler of web links: it writes down each address it is asked to open.
class PanelOpenEndToEnd : public PanelEndToEnd {
protected:
    void SetUp() override {
        const QString applications = root.filePath(QStringLiteral("data/applications"));
        opened = root.filePath(QStringLiteral("opened.txt"));
        const QString browser = root.filePath(QStringLiteral("fake-browser.sh"));
        EndToEnd::writeFile(browser, "#!/bin/sh\necho \"$1\" >> '" + opened.toUtf8() + "'\n");
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EndToEnd::writeFile(applications + QStringLiteral("/fake-browser.desktop"),
                            "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + browser.toUtf8() +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        const QByteArray defaults = "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                                    "x-scheme-handler/https=fake-browser.desktop\n";
        EndToEnd::writeFile(root.filePath(QStringLiteral("config/mimeapps.list")), defaults);
        EndToEnd::writeFile(applications + QStringLiteral("/mimeapps.list"), defaults);
        PanelEndToEnd::SetUp();
    }
    // The link is the oldest clip: the last card.
    void seed(Database& store) override {
        ClipItem link;
        link.kind = ClipKind::link;
        link.text = QStringLiteral("https://example.org/e2e-open");
        link.createdAt = Date::now().addingSeconds(-60);
        link.fingerprint = Fingerprint::text(link.text);
        link.uuid = link.fingerprint.left(12);
        store.insertClip(link, false, false);
    }
    QString openedText() const {
        QFile file(opened);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    QString opened;
};

} // namespace

// Ctrl+O opens the focused card with its default application and the panel steps aside; Ctrl+W closes the
// panel and Ctrl+Q quits the program, as in its other windows.
TEST_F(PanelOpenEndToEnd, CtrlOOpensTheLinkCtrlWClosesCtrlQQuits) {
    ASSERT_NE(openPanel(), 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(typeKeys(QStringLiteral("End")));
    ASSERT_TRUE(selectedCardBecomes(QStringLiteral("https://example.org/e2e-open")));
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+o")));
    EXPECT_TRUE(waitUntil([&] { return openedText() == QStringLiteral("https://example.org/e2e-open"); }))
        << openedText().toStdString() << "\n" << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; })) << "the panel steps aside for the browser";

    ASSERT_TRUE(makeActive(target.window));
    ASSERT_NE(openPanel(), 0u);
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+w")));
    EXPECT_TRUE(waitUntil([&] { return visiblePanel() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return isActive(target.window); })) << "closing gives the keyboard back";

    ASSERT_NE(openPanel(), 0u);
    ASSERT_TRUE(typeKeys(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(app.waitForFinished(20'000)) << "Ctrl+Q on the panel quits";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
