// The status item of the real program in a tray host (trayer) on a private X server: the icon is
// embedded, a right click opens its menu, a left click asks for the panel, a second start of the
// program hands the request to the running one and ends, and the icon follows its setting when another
// program edits the settings file. The menu's Settings… and the panel's overflow menu open the one settings
// window. Run once per window manager; waits poll with generous time-outs.
#include "EndToEndSupport.h"
#include "support/XcbHelpers.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args) {
    return run(QStringLiteral("xdotool"), args);
}

bool trayHostRuns() {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c)
        return false;
    const xcb_atom_t selection = intern(c, "_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = r && r->owner != XCB_NONE;
    std::free(r);
    xcb_disconnect(c);
    return owned;
}

// The windows from `window` up to the root, in that order.
std::vector<xcb_window_t> ancestry(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> chain;
    while (window != XCB_NONE) {
        chain.push_back(window);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
        const bool atRoot = !tree || tree->root == window;
        std::free(tree);
        if (atRoot)
            break;
        window = parent;
    }
    return chain;
}

// The process a window says it belongs to (_NET_WM_PID); 0 when it says nothing.
quint32 windowPid(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const quint32 pid =
        r && xcb_get_property_value_length(r) == 4 ? *static_cast<quint32*>(xcb_get_property_value(r)) : 0;
    std::free(r);
    return pid;
}

// The window is on screen (it and every window above it mapped) inside a window of the tray host's process.
bool shownInTray(const QString& window, qint64 trayPid) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c)
        return false;
    const xcb_window_t id = window.toUInt();
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
    bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    bool inTray = false;
    if (shown) {
        for (xcb_window_t above : ancestry(c, id))
            inTray = inTray || (above != id && windowPid(c, above) == quint32(trayPid));
    }
    xcb_disconnect(c);
    return shown && inTray;
}

// The window's map state; nothing once no such window exists.
std::optional<uint8_t> mapState(const QString& window) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c)
        return std::nullopt;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window.toUInt()), nullptr);
    std::optional<uint8_t> state;
    if (attributes)
        state = attributes->map_state;
    std::free(attributes);
    xcb_disconnect(c);
    return state;
}

// Another client holds the keyboard, as an open menu does. Asked with a grab on a window of this client that is
// not on screen: the X server answers AlreadyGrabbed while another client holds the keyboard and NotViewable
// otherwise, so asking never takes the keyboard itself.
bool keyboardHeldByAnother() {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connectToDisplay(screen);
    if (!c)
        return false;
    const xcb_window_t unmapped = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, unmapped, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_grab_keyboard_reply_t* r = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, unmapped, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    std::free(r);
    xcb_disconnect(c);
    return held;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry(const QString& window) {
    const QString shell = xdotool({"getwindowgeometry", "--shell", window});
    Geometry g;
    bool complete = true;
    auto value = [&](const char* key) {
        for (const QString& line : shell.split(u'\n')) {
            if (line.startsWith(QLatin1String(key) + u'='))
                return line.section(u'=', 1).toInt();
        }
        complete = false;
        return 0;
    };
    g.x = value("X");
    g.y = value("Y");
    g.width = value("WIDTH");
    g.height = value("HEIGHT");
    if (!complete)
        return std::nullopt;
    return g;
}

class TrayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is not installed";
        dataHome = root.filePath(QStringLiteral("data"));
        const QString configHome = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        // The guide was completed before, so no window but the tray's own comes up.
        EndToEnd::writeFile(configHome + QStringLiteral("/Sorvanta/settings.json"), R"({"hasCompletedOnboarding": true})");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), root.filePath(QStringLiteral("widgets.txt")));
        // No session bus: Qt's tray icon goes to the X11 tray protocol that trayer speaks.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    void TearDown() override {
        for (auto& p : processes) {
            p->terminate();
            if (!p->waitForFinished(10'000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    int logCount(const QString& line) const { return EndToEnd::logText(dataHome).count(line); }
    bool startTray() {
        tray = EndToEnd::startProcess(processes, env, QStringLiteral("trayer"),
                                      {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                       "32", "--SetDockType", "true", "--transparent", "false"});
        return tray && waitUntil(trayHostRuns);
    }
    QString settingsPath() const {
        return env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Sorvanta/settings.json");
    }
    // The settings file as the program left it, with one key changed.
    QByteArray settingsWith(const QString& key, bool value) const {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
        settings.insert(key, value);
        return QJsonDocument(settings).toJson();
    }
    // The icon: a small visible window of the program, embedded in the tray.
    std::optional<std::pair<QString, Geometry>> findIcon(qint64 pid) {
        for (const QString& window :
             xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split(u'\n', Qt::SkipEmptyParts)) {
            const std::optional<Geometry> where = geometry(window);
            if (where && where->width > 0 && where->width <= 64 && where->height <= 64)
                return std::make_pair(window, *where);
        }
        return std::nullopt;
    }

    // A menu of the program is shown with its entries and holds the keyboard. The menu shows a moment before
    // the X server hands it the keyboard; keys sent meanwhile go to the window with the focus.
    bool menuHoldsKeyboard() const {
        const bool shown = EndToEnd::WidgetReport(root.filePath(QStringLiteral("widgets.txt")))
                               .waitFor([](const EndToEnd::Shown& s) {
                                   return s.kind == QStringLiteral("row") && s.is(QStringLiteral("action"));
                               })
                               .has_value();
        if (shown && waitUntil(keyboardHeldByAnother))
            return true;
        std::printf("the menu %s\n", shown ? "never held the keyboard" : "was never shown");
        return false;
    }

    QTemporaryDir root;
    QProcess* tray = nullptr;
    QString dataHome;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(TrayEndToEnd, IconMenuAndASecondStart) {
    ASSERT_TRUE(startTray()) << "trayer did not take the tray selection";
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    std::optional<Geometry> where;
    ASSERT_TRUE(waitUntil([&] {
        const auto icon = findIcon(app->processId());
        if (icon)
            where = icon->second;
        return icon.has_value();
    })) << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(logCount(QStringLiteral("No system tray runs")), 0);
    const QString x = QString::number(where->x + where->width / 2);
    const QString y = QString::number(where->y + where->height / 2);

    xdotool({"mousemove", "--sync", x, y, "click", "3"});
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Status menu opened")) == 1; }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_TRUE(waitUntil([&] { return !xdotool({"search", "--onlyvisible", "--name", "^Sorvanta Menu$"}).isEmpty(); }))
        << "the menu window is on screen";
    ASSERT_TRUE(menuHoldsKeyboard());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return xdotool({"search", "--onlyvisible", "--name", "^Sorvanta Menu$"}).isEmpty(); }));

    const int shownBefore = logCount(QStringLiteral("Showing the panel"));
    // Away and back: a move with --sync to where the pointer already is never returns.
    xdotool({"mousemove", "--sync", "0", "400"});
    xdotool({"mousemove", "--sync", x, y, "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Showing the panel")) == shownBefore + 1; }))
        << "a left click asks for the panel";

    // A second start hands its request to the running program and ends.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Another start asked for the panel")) == 1; }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Showing the panel")) == shownBefore + 2; }));
    EXPECT_EQ(logCount(QStringLiteral("Launch ")), 1) << "the second start never launched";
    EXPECT_EQ(app->state(), QProcess::Running);
}

// Another program turns the icon off in the settings file while Sorvanta runs, edited in place; then back on,
// replacing the file the way editors save. The icon leaves the tray and comes back.
TEST_F(TrayEndToEnd, TheIconFollowsEditsOfTheSettingsFile) {
    ASSERT_TRUE(startTray()) << "trayer did not take the tray selection";
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    QString icon;
    ASSERT_TRUE(waitUntil([&] {
        const auto found = findIcon(app->processId());
        if (found)
            icon = found->first;
        return found && shownInTray(icon, tray->processId());
    })) << qPrintable(EndToEnd::logText(dataHome));
    // The shortcuts are registered before the icon is made, so hiding it leaves a way to the panel.

    const QByteArray hidden = settingsWith(QStringLiteral("showInMenuBar"), false);
    ASSERT_FALSE(hidden.isEmpty()) << "the program keeps its settings file";
    EndToEnd::writeFile(settingsPath(), hidden);
    EXPECT_TRUE(waitUntil([&] { return !shownInTray(icon, tray->processId()) && !findIcon(app->processId()); }))
        << "the icon leaves the tray";

    const QString edited = settingsPath() + QStringLiteral(".edited");
    EndToEnd::writeFile(edited, settingsWith(QStringLiteral("showInMenuBar"), true));
    std::filesystem::rename(edited.toStdString(), settingsPath().toStdString());
    EXPECT_TRUE(waitUntil([&] {
        const auto found = findIcon(app->processId());
        return found && shownInTray(found->first, tray->processId());
    })) << "the icon is back in the tray";
    EXPECT_EQ(app->state(), QProcess::Running);
}

// The menu's "Settings…", chosen with the keyboard, opens the settings window with the keyboard on
// General; a click on "About" switches; Escape closes; opened again it comes back where it was left.
TEST_F(TrayEndToEnd, MenuSettingsOpensTheSettingsWindowAndEscapeClosesIt) {
    ASSERT_TRUE(startTray()) << "trayer did not take the tray selection";
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    std::optional<Geometry> icon;
    ASSERT_TRUE(waitUntil([&] {
        const auto found = findIcon(app->processId());
        if (found)
            icon = found->second;
        return found.has_value();
    })) << qPrintable(EndToEnd::logText(dataHome));
    const QString x = QString::number(icon->x + icon->width / 2);
    const QString y = QString::number(icon->y + icon->height / 2);
    auto chooseSettings = [&] {
        const int requested = logCount(QStringLiteral("Settings requested"));
        const int opened = logCount(QStringLiteral("Status menu opened"));
        xdotool({"mousemove", "--sync", "0", "400"});
        xdotool({"mousemove", "--sync", x, y, "click", "3"});
        if (!waitUntil([&] { return logCount(QStringLiteral("Status menu opened")) > opened; }) || !menuHoldsKeyboard())
            return false;
        // From the bottom: Quit, About, Welcome Guide, Check for Updates, Settings.
        xdotool({"key", "--delay", "80", "Up", "Up", "Up", "Up", "Up", "Return"});
        if (waitUntil([&] { return logCount(QStringLiteral("Settings requested")) > requested; }))
            return true;
        std::printf("the menu's keys brought no request\n");
        return false;
    };
    auto settingsWindow = [&] {
        for (const QString& w : xdotool({"search", "--onlyvisible", "--pid", QString::number(app->processId()),
                                         "--name", "^Sorvanta$"})
                                    .split(u'\n', Qt::SkipEmptyParts)) {
            const std::optional<Geometry> g = geometry(w);
            if (g && g->width == 820 && g->height == 632)
                return w;
        }
        return QString();
    };

    ASSERT_TRUE(chooseSettings());
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = settingsWindow()).isEmpty(); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(logCount(QStringLiteral("Opening the settings on general")), 1);
    EXPECT_TRUE(waitUntil([&] { return xdotool({"getactivewindow"}) == window; })) << "the window has the keyboard";

    // The About row: sixth in the sidebar, under the header.
    xdotool({"mousemove", "--window", window, "100", QString::number(88 + 5 * 34 + 16), "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Settings pane about")) == 1; }))
        << qPrintable(EndToEnd::logText(dataHome));

    xdotool({"windowmove", "--sync", window, "40", "60"});
    const std::optional<Geometry> left = geometry(window);
    ASSERT_TRUE(left);
    const QString first = window;
    xdotool({"key", "--window", window, "Escape"});
    ASSERT_TRUE(waitUntil([&] { return settingsWindow().isEmpty(); })) << "Escape closes the window";
    EXPECT_EQ(mapState(first), std::optional<uint8_t>(XCB_MAP_STATE_UNMAPPED)) << "closed, the window is kept hidden";

    // Opened again: the same X window where it was left, on the pane asked for, with the keyboard.
    ASSERT_TRUE(chooseSettings());
    ASSERT_TRUE(waitUntil([&] { return !(window = settingsWindow()).isEmpty(); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(window, first) << "the same window, not a new one";
    EXPECT_EQ(logCount(QStringLiteral("Opening the settings on general")), 2);
    EXPECT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Settings pane general")) == 1; }))
        << "Settings… shows General again";
    const std::optional<Geometry> back = geometry(window);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::make_pair(back->x, back->y), std::make_pair(left->x, left->y)) << "where it was left";
    EXPECT_TRUE(waitUntil([&] { return xdotool({"getactivewindow"}) == window; }));
    EXPECT_EQ(app->state(), QProcess::Running);
}

// From a shown panel, the overflow menu's "Settings…", chosen with the keyboard, hides the panel and brings the
// settings window up with the keyboard.
TEST_F(TrayEndToEnd, OverflowMenuSettingsHidesThePanelAndRaisesTheWindow) {
    // In the left column the panel's More button sits at a known place whatever the screen's width.
    EndToEnd::writeFile(settingsPath(), R"({"hasCompletedOnboarding": true, "panelPosition": "left"})");
    ASSERT_TRUE(startTray()) << "trayer did not take the tray selection";
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(waitUntil([&] { return findIcon(app->processId()).has_value() && logCount(QStringLiteral("Capture started")) > 0; }))
        << qPrintable(EndToEnd::logText(dataHome));

    const auto visible = [&](const QString& size) {
        for (const QString& w : xdotool({"search", "--onlyvisible", "--pid", QString::number(app->processId()),
                                         "--name", "^Sorvanta$"})
                                    .split(u'\n', Qt::SkipEmptyParts)) {
            const std::optional<Geometry> g = geometry(w);
            // Wider than the tray's icon; with no size asked, anything but the settings window.
            if (g && g->width > 64 && (size.isEmpty() ? g->width != 820 || g->height != 632
                                     : QStringLiteral("%1x%2").arg(g->width).arg(g->height) == size))
                return w;
        }
        return QString();
    };
    const auto hasKeyboard = [](const QString& window) { return EndToEnd::hasKeyboard(window.toUInt()); };
    QString panel;
    ASSERT_TRUE(EndToEnd::pressPanelKey(dataHome));
    ASSERT_TRUE(waitUntil([&] { return !(panel = visible(QString())).isEmpty() && hasKeyboard(panel); }))
        << qPrintable(EndToEnd::logText(dataHome));

    // The chrome starts 28 inside the window; More is the toolbar's last button, 14 in from the chrome's edge.
    std::optional<Geometry> placed;
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Geometry> now = geometry(panel);
        const bool settled = now && placed && now->x == placed->x && now->y == placed->y;
        placed = now;
        QThread::msleep(150);
        return settled;
    })) << "the panel never came to rest";
    xdotool({"mousemove", "--sync", QString::number(placed->x + 28 + 304 - 14 - 15),
             QString::number(placed->y + 28 + 14 + 15), "click", "1"});
    ASSERT_TRUE(menuHoldsKeyboard()) << "the overflow menu did not open";
    // From the bottom: Quit, About, Check for Updates, Welcome Guide, Settings.
    xdotool({"key", "--delay", "80", "Up", "Up", "Up", "Up", "Up", "Return"});

    QString settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = visible(QStringLiteral("820x632"))).isEmpty(); }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(logCount(QStringLiteral("Opening the settings on general")), 1);
    EXPECT_TRUE(waitUntil([&] { return visible(QString()).isEmpty(); })) << "the panel is hidden";
    EXPECT_TRUE(waitUntil([&] { return hasKeyboard(settings); })) << "the settings window has the keyboard";
    EXPECT_EQ(app->state(), QProcess::Running);
}

// Without a tray the item counts as hidden; a tray that starts later takes the icon in.
TEST_F(TrayEndToEnd, ATrayStartedLaterTakesTheIcon) {
    QProcess* app = EndToEnd::startProcess(processes, env, QStringLiteral(SORVANTA_BIN), {});
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("No system tray runs")) == 1; }))
        << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_FALSE(findIcon(app->processId()));
    ASSERT_TRUE(startTray());
    EXPECT_TRUE(waitUntil([&] { return findIcon(app->processId()).has_value(); }));
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
