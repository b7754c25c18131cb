// First openings of the real program's windows, as a person meets them, on the bench's own Xvfb with a window
// manager and a tray host:
//   - the settings window from the tray: the icon right-clicked and the menu's "Settings…" chosen with the keys
//     (XTest), timed from the Return that chooses it; the first opening after a start and later ones (closed
//     with Escape in between);
//   - the panel's first opening after a start by its hot key (XTest), over a store of 10,000 and 100,000 clips.
// A window counts as open once it is viewable and the program has drawn into it: the X server's DAMAGE
// extension reports every drawing into the window, and the first one after the window was mapped is its first
// frame (the toolkit draws a window it was asked to show whole, in one piece; drawing into a window that is not
// viewable reports nothing). Every figure is from a fresh start of the program; p50 and worst over the starts.
//
//   opening_bench [--program PATH] [--starts N] [--later N] [--pause MS] [--clips N[,N...]]
//                 [--wm openbox|xfwm4] [--only panel|settings] [--load N]
// --pause is how long after the hot keys are held the first key or click comes (default 1000 ms, a person's
// reach for the keyboard); --load keeps N more processes busy on the same cores, as on a loaded machine. Beside
// each time, the processor time the program spent meanwhile, which does not depend on the load. Skips (exit 0) without
// Xvfb, a window manager or trayer. Run it alone on the cores it is given (taskset): the program, its X server and the
// bench share them.
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"
#include "support/PrivateXServer.h"
#include "support/XTestKeys.h"
#include "support/XcbHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sqlite3.h>
#include <sys/uio.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

namespace {

using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void reportProcessor(const char* what, const std::vector<double>& values) {
    if (!values.empty())
        std::printf("  %-52s p50 %7.1f ms  worst %7.1f ms\n", what, percentile(values, 0.5), percentile(values, 1.0));
}

void report(const char* what, const std::vector<double>& values, double goal) {
    if (values.empty()) {
        std::printf("  %-52s no samples\n", what);
        return;
    }
    const double worst = percentile(values, 1.0);
    std::printf("  %-52s p50 %7.1f ms  worst %7.1f ms  n=%zu  (goal %.0f ms every time: %s)\n", what,
                percentile(values, 0.5), worst, values.size(), goal, worst <= goal ? "met" : "MISSED");
}

// The processor time the program's threads have had, in ms: the main thread's and all of them together
// (schedstat counts in nanoseconds, where the tick-based counters count in 10 ms steps).
struct ProcessorTime {
    double main = 0, all = 0;
    static ProcessorTime of(qint64 pid) {
        ProcessorTime t;
        auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() / 1e6 : 0.0;
        };
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const double ms = read(tasks + u'/' + tid + QStringLiteral("/schedstat"));
            t.all += ms;
            if (tid.toLongLong() == pid)
                t.main = ms;
        }
        return t;
    }
    ProcessorTime operator-(const ProcessorTime& o) const { return {main - o.main, all - o.all}; }
};

// The DAMAGE extension spoken directly (its xcb binding is not among the build's packages): the version
// handshake, and a damage object on a window that reports every drawing into it.
xcb_extension_t damageExtension = {"DAMAGE", 0};

struct DamageNotify {
    uint8_t responseType;
    uint8_t level;
    uint16_t sequence;
    uint32_t drawable;
    uint32_t damage;
    uint32_t timestamp;
    int16_t area[4];
    int16_t geometry[4];
};
static_assert(sizeof(DamageNotify) == 32);

bool damageQueryVersion(xcb_connection_t* c) {
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t clientMajor, clientMinor;
    } request{0, 0, 0, 1, 1};
    iovec parts[2] = {{&request, sizeof request}, {nullptr, 0}};
    xcb_protocol_request_t info{1, &damageExtension, 0, 0};
    const unsigned int sequence = xcb_send_request(c, 0, parts, &info);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    const bool ok = reply && !error;
    std::free(reply);
    std::free(error);
    return ok;
}

void damageCreate(xcb_connection_t* c, xcb_window_t window) {
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t damage, drawable;
        uint8_t level, pad[3];
    } request{0, 1, 0, xcb_generate_id(c), window, 0 /* raw rectangles */, {0, 0, 0}};
    iovec parts[2] = {{&request, sizeof request}, {nullptr, 0}};
    xcb_protocol_request_t info{1, &damageExtension, 1, 1};
    xcb_send_request(c, 0, parts, &info);
}

// Every top-level window made on the display since the bench began, its size, whether it is mapped, and when it
// was last mapped and first drawn into after that.
class WindowWatch {
public:
    struct Window {
        int width = 0, height = 0;
        bool overrideRedirect = false;
        bool mapped = false;
        Steady::time_point mappedAt{};
        std::optional<Steady::time_point> paintedAt; // the first drawing since the last map
        std::optional<quint32> pid;
    };

    WindowWatch() {
        c = connectToDisplay(screen);
        if (!c)
            return;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &damageExtension);
        if (!damage || !damage->present || !damageQueryVersion(c)) {
            xcb_disconnect(c);
            c = nullptr;
            return;
        }
        damageEvent = damage->first_event;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        pidAtom = intern(c, "_NET_WM_PID");
        symbols = xcb_key_symbols_alloc(c);
        xcb_flush(c);
    }
    ~WindowWatch() {
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (c)
            xcb_disconnect(c);
    }
    bool ok() const { return c != nullptr; }

    // Reads what the server sent, waiting at most `waitMs` for the first of it.
    void pump(int waitMs) {
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, waitMs);
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
            std::free(event);
        }
    }

    // Pumps until `done` holds; false after `timeoutMs`. `idle` runs between reads (a log to look at).
    bool until(const std::function<bool()>& done, int timeoutMs = 30'000) {
        const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Steady::now() > deadline)
                return false;
            pump(2);
        }
        return true;
    }

    // The program's windows matching `is`, mapped since `since` and drawn into after that.
    std::optional<std::pair<xcb_window_t, Window>> painted(qint64 pid, Steady::time_point since,
                                                           const std::function<bool(const Window&)>& is) {
        for (auto& [id, w] : windows) {
            if (w.mapped && w.mappedAt >= since && w.paintedAt && is(w) && ownedBy(id, w, pid))
                return std::make_pair(id, w);
        }
        return std::nullopt;
    }
    // A viewable window of the program matching `is`, as the server has it now: for a window made and mapped
    // at start-up, before the watch could follow it.
    xcb_window_t viewable(qint64 pid, const std::function<bool(const Window&)>& is) {
        for (auto& [id, w] : windows) {
            if (!is(w) || !ownedBy(id, w, pid))
                continue;
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
            const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (shown)
                return id;
        }
        return 0;
    }
    const Window* window(xcb_window_t id) const {
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : &it->second;
    }

    // The window's top-left corner on the root window.
    std::optional<std::pair<int, int>> rootPosition(xcb_window_t id) {
        xcb_translate_coordinates_reply_t* r =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr);
        if (!r)
            return std::nullopt;
        const auto at = std::make_pair(int(r->dst_x), int(r->dst_y));
        std::free(r);
        return at;
    }

    void press(std::initializer_list<xcb_keysym_t> chord) { pressChord(c, symbols, chord); }
    void click(int x, int y, uint8_t button) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, int16_t(x), int16_t(y), 0);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }
    void movePointer(int x, int y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, int16_t(x), int16_t(y), 0);
        xcb_flush(c);
    }

private:
    bool ownedBy(xcb_window_t id, Window& w, qint64 pid) {
        if (!w.pid) {
            xcb_get_property_reply_t* r =
                xcb_get_property_reply(c, xcb_get_property(c, 0, id, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (r && xcb_get_property_value_length(r) == 4)
                w.pid = *static_cast<quint32*>(xcb_get_property_value(r));
            std::free(r);
        }
        return w.pid && qint64(*w.pid) == pid;
    }

    void handle(xcb_generic_event_t* event) {
        const uint8_t type = event->response_type & 0x7f;
        const auto now = Steady::now();
        if (type == damageEvent) {
            auto it = windows.find(reinterpret_cast<DamageNotify*>(event)->drawable);
            if (it != windows.end() && it->second.mapped && !it->second.paintedAt)
                it->second.paintedAt = now;
            return;
        }
        switch (type) {
        case XCB_CREATE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (e->parent != screen->root)
                return;
            Window& w = windows[e->window];
            w.width = e->width;
            w.height = e->height;
            w.overrideRedirect = e->override_redirect;
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, e->window, XCB_CW_EVENT_MASK, &mask);
            damageCreate(c, e->window);
            xcb_flush(c);
            return;
        }
        case XCB_MAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (auto it = windows.find(e->window); it != windows.end() && e->event == e->window) {
                it->second.mapped = true;
                it->second.mappedAt = now;
                it->second.paintedAt.reset();
            }
            return;
        }
        case XCB_UNMAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            if (auto it = windows.find(e->window); it != windows.end() && e->event == e->window)
                it->second.mapped = false;
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (auto it = windows.find(e->window); it != windows.end() && e->event == e->window) {
                it->second.width = e->width;
                it->second.height = e->height;
            }
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            if (e->event == e->window)
                windows.erase(e->window);
            return;
        }
        default:
            return;
        }
    }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
    xcb_atom_t pidAtom = 0;
    uint8_t damageEvent = 0;
    std::map<xcb_window_t, Window> windows;
};

bool isSettingsWindow(const WindowWatch::Window& w) {
    return w.width == 820 && w.height == 632 && !w.overrideRedirect;
}
bool isPanel(const WindowWatch::Window& w) {
    return !isSettingsWindow(w) && w.width >= 400 && w.height >= 150;
}
bool isMenu(const WindowWatch::Window& w) {
    return w.overrideRedirect && w.width >= 60 && w.height >= 60;
}
bool isTrayIcon(const WindowWatch::Window& w) {
    return w.width > 0 && w.width <= 64 && w.height <= 64;
}

// A private home with a filled store, and the environment that runs the program in it.
struct Home {
    QTemporaryDir folder;
    QString dataDir;
    QProcessEnvironment env;

    bool make(int clips, const QString& display) {
        dataDir = folder.filePath(QStringLiteral("data/Sorvanta"));
        sqlite3* fill = ClipGenerator::createStoreConnection(dataDir);
        if (!fill || ClipGenerator::fillThroughSql(fill, clips) != clips)
            return false;
        sqlite3_close_v2(fill);
        QDir().mkpath(folder.filePath(QStringLiteral("config/Sorvanta")));
        QFile settings(folder.filePath(QStringLiteral("config/Sorvanta/settings.json")));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(R"({"hasCompletedOnboarding": true, "soundEffects": false})");
        settings.close();
        // No session bus: the tray icon speaks the X11 tray protocol that trayer hosts.
        env = privateEnvironment(folder.path(), display);
        return true;
    }
    QString log() const { return dataDir + QStringLiteral("/logs/sorvanta.log"); }
    bool logHas(const char* line) const {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(line);
    }
};

// One start of the program: up when its hot keys are held and capture runs.
class Run {
public:
    Run(const QString& program, Home& home, WindowWatch& watch) : home(home), watch(watch) {
        QFile::remove(home.log());
        process.setProcessEnvironment(home.env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {});
        // The log is read every 20 ms, not at every X event, so the bench takes little from the start it waits on.
        auto nextRead = Steady::now();
        const auto ready = [&] {
            if (Steady::now() < nextRead)
                return false;
            nextRead = Steady::now() + std::chrono::milliseconds(20);
            return home.logHas("Hot keys held") && home.logHas("Capture started");
        };
        up = process.waitForStarted(10'000) && watch.until(ready, 60'000);
    }
    ~Run() {
        process.terminate();
        if (!process.waitForFinished(10'000))
            process.kill();
        process.waitForFinished(5'000);
    }
    bool isUp() const { return up; }
    qint64 pid() const { return process.processId(); }
    void pause(int ms) {
        const auto until = Steady::now() + std::chrono::milliseconds(ms);
        watch.until([&] { return Steady::now() >= until; }, ms + 1000);
    }

    // Until the program's window matching `is` is mapped after `since` and drawn into; its id, or 0.
    xcb_window_t waitPainted(Steady::time_point since, const std::function<bool(const WindowWatch::Window&)>& is,
                             double* ms = nullptr, int timeoutMs = 30'000) {
        std::optional<std::pair<xcb_window_t, WindowWatch::Window>> found;
        if (!watch.until([&] { return (found = watch.painted(pid(), since, is)).has_value(); }, timeoutMs))
            return 0;
        if (ms)
            *ms = msBetween(since, *found->second.paintedAt);
        return found->first;
    }
    bool waitUnmapped(xcb_window_t id) {
        return watch.until([&] {
            const WindowWatch::Window* w = watch.window(id);
            return !w || !w->mapped;
        });
    }

private:
    Home& home;
    WindowWatch& watch;
    QProcess process;
    bool up = false;
};

// Opening times and what they cost the program in processor time.
struct Samples {
    std::vector<double> ms, mainCpu, allCpu;
    void add(double opening, const ProcessorTime& spent) {
        ms.push_back(opening);
        mainCpu.push_back(spent.main);
        allCpu.push_back(spent.all);
    }
    void print(const QString& what, double goal) const {
        report(what.toUtf8().constData(), ms, goal);
        reportProcessor("  processor time of the main thread meanwhile", mainCpu);
        reportProcessor("  processor time of all the program's threads meanwhile", allCpu);
    }
};

// The panel's first opening after each start: the hot key to the panel viewable and drawn.
bool panelFirstOpenings(const QString& program, Home& home, WindowWatch& watch, int starts, int pause,
                        Samples& figures) {
    for (int start = 0; start < starts; ++start) {
        Run run(program, home, watch);
        if (!run.isUp()) {
            std::printf("  start %d: the program did not come up\n", start + 1);
            return false;
        }
        run.pause(pause);
        const ProcessorTime before = ProcessorTime::of(run.pid());
        const auto t0 = Steady::now();
        watch.press({XK_Shift_L, XK_Super_L, XK_v});
        double ms = 0;
        if (!run.waitPainted(t0, isPanel, &ms)) {
            std::printf("  start %d: no panel after the hot key\n", start + 1);
            return false;
        }
        const ProcessorTime spent = ProcessorTime::of(run.pid()) - before;
        std::printf("    start %2d: hot key to the panel painted %7.1f ms (main thread %6.1f ms of processor)\n",
                    start + 1, ms, spent.main);
        figures.add(ms, spent);
    }
    return true;
}

// The settings window from the tray's menu, first and `later` more times after each start.
bool settingsOpenings(const QString& program, Home& home, WindowWatch& watch, int starts, int later, int pause,
                      Samples& first, Samples& again) {
    for (int start = 0; start < starts; ++start) {
        Run run(program, home, watch);
        if (!run.isUp()) {
            std::printf("  start %d: the program did not come up\n", start + 1);
            return false;
        }
        // The icon, once the tray host has embedded it.
        xcb_window_t icon = 0;
        watch.until([&] { return (icon = watch.viewable(run.pid(), isTrayIcon)) != 0; });
        if (!icon) {
            std::printf("  start %d: no tray icon\n", start + 1);
            return false;
        }
        run.pause(pause);
        std::printf("    start %2d:", start + 1);
        for (int opening = 0; opening <= later; ++opening) {
            // The tray may still be placing the icon: where it is now, and again when a click brought no menu.
            bool menu = false;
            for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
                const std::optional<std::pair<int, int>> at = watch.rootPosition(icon);
                const WindowWatch::Window* iconWindow = watch.window(icon);
                if (!at || !iconWindow)
                    break;
                watch.movePointer(0, 400);
                const auto menuAsked = Steady::now();
                watch.click(at->first + iconWindow->width / 2, at->second + iconWindow->height / 2, 3);
                menu = run.waitPainted(menuAsked, isMenu, nullptr, 3'000) != 0;
            }
            if (!menu) {
                std::printf(" no menu on the icon's right click\n");
                return false;
            }
            // From the bottom: Quit, About, Welcome Guide, Check for Updates, Settings.
            for (int i = 0; i < 5; ++i)
                watch.press({XK_Up});
            run.pause(50);
            const ProcessorTime before = ProcessorTime::of(run.pid());
            const auto t0 = Steady::now();
            watch.press({XK_Return});
            double ms = 0;
            const xcb_window_t window = run.waitPainted(t0, isSettingsWindow, &ms);
            if (!window) {
                std::printf(" no settings window after the menu's Settings…\n");
                return false;
            }
            const ProcessorTime spent = ProcessorTime::of(run.pid()) - before;
            std::printf(" %7.1f", ms);
            (opening == 0 ? first : again).add(ms, spent);
            run.pause(300);
            watch.press({XK_Escape});
            if (!run.waitUnmapped(window)) {
                std::printf(" Escape did not close the settings window\n");
                return false;
            }
            run.pause(200);
        }
        std::printf(" ms (first, then later openings)\n");
    }
    return true;
}

// Keeps `count` processes busy on the bench's cores, as other programs keep a loaded machine busy.
std::vector<std::unique_ptr<QProcess>> startLoad(int count) {
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        if (p->waitForStarted(5'000))
            load.push_back(std::move(p));
    }
    return load;
}

QString optionText(int argc, char** argv, const char* name, const QString& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], name))
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return fallback;
}

std::unique_ptr<QProcess> startHelper(const QString& display, const QString& program, const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p->setProcessEnvironment(env);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program, args);
    return p->waitForStarted(10'000) ? std::move(p) : nullptr;
}

void stop(std::unique_ptr<QProcess>& p) {
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(5'000))
        p->kill();
    p->waitForFinished(5'000);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString program = optionText(argc, argv, "--program",
                                       QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/sorvanta"));
    const int starts = intOption(argc, argv, "--starts", 10);
    const int later = intOption(argc, argv, "--later", 4);
    const int pause = intOption(argc, argv, "--pause", 1000);
    const QString wm = optionText(argc, argv, "--wm", QStringLiteral("openbox"));
    const QString only = optionText(argc, argv, "--only", QString());
    const int loadCount = intOption(argc, argv, "--load", 0);
    std::vector<int> clipCounts;
    for (const QString& n : optionText(argc, argv, "--clips", QStringLiteral("10000,100000")).split(u','))
        clipCounts.push_back(n.toInt());

    for (const QString& needed : {wm, QStringLiteral("trayer")}) {
        if (QStandardPaths::findExecutable(needed).isEmpty()) {
            std::printf("opening_bench: no %s; skipped\n", qPrintable(needed));
            return 0;
        }
    }
    QProcess xvfb;
    const QString display = startPrivateXServer(xvfb, "opening_bench");
    if (display.isEmpty())
        return 0;
    qputenv("DISPLAY", display.toLocal8Bit());
    WindowWatch watch;
    if (!watch.ok()) {
        std::puts("opening_bench: the X server has no DAMAGE extension; skipped");
        return 0;
    }
    std::unique_ptr<QProcess> windowManager = startHelper(display, wm, {});
    std::unique_ptr<QProcess> tray = startHelper(display, QStringLiteral("trayer"),
                                                 {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                  "--height", "32", "--SetDockType", "true", "--transparent", "false"});
    // Both take their selections before the program comes: the window manager's frames and the tray's window.
    watch.until([] { return false; }, 1500);
    std::printf("opening_bench: %s under %s, %d starts, pause %d ms after the hot keys are held, %d busy processes\n",
                qPrintable(program), qPrintable(wm), starts, pause, loadCount);
    std::vector<std::unique_ptr<QProcess>> load = startLoad(loadCount);

    int status = 0;
    for (size_t i = 0; i < clipCounts.size() && status == 0; ++i) {
        const int clips = clipCounts[i];
        Home home;
        if (!home.make(clips, display)) {
            std::puts("opening_bench: could not fill the store");
            status = 1;
            break;
        }
        if (only.isEmpty() || only == QLatin1String("panel")) {
            std::printf("== the panel's first opening after a start, %d clips\n", clips);
            Samples panel;
            if (!panelFirstOpenings(program, home, watch, starts, pause, panel))
                status = 1;
            panel.print(QStringLiteral("hot key to the panel painted, %1 clips").arg(clips), 150);
        }
        // The settings window does not read the history: one store size says it.
        if (i == 0 && (only.isEmpty() || only == QLatin1String("settings"))) {
            std::printf("== the settings window from the tray menu, %d clips\n", clips);
            Samples first, again;
            if (!settingsOpenings(program, home, watch, starts, later, pause, first, again))
                status = 1;
            first.print(QStringLiteral("menu's Settings… to the window painted, first"), 300);
            again.print(QStringLiteral("menu's Settings… to the window painted, later"), 50);
        }
    }
    for (auto& p : load)
        stop(p);
    stop(tray);
    stop(windowManager);
    xvfb.terminate();
    xvfb.waitForFinished(5'000);
    return status;
}
