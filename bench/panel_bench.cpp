// The panel with 100,000 clips on an X server (run it through tests/e2e/run-e2e.sh):
//   - the hot key (sent with XTest) to the panel mapped with its first frame painted, first and later opens;
//   - a typed character to the search field showing it, and to the results painted;
//   - the time of one frame while scrolling the strip, the list and the grid;
//   - resident memory with the panel shown;
//   - painting one card: text cards of 2,400 characters (the generated mix and prose), a code card cold and
//     cached, a rich-text card whose decoding has not finished (it must not decode on the main thread).
//   panel_bench [--clips N] [--rounds N]      (default: 100000 clips, 20 rounds)
//   panel_bench --cards-only                  (the card figures alone; no X server needed)
//   panel_bench --cards-only --text-card      (the text cards alone, for a profiler)
#include "support/BenchOptions.h"
#include "support/BenchProbes.h"
#include "support/ClipGenerator.h"
#include "support/XTestKeys.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/Scheduler.h"
#include "core/Settings.h"
#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"
#include "platform/HotKeyManager.h"
#include "platform/x11/X11Platform.h"
#include "ui/cards/CardPainter.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/cards/CardViewTasks.h"
#include "ui/panel/ClipCollectionView.h"
#include "ui/panel/EmptyStateView.h"
#include "ui/panel/KeyCatcher.h"
#include "ui/panel/PanelController.h"
#include "ui/panel/PanelKeyHandler.h"
#include "ui/panel/PanelRootView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/panel/SearchField.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sqlite3.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void report(const char* what, std::vector<double> values, double limit, bool p95 = false) {
    if (values.empty()) {
        std::printf("  %-50s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double p) { return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))]; };
    const double judged = p95 ? at(0.95) : at(0.5);
    std::printf("  %-50s p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms  n=%zu  (limit %s %.0f ms: %s)\n", what, at(0.5),
                at(0.95), values.back(), values.size(), p95 ? "p95" : "p50", limit, judged <= limit ? "met" : "MISSED");
}

// Presses keys the way a keyboard does, through XTest on a connection of its own.
class Keyboard {
public:
    Keyboard() : c(xcb_connect(nullptr, nullptr)), symbols(xcb_key_symbols_alloc(c)) {}
    ~Keyboard() {
        xcb_key_symbols_free(symbols);
        xcb_disconnect(c);
    }
    void press(std::initializer_list<xcb_keysym_t> chord) { pressChord(c, symbols, chord); }

private:
    xcb_connection_t* c;
    xcb_key_symbols_t* symbols;
};

class BenchSurroundings : public PanelSurroundings {
public:
    FloatingWindows* floatingWindows() override { return floating.get(); }
    std::unique_ptr<FloatingWindows> floating = X11Platform::makeFloatingWindows();
};

// When a widget last painted.
class PaintClock : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            last = Steady::now();
        return QObject::eventFilter(watched, event);
    }
    Steady::time_point last{};
};

// Painting single cards into an image the size of a regular strip card at twice the pixels, as a
// screen of that density would.
void cardPaintFigures(int rounds, bool textCardOnly) {
    std::printf("== card painting, %d rounds\n", rounds);
    QImage canvas(2 * 232, 2 * 232, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    CardScene scene;
    CardState state;
    const QRectF rect(0, 0, 232, 232);
    // Wall-clock time, and the main thread's own processor time beside it (the raster engine hands
    // large fills to its worker threads, whose wake-ups cost most on a loaded machine).
    std::vector<double> cpu;
    auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    auto time = [&](const ClipItem& clip, const CardBodyData& body = {}) {
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        const double cpuStart = threadMs();
        const auto start = Steady::now();
        CardPainter::paint(p, rect, clip, state, scene, body);
        cpu.push_back(threadMs() - cpuStart);
        return msBetween(start, Steady::now());
    };
    auto reportCpu = [&](const char* what) {
        report(what, cpu, 2);
        cpu.clear();
    };
    ClipGenerator generator;
    auto longText = [&](ClipKind kind) {
        ClipItem clip;
        clip.kind = kind;
        while (clip.text.size() < 2400)
            clip.text += generator.nextText().text + QLatin1Char(' ');
        clip.text.truncate(2400);
        clip.fingerprint = Fingerprint::text(clip.text);
        clip.uuid = clip.fingerprint.left(12);
        return clip;
    };

    ClipItem text = longText(ClipKind::text);
    text.text.replace(QLatin1Char('{'), QLatin1Char('('));
    std::vector<double> textFrames, searchFrames, codeCold, codeWarm, richFrames;
    time(text); // fonts and the shadow picture are made once per process
    cpu.clear();
    for (int i = 0; i < rounds; ++i) {
        text.id = i + 1; // a new clip each time: nothing of it is cached
        textFrames.push_back(time(text));
    }
    report("paint a text card of 2,400 characters", textFrames, 2);
    reportCpu("  main-thread processor time of it");
    // The mix above reads as code (it has code lines in it); prose of the same length gets the text body.
    ClipItem prose;
    prose.kind = ClipKind::text;
    const QStringList& vocabulary = ClipGenerator::vocabulary();
    for (int w = 0; prose.text.size() < 2400; ++w) {
        prose.text += vocabulary.at((w * 7919) % vocabulary.size());
        prose.text += w % 97 == 96   ? QStringLiteral(".\n\n")
                      : w % 13 == 12 ? QStringLiteral(". ")
                                     : QStringLiteral(" ");
    }
    prose.text.truncate(2400);
    prose.fingerprint = Fingerprint::text(prose.text);
    std::vector<double> proseFrames, proseAgain;
    for (int i = 0; i < rounds; ++i) {
        prose.id = 300000 + i;
        proseFrames.push_back(time(prose));
    }
    report("paint a prose text card of 2,400 characters", proseFrames, 2);
    reportCpu("  main-thread processor time of it");
    for (int i = 0; i < rounds; ++i) {
        prose.id = 300000 + i;
        proseAgain.push_back(time(prose));
    }
    report("  the same cards again (laid-out text cached)", proseAgain, 2);
    reportCpu("  main-thread processor time of it");
    if (textCardOnly)
        return;
    scene.searchTerms = {QStringLiteral("the"), QStringLiteral("an")};
    for (int i = 0; i < rounds; ++i)
        searchFrames.push_back(time(text));
    scene.searchTerms.clear();
    report("  the same with two search terms highlighted", searchFrames, 2);
    reportCpu("  main-thread processor time of it");

    // Code: the first paint highlights and fills the cache, later paints read it.
    auto codeClip = [](int i) {
        ClipItem code;
        code.kind = ClipKind::text;
        code.id = 100000 + i;
        code.text = QStringLiteral(
                        "function step%1(a, b) {\n    const total = a + b * 42; // sum\n    return \"x\" + total;\n}\n")
                        .arg(i)
                        .repeated(30)
                        .left(2400);
        code.fingerprint = Fingerprint::text(code.text);
        return code;
    };
    for (int i = 0; i < rounds; ++i)
        codeCold.push_back(time(codeClip(i)));
    report("paint a code card of 2,400 characters, first time", codeCold, 2);
    reportCpu("  main-thread processor time of it");
    for (int i = 0; i < rounds; ++i)
        codeWarm.push_back(time(codeClip(i)));
    report("  the same cards again (highlighting cached)", codeWarm, 2);
    reportCpu("  main-thread processor time of it");

    // Rich text whose blob has not been decoded: the card paints its plain text and leaves the
    // decoding to a worker.
    QTemporaryDir folder;
    scene.blobsDir = folder.path();
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    std::atomic<int> decodedOnMain{0};
    std::atomic<int> decoded{0};
    CardViewTasks::Loaders loaders;
    loaders.richText = [&](const QString&, const QString&, bool) {
        if (QThread::currentThreadId() == mainThread)
            ++decodedOnMain;
        ++decoded;
        QThread::msleep(5);
        return std::optional<StyledText>();
    };
    CardViewTasks tasks(nullptr, loaders);
    for (int i = 0; i < rounds; ++i) {
        ClipItem rich = longText(ClipKind::richText);
        rich.id = 200000 + i;
        rich.blobPath = QStringLiteral("rich-%1.rtf").arg(i);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        const auto start = Steady::now();
        CardPainter::paint(p, rect, rich, state, scene, tasks.prepare(rich, scene));
        richFrames.push_back(msBetween(start, Steady::now()));
    }
    waitFor([&] { return tasks.runningCount() == 0; });
    report("paint a rich-text card while its decoding runs", richFrames, 2);
    std::printf("  rich-text decodings: %d, on the main thread: %d\n", int(decoded), int(decodedOnMain));
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cards-only") == 0) {
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            QApplication app(argc, argv);
            setvbuf(stdout, nullptr, _IOLBF, 0);
            const bool textCard =
                std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--text-card") == 0; });
            cardPaintFigures(intOption(argc, argv, "--rounds", 200), textCard);
            return 0;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("panel_bench needs an X server: run it through tests/e2e/run-e2e.sh");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 100000);
    const int rounds = intOption(argc, argv, "--rounds", 20);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QTemporaryDir temporary;
    const QString root = temporary.path() + "/store";
    sqlite3* raw = ClipGenerator::createStoreConnection(root);
    if (!raw)
        return 1;
    if (ClipGenerator::fillThroughSql(raw, clips) != clips)
        return 1;
    sqlite3_close_v2(raw);
    std::printf("== panel_bench, %d clips\n", clips);

    Database store(root);
    UserDefaults defaults(temporary.path() + "/settings.json");
    AppModel::Services services;
    services.defaults = &defaults;
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    services.worker = &SnapshotWorker::pooled();
    AppModel model(store, services);
    // As at start-up: the first snapshot is loaded before anyone opens the panel.
    model.refresh(false, 0);
    if (!waitFor([&] { return model.appliedSnapshotCount() >= 1; }))
        return 1;
    std::printf("  model holds %lld clips; resident before the first open: %.0f MB\n",
                static_cast<long long>(model.clips().size()), residentMB());

    BenchSurroundings around;
    PanelController panel(model, defaults, NotificationCenter::defaultCenter(), around);
    model.setPanel(&panel);
    PanelKeyHandler keys(model, defaults, panel,
                         [&defaults] { return Theme::position(defaults, QCoreApplication::arguments()); });
    HotKeyManager hotKeys(defaults, X11Platform::makeHotKeyRegistrar().release());
    hotKeys.start();
    hotKeys.setAction(ShortcutID::activation, [&] { panel.toggle(); });
    // As the application does once the first history is in.
    const auto warmStart = Steady::now();
    panel.prepare();
    std::printf("  panel built and drawn off screen after start-up: %.1f ms (not on the hot key's path)\n",
                msBetween(warmStart, Steady::now()));
    bool painted = false;
    QObject::connect(&panel, &PanelController::firstFramePainted, [&] { painted = true; });
    Keyboard keyboard;

    // A person presses the hot key some time after start-up, not in the same turn of the event loop.
    waitFor([] { return false; }, 1000);
    std::vector<double> firstOpen, laterOpens;
    for (int round = 0; round < rounds; ++round) {
        painted = false;
        const auto start = Steady::now();
        keyboard.press({XK_Shift_L, XK_Super_L, XK_v});
        if (!waitFor([&] { return painted; }))
            return 1;
        (round == 0 ? firstOpen : laterOpens).push_back(msBetween(start, Steady::now()));
        if (round == 0)
            panel.window()->root()->setKeyHandler([&](QKeyEvent* e) { return keys.handle(e); });
        waitFor([&] { return panel.state() == PanelController::State::shown; });
        if (round == 0)
            std::printf("  resident with the panel shown: %.0f MB (limit 150 MB: %s)\n", residentMB(),
                        residentMB() <= 150 ? "met" : "MISSED");
        if (round + 1 < rounds) {
            keyboard.press({XK_Escape});
            if (!waitFor([&] { return panel.state() == PanelController::State::hidden; }))
                return 1;
        }
    }
    report("hot key to first frame, first open", firstOpen, 100);
    report("hot key to first frame, later opens", laterOpens, 50);

    // Typing: a character on the cards opens the search; two Backspaces close it again.
    PanelRootView* rootView = panel.window()->root();
    PaintClock fieldPaint, cardsPaint;
    rootView->searchField()->installEventFilter(&fieldPaint);
    rootView->collection()->viewport()->installEventFilter(&cardsPaint);
    rootView->emptyState()->installEventFilter(&cardsPaint);
    std::vector<double> echo, results, afterDebounce;
    const xcb_keysym_t letters[] = {XK_e, XK_a, XK_o, XK_t, XK_s};
    for (int round = 0; round < rounds; ++round) {
        waitFor([&] { return panel.window()->isActiveWindow() && rootView->keyCatcher()->hasFocus(); }, 5000);
        const quint64 applied = model.appliedSnapshotCount();
        Steady::time_point appliedAt{};
        const QMetaObject::Connection c =
            QObject::connect(&model, &AppModel::snapshotApplied, [&] { appliedAt = Steady::now(); });
        const auto start = Steady::now();
        keyboard.press({letters[round % 5]});
        if (!waitFor([&] { return fieldPaint.last > start && !model.searchText().isEmpty(); })) {
            std::printf("  no echo: field painted %d, search text '%s', focus %s\n", fieldPaint.last > start,
                        qPrintable(model.searchText()),
                        QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
            return 1;
        }
        echo.push_back(msBetween(start, fieldPaint.last));
        if (!waitFor([&] { return model.appliedSnapshotCount() > applied && cardsPaint.last > appliedAt; })) {
            std::printf("  no results: applied %d, cards painted %d\n", model.appliedSnapshotCount() > applied,
                        cardsPaint.last > appliedAt);
            return 1;
        }
        results.push_back(msBetween(start, cardsPaint.last));
        afterDebounce.push_back(msBetween(start, cardsPaint.last) - AppModel::searchDebounceSeconds * 1000);
        QObject::disconnect(c);
        // The first Backspace deletes the character; the second, in the empty field, ends the search.
        keyboard.press({XK_BackSpace});
        waitFor([&] { return model.searchText().isEmpty(); }, 5000);
        const quint64 before = model.appliedSnapshotCount();
        keyboard.press({XK_BackSpace});
        if (!waitFor([&] { return !model.isSearching() && model.appliedSnapshotCount() > before; })) {
            std::printf("  Backspace did not end the search: searching %d, text '%s'\n", model.isSearching(),
                        qPrintable(model.searchText()));
            return 1;
        }
    }
    report("typed character to the field showing it", echo, 50);
    report("typed character to the results painted", results, 50);
    report("  the same less the search debounce of 120 ms", afterDebounce, 50);

    // Scrolling: one frame per 24-point step, painted at once, in each arrangement.
    auto scrollFrames = [&](const char* what, PanelPosition position) {
        defaults.set(Settings::Keys::panelPosition, PanelPositions::rawValue(position));
        panel.relayout(false);
        ClipCollectionView* view = rootView->collection();
        QScrollBar* bar = position == PanelPosition::bottom ? view->horizontalScrollBar() : view->verticalScrollBar();
        waitFor([&] { return bar->maximum() > 0; }, 5000);
        std::vector<double> frames;
        bar->setValue(0);
        for (int i = 0; i < 400; ++i) {
            const auto start = Steady::now();
            bar->setValue(bar->value() + 24);
            view->viewport()->repaint();
            frames.push_back(msBetween(start, Steady::now()));
            QCoreApplication::processEvents();
        }
        // Far into the history as well: the cost does not grow with the position.
        bar->setValue(bar->maximum() / 2);
        for (int i = 0; i < 100; ++i) {
            const auto start = Steady::now();
            bar->setValue(bar->value() + 24);
            view->viewport()->repaint();
            frames.push_back(msBetween(start, Steady::now()));
            QCoreApplication::processEvents();
        }
        report(what, frames, 16, true);
        // The same steps with only the cards painted, into a picture: what the frames spend beyond the
        // cards is the window's chrome behind them and the copy to the screen.
        std::vector<double> cardsOnly;
        QImage picture(view->viewport()->size() * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(view->devicePixelRatioF());
        for (int i = 0; i < 100; ++i) {
            picture.fill(Qt::transparent);
            const auto start = Steady::now();
            bar->setValue(bar->value() + 24);
            view->viewport()->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            cardsOnly.push_back(msBetween(start, Steady::now()));
            QCoreApplication::processEvents();
        }
        report("  of which the cards alone", cardsOnly, 16, true);
    };
    scrollFrames("scroll frame, bottom strip", PanelPosition::bottom);
    scrollFrames("scroll frame, side list", PanelPosition::left);
    scrollFrames("scroll frame, window grid", PanelPosition::window);
    std::printf("  resident at the end: %.0f MB\n", residentMB());
    cardPaintFigures(rounds * 10, false);
    panel.hide(false);
    waitFor([&] { return panel.state() == PanelController::State::hidden; }, 5000);
    return 0;
}
