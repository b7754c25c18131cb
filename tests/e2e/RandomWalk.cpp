// A randomized walk of the real program on a private X server (run through run-walk.sh): from a seed it sends
// keys, clicks and menu choices to whatever the program shows (the panel, the preview, the editor, the settings
// window, the guide, the tray menu, the paste stack, their menus and alerts) while another program keeps copying
// texts, links, pictures and files. Where the controls are comes from the program's widget report.
//
// A failure is the program ending, a sanitizer report in its output, a window that does not answer a probe
// through its event loop within 5 s (see Walk::Prober), or a store that fails SQLite's integrity check at the end. On a
// failure the seed, the last 50 actions and the program's output go to the standard output and to a report file.
//
//   e2e_walk [--seed N]... [--seeds N,N,...] [--actions N] [--minutes M] [--keep-going] [--report-dir DIR]
//            [--verbose]
// E2E_WALK_PROGRAM names another program to walk instead of the one built beside the walk.
// With --minutes it walks fresh seeds until the time is up. A seed gives the same choices step by step; what they
// meet depends on the program's timing, so a repeat is close to the failing run rather than identical.
#include "EndToEndSupport.h"
#include "RandomWalkParts.h"
#include "core/store/Database.h"
#include "support/ImageFixtures.h"
#include "support/TargetProgram.h"
#include "support/SourceTree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <deque>
#include <random>
#include <sqlite3.h>

namespace {

using EndToEnd::Shown;
using Walk::Dice;

// The settings of one run: parse fills them once in main, and each WalkRun then reads them through
// a reference. The two times at the end have no argument of their own.
struct Options {
    QList<quint64> seeds;
    // The limit for one seed, not for the whole run. With --minutes each fresh seed gets the same
    // number, and the deadline can cut the last walk short.
    int actions = 120;
    double minutes = 0; // > 0: fresh seeds until the time is up
    // Without it main stops at the first seed that fails; with it the remaining seeds, or the
    // remaining minutes, are still walked and the failures are listed together at the end.
    bool keepGoing = false;
    bool verbose = false;
    // Empty means the current folder, see reportBase.
    QString reportDir;
    // A probe unanswered this long is a hang. One answered later, but within the grace, is reported as slow and
    // not failed: a loaded machine can hold a process back that long, a hung one answers never.
    int probeMs = 5000;
    // Measured over all attempts of one check, not per probe. When probe after probe runs into the
    // 5 s limit, attempts begin at about 0, 5, 10, 15, 20 and 25 s, and the loop in probeProgram
    // gives up at 30 s.
    int graceMs = 30'000;
};

// The program walked: the one built beside the walk, or E2E_WALK_PROGRAM (a wrapper that starts it under a
// debugger, or another build of it).
QString programPath() {
    // A variable that is set but empty counts as not set, since both give an empty string here.
    const QString chosen = qEnvironmentVariable("E2E_WALK_PROGRAM");
    return chosen.isEmpty() ? QStringLiteral(SORVANTA_BIN) : chosen;
}

// The name goes into messages, the report and its file name. Nothing here starts or asks the
// window manager, so the script around the walk has to set the variable to match the one it runs.
QString windowManager() {
    const QString wm = qEnvironmentVariable("E2E_WINDOW_MANAGER");
    return wm.isEmpty() ? QStringLiteral("openbox") : wm;
}

// Texts of the entries that would quit the program, in every language it speaks: the walk never chooses them.
QStringList quitTexts() {
    // The English texts come first, so they stay forbidden even when no translation file can be
    // found or read. A file that is not valid JSON gives an empty table and adds nothing.
    QStringList texts = {QStringLiteral("Quit Sorvanta"), QStringLiteral("Quit")};
    QDirIterator it(SourceTree::path(QStringLiteral("resources/translations")), {QStringLiteral("*.json")});
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        // An empty translation must stay out of the list: isForbidden compares whole texts, so an
        // empty entry would match each control that has no text and the walk would stop clicking
        // them.
        for (const char* key : {"Quit Sorvanta", "Quit"})
            if (const QString t = table.value(QLatin1String(key)).toString(); !t.isEmpty())
                texts << t;
    }
    return texts;
}

// Looked for as plain pieces of text, in this order. drain searches new output with 64 bytes of
// the old in front, so a mark has to stay within that length to be found when it is split over two
// reads; the longest here has 35 characters.
const QStringList sanitizerMarks = {
    QStringLiteral("ERROR: AddressSanitizer"),  QStringLiteral("AddressSanitizer:DEADLYSIGNAL"),
    QStringLiteral("runtime error:"),           QStringLiteral("ERROR: LeakSanitizer"),
    QStringLiteral("WARNING: ThreadSanitizer"), QStringLiteral("SUMMARY: UndefinedBehaviorSanitizer"),
};

// Gives the first mark in the list's order, not the one that stands first in the text. Empty means
// no mark was found, and the callers test for just that.
QString sanitizerReport(const QByteArray& output) {
    const QString text = QString::fromUtf8(output);
    for (const QString& mark : sanitizerMarks)
        if (text.contains(mark))
            return mark;
    return {};
}

// A closing line break counts as one more, empty line: "a\nb\nc\n" with a count of 2 splits into
// four parts, keeps the last two and gives "c\n".
QString lastLines(const QString& text, int count) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return lines.join(QLatin1Char('\n'));
}

// Classes and names of what a person clicks; what only shows (labels, frames, notes) is chosen less often.
bool looksClickable(const Shown& s) {
    // Each word is looked for anywhere in the last part of the path, in upper or lower case, so a
    // longer name that holds one of them counts as well. The answer just sets the weight in
    // pickControl (8 or 1); what is called not clickable here is still clicked now and then.
    static const QStringList shows = {
        QStringLiteral("Label"),        QStringLiteral("Divider"),    QStringLiteral("Section"),
        QStringLiteral("settingsCard"), QStringLiteral("viewport"),   QStringLiteral("Detail"),
        QStringLiteral("RootView"),     QStringLiteral("Frame"),      QStringLiteral("Notice"),
        QStringLiteral("message"),      QStringLiteral("hint"),       QStringLiteral("status"),
        QStringLiteral("summary"),      QStringLiteral("Note"),       QStringLiteral("Title"),
        QStringLiteral("progress"),     QStringLiteral("EmptyState"), QStringLiteral("QWidget"),
        QStringLiteral("Error"),        QStringLiteral("textformat"),
    };
    // Rows are settled before the words are tried, so that no word in a row's path can lower its
    // weight.
    if (s.kind == QLatin1String("row"))
        return true;
    // Just the last part of the path is judged: "settingsWindow/QLabel" gives "QLabel", which
    // holds "Label", so it counts as something that only shows. Names of the parents have no say.
    const QString last = s.path.section(QLatin1Char('/'), -1);
    for (const QString& word : shows)
        if (last.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

// What the program shows at one moment, from its widget report.
struct Scene {
    // The report's entries as they came, windows, widgets and rows mixed, in the report's order.
    QList<Shown> all;
    // The entries of the kind "window" with a size above zero, still in the report's order.
    // window() takes the first that fits and act() takes the last menu, so both rest on that
    // order.
    QList<Shown> windows;
    // Empty when neither a focused widget nor the active X window leads to a window of the report;
    // act then makes a move that needs no focus.
    std::optional<Shown> focusWindow; // the window holding the keyboard focus inside the program

    // A window is a menu when a row named "action" lies directly under its path and inside its
    // rectangle. The place is tested too because open windows may share a path, and the entries of
    // one must not make a menu of the other.
    bool isMenu(const Shown& window) const {
        return std::any_of(all.begin(), all.end(), [&](const Shown& s) {
            return s.kind == QLatin1String("row") && s.path == window.path + QStringLiteral("/action") &&
                   window.rect.contains(s.rect.center());
        });
    }
    // Static and of the predicate's shape, so that act can hand it straight to window().
    static bool isFileDialog(const Shown& window) { return window.path.startsWith(QLatin1String("QFileDialog")); }
    // What shows inside the window: its widgets and rows, not wholly scrolled away.
    QList<Shown> inside(const Shown& window) const {
        QList<Shown> found;
        for (const Shown& s : all) {
            // Windows are entries of their own and not parts of another. What is under 4 pixels in
            // either direction is left out, as there is hardly a place in it to click.
            if (s.kind == QLatin1String("window") || s.has(QStringLiteral("hidden")) || s.rect.width() < 4 ||
                s.rect.height() < 4)
                continue;
            // The slash keeps a window whose name merely begins the same from lending its parts.
            // The middle has to lie inside the window because the clicks go there or near it; a
            // row scrolled so far that its middle is outside is dropped although an edge may still
            // show.
            if (s.path.startsWith(window.path + QLatin1Char('/')) && window.rect.contains(s.rect.center()))
                found << s;
        }
        return found;
    }
    // The first window in the report's order that the predicate accepts, as a copy; empty when
    // there is none.
    std::optional<Shown> window(const std::function<bool(const Shown&)>& wanted) const {
        for (const Shown& w : windows)
            if (wanted(w))
                return w;
        return std::nullopt;
    }
};

// One walk from one seed, with a world of its own: setUp builds the folders and starts the
// programs, then check and act take turns, and finish ends the program and tests its store. Each
// problem on the way goes through fail, which writes the report and stops everything. An object is
// good for one call of walk.
class WalkRun {
public:
    WalkRun(quint64 seed, const Options& options, const QStringList& forbidden)
        : seed(seed), options(options), forbidden(forbidden) {}
    // Stops the processes before the members go, so that nothing still writes into the temporary
    // folder while it is removed. After a failure or a clean end this finds nothing left to stop.
    ~WalkRun() { stopAll(); }

    // Walks up to `actions` steps, fewer when `deadline` passes; the failure, empty when there was none.
    QString walk(int actions, const QDeadlineTimer& deadline) {
        // fail also works this early: with no program running and nothing read yet, its lists and
        // output are simply empty.
        if (QString problem = setUp(); !problem.isEmpty())
            return fail(problem);
        // The counter is a member because note and the messages print it. After the loop, or after
        // a failed check, it equals the number of actions done.
        for (step = 0; step < actions && !deadline.hasExpired(); ++step) {
            // The check comes before each action, so trouble made by one action is found at the
            // start of the next step. If step 41 breaks the program, this fails with step at 42,
            // and actions 0 to 41 are done.
            if (QString problem = check(); !problem.isEmpty())
                return fail(problem);
            // Each step rolls its own dice from the seed and the step number. How many numbers one
            // step draws depends on what was shown, and with a single stream that would shift the
            // choices of all later steps.
            Dice dice(seed, quint64(step));
            act(dice);
            reapCopiers();
            // Mostly a moment between actions, now and then none: keys that arrive together find other races.
            Walk::pause(dice.chance(15) ? 0 : dice.between(60, 450));
        }
        // The last action has no next step to check it, so it is checked here, before finish asks
        // the program to end and its state can no longer be told from a normal ending.
        if (QString problem = check(); !problem.isEmpty())
            return fail(problem);
        // By now the helpers are stopped and the program has been told to end, so the screenshot
        // that fail takes here shows what is left of the screen.
        if (QString problem = finish(); !problem.isEmpty())
            return fail(problem);
        return {};
    }

    // Also right after a failure, since fail leaves the counter where it stood.
    int actionsDone() const { return step; }
    // Added up by main for the summary; slow answers do not make the walk fail.
    int slowAnswers = 0;
    // Set by fail; stays empty for a walk without failure.
    QString reportFile;

private:
    // ----- The walk's world: folders, stand-ins, the store, the program -----

    QString setUp() {
        // These three are opened when the object is built, and a constructor cannot return a
        // problem, so they are tested here before anything relies on them.
        if (!root.isValid() || !pages.isListening() || !prober.isValid())
            return QStringLiteral("the walk could not set itself up (folder, page server or X connection)");
        // The writers below take their folders from these members, so the paths have to be set
        // first.
        dataHome = root.filePath(QStringLiteral("data"));
        configHome = root.filePath(QStringLiteral("config"));
        home = root.filePath(QStringLiteral("home"));
        files = root.filePath(QStringLiteral("files"));
        reportPath = root.filePath(QStringLiteral("widgets.txt"));
        opened = root.filePath(QStringLiteral("opened.txt"));
        QDir().mkpath(home);
        writeStandIns();
        writeFiles();
        // Like the files and the settings, the clips are in place before the program starts, and
        // the store is closed again when seedStore returns, so the program finds them as if left
        // by an earlier run.
        seedStore();
        writeSettings();

        // Starts from the walk's own environment, which carries the display along, and then turns
        // home, data, configuration, cache and runtime folders to the temporary one. Without that
        // the program would open the real user's store.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                   EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime"))));
        // Only the stand-ins are installed applications; the MIME database is the system's.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("PATH"),
                   root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Both sides meet at this path: the program writes its widget report there and look()
        // reads it before each action.
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), reportPath);
        // No session bus: no keychain, and the tray icon speaks the X11 tray protocol to trayer.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        // Without it the walk only loses the pastes' destination and a place to click elsewhere.
        if (!target.start())
            std::printf("walk: the target program did not start; walking without it\n");
        // Optional: where trayer is not installed the walk goes on without a tray of its own, and
        // trayClick notes it when it finds no icon.
        if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            EndToEnd::startProcess(helpers, env, QStringLiteral("trayer"),
                                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                    QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                                    QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
        Walk::xdotool({QStringLiteral("windowactivate"), QString::number(target.window)});

        app.setProcessEnvironment(env);
        app.setWorkingDirectory(home);
        // Sanitizers write to the standard error. Merged into one channel, their reports reach
        // drain with the ordinary output and in the order they were written.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(programPath(), {});
        // This tells just that the process exists. Whether it works is seen from the files it
        // writes, hence the two waits that follow.
        if (!app.waitForStarted(30'000))
            return QStringLiteral("the program did not start");
        // Its event loop turns once it writes the widget report; the hot keys are there once its log says so.
        const bool reporting = EndToEnd::waitUntil(
            [&] { return QFile::exists(reportPath) || app.state() == QProcess::NotRunning; }, 120'000);
        // The wait above also ends when the program does, so an early end is told at once and with
        // its real reason, not as a missing report after 120 s.
        if (app.state() == QProcess::NotRunning)
            return programEnded();
        if (!reporting)
            return QStringLiteral("the program wrote no widget report within 120 s of its start");
        // The result is not used: a log without that line costs up to 60 s, and then the walk
        // begins anyway. A program that ended during this wait is caught by the first check.
        EndToEnd::waitUntil(
            [&] {
                return EndToEnd::logText(dataHome).contains(QStringLiteral("Hot keys held")) ||
                       app.state() == QProcess::NotRunning;
            },
            60'000);
        return {};
    }

    void writeStandIns() {
        // One script stands in for every application and browser: it writes down what it was given.
        const QString script = root.filePath(QStringLiteral("bin/walk-open"));
        // "$*" puts all arguments of a call on one line. They are passed to printf as data and not
        // as its format, so a percent sign or a backslash in a link is written down as it is.
        EndToEnd::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened.toUtf8() + "'\n");
        // The desktop entries and the link below run the script directly, which needs the execute
        // bit.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Whatever reaches for xdg-open (a folder shown without a file manager) finds the stand-in too.
        QFile::link(script, root.filePath(QStringLiteral("bin/xdg-open")));
        // The same list serves the MimeType key, which wants the closing semicolon, and the
        // defaults below. Splitting it there gives an empty last part, which is skipped.
        const QByteArray types = "text/plain;text/html;image/png;image/jpeg;application/pdf;inode/directory;"
                                 "application/octet-stream;x-scheme-handler/http;x-scheme-handler/https;"
                                 "x-scheme-handler/mailto;";
        // Two entries with the same script and the same types, so each type has a second
        // application to choose besides the default, which is walk-browser.
        for (const auto& [id, name] : {std::pair{"walk-browser", "Walk Browser"}, {"walk-viewer", "Walk Viewer"}})
            EndToEnd::writeFile(dataHome + QStringLiteral("/applications/%1.desktop").arg(QLatin1String(id)),
                                "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) +
                                    "\nExec=" + script.toUtf8() + " %U\nMimeType=" + types + "\n");
        QByteArray defaults = "[Default Applications]\n";
        for (const QByteArray& type : types.split(';'))
            if (!type.isEmpty())
                defaults += type + "=walk-browser.desktop\n";
        // The same defaults go to the configuration folder and to the data folder, since lookups
        // for mimeapps.list may try either one.
        EndToEnd::writeFile(configHome + QStringLiteral("/mimeapps.list"), defaults);
        EndToEnd::writeFile(dataHome + QStringLiteral("/applications/mimeapps.list"), defaults);
        // The folder has to exist before the link is made in it. XDG_DATA_DIRS names this folder
        // alone, so without the link the program would have no MIME database to tell file types
        // by.
        QDir().mkpath(root.filePath(QStringLiteral("share")));
        if (QFileInfo::exists(QStringLiteral("/usr/share/mime")))
            QFile::link(QStringLiteral("/usr/share/mime"), root.filePath(QStringLiteral("share/mime")));
    }

    // Files the copier offers as file lists.
    void writeFiles() {
        // copySomething picks from these names by its own list, so a name changed here has to
        // change there too. "Folder" comes into being through the file written inside it.
        EndToEnd::writeFile(files + QStringLiteral("/notes.txt"), "Notes the walk copies as a file.\n");
        EndToEnd::writeFile(files + QStringLiteral("/Folder/inner.txt"), "inside a folder\n");
        EndToEnd::writeFile(files + QStringLiteral("/picture.png"), ImageFixtures::png(120, 80));
        EndToEnd::writeFile(files + QStringLiteral("/report.pdf"), "%PDF-1.4\n% not much of a document\n");
        EndToEnd::writeFile(files + QStringLiteral("/tool.sh"), "#!/bin/sh\necho never run\n");
        QFile::setPermissions(files + QStringLiteral("/tool.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The spaces and marks have to survive the way through a file link: in the copied list
        // this name reads na%C3%AFve%20name%20%E2%9C%93.txt.
        EndToEnd::writeFile(files + QStringLiteral("/naïve name ✓.txt"), "a name with marks\n");
    }

    // Opens the store through the program's own Database class, so its tables are made by the same
    // code the program uses. The object closes it at the end of the function.
    void seedStore() {
        Database store(dataHome + QStringLiteral("/Sorvanta"));
        // The clock of the seeded clips. Each one is moved 60 s on, so the first is 59 minutes
        // old, the seventh 53 and the picture 52: all in the past and no two at the same time,
        // which gives them a definite order.
        Date at = Date::now().addingSeconds(-3600);
        auto add = [&](ClipKind kind, const QString& text, std::optional<qint64> pinboard = std::nullopt) {
            ClipItem clip;
            clip.kind = kind;
            clip.text = text;
            // Moves the captured clock and stamps the clip in one go; the next call goes on from
            // there.
            clip.createdAt = at = at.addingSeconds(60);
            clip.fingerprint = Fingerprint::text(text);
            // Made from the text alone, so a seeded clip has the same identifier in each run. Two
            // clips with the same text would get the same one, so the texts have to differ.
            clip.uuid = QStringLiteral("WALK-") + clip.fingerprint.left(12);
            clip.pinboardID = pinboard;
            // One clip is pinned, so the first place is free for it. A second pinned clip on the
            // same pinboard would need a place of its own.
            if (pinboard)
                clip.pinOrder = 0;
            store.insertClip(clip, false, false);
        };
        const std::optional<Pinboard> notes = store.createPinboard(QStringLiteral("Notes"), std::nullopt);
        store.createPinboard(QStringLiteral("Work"), 3);
        add(ClipKind::text, QStringLiteral("alpha one"));
        add(ClipKind::text, QStringLiteral("bravo two\nwith a second line"));
        // Leads to the walk's own page server, so opening or fetching the link needs no outside
        // network.
        add(ClipKind::link, pages.url(1));
        add(ClipKind::text, QStringLiteral("int main() {\n    return 0;\n}\n"));
        add(ClipKind::text, QStringLiteral("#3fa2c4"));
        // Should the pinboard not have been made, the clip still goes in, just without a pin.
        add(ClipKind::text, QStringLiteral("pinned note"), notes ? std::optional(notes->id) : std::nullopt);
        add(ClipKind::text, QStringLiteral("charlie three ✓ naïve"));
        const QByteArray png = ImageFixtures::png(96, 64);
        // The picture's file is written before the clip that names it. When it cannot be opened
        // the clip is left out as well, so no clip points to a picture that is not there.
        QFile picture(store.blobsPath() + QStringLiteral("/walk-picture.png"));
        if (picture.open(QIODevice::WriteOnly)) {
            picture.write(png);
            picture.close();
            ClipItem clip;
            clip.kind = ClipKind::image;
            // The bare file name, to be read relative to the blobs folder used above.
            clip.blobPath = QStringLiteral("walk-picture.png");
            clip.createdAt = at.addingSeconds(60);
            clip.fingerprint = QStringLiteral("walk-picture");
            clip.uuid = QStringLiteral("WALK-PICTURE");
            store.insertClip(clip, false, false);
        }
    }

    // The seed also chooses where the panel stands and whether the guide opens first.
    void writeSettings() {
        // The steps count up from 0, so the largest 64-bit number is one no walk reaches, and the
        // settings get dice that are not those of a step. The order of the draws below is part of
        // what a seed means: a new draw put before them changes the settings of known seeds.
        Dice dice(seed, ~0ull);
        onboarded = !dice.chance(15);
        QJsonObject settings;
        settings.insert(QStringLiteral("hasCompletedOnboarding"), onboarded);
        // "bottom" stands twice among the six, so it comes up twice as often as any other place.
        settings.insert(
            QStringLiteral("panelPosition"),
            dice.pick(QStringList{QStringLiteral("bottom"), QStringLiteral("bottom"), QStringLiteral("top"),
                                  QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("window")}));
        settings.insert(
            QStringLiteral("cardDensity"),
            dice.pick(QStringList{QStringLiteral("compact"), QStringLiteral("regular"), QStringLiteral("large")}));
        EndToEnd::writeFile(configHome + QStringLiteral("/Sorvanta/settings.json"), QJsonDocument(settings).toJson());
    }

    // ----- Failures -----

    QString programEnded() {
        // The last words of a program that has just ended may still be unread. They are read
        // first, because a sanitizer's mark explains the end better than the exit status does.
        drain();
        if (!sanitizerMark.isEmpty())
            return QStringLiteral("a sanitizer report (%1), the program ended").arg(sanitizerMark);
        // For a process ended by a signal, exitCode holds the signal's number, which is what the
        // message shows.
        if (app.exitStatus() == QProcess::CrashExit)
            return QStringLiteral("the program ended by a signal (%1)").arg(app.exitCode());
        return QStringLiteral("the program ended with exit status %1").arg(app.exitCode());
    }

    // Reads what the program wrote; a sanitizer's mark is looked for in the new part only (with a little of the
    // old, a mark may come in two reads), and only the last megabytes are kept.
    void drain() {
        const QByteArray fresh = app.readAll();
        if (fresh.isEmpty())
            return;
        // With 1000 bytes kept and 200 new ones the search begins at byte 936 and covers 264
        // bytes. With less than 64 bytes kept it begins at 0.
        const qsizetype from = std::max<qsizetype>(0, output.size() - 64);
        output += fresh;
        // The first mark stays: later ones are often consequences of it, and the reason should
        // name the cause.
        if (sanitizerMark.isEmpty())
            sanitizerMark = sanitizerReport(output.mid(from));
        // Cutting has to follow the search, as it moves the place the search began at. It waits
        // for 8 MiB and then goes down to 4 MiB, so the large move in memory happens now and then
        // and not at each read.
        if (output.size() > 8 * 1024 * 1024)
            output.remove(0, output.size() - 4 * 1024 * 1024);
    }

    // Between actions: the program runs, has reported nothing, and answers a probe.
    QString check() {
        // Reading first lets the tests below see the newest output. An ended program is settled
        // before a mark alone, since programEnded looks at the mark itself and can say both.
        drain();
        if (app.state() == QProcess::NotRunning)
            return programEnded();
        // Reached while the program still runs, as with a sanitizer that reports and lets the
        // program go on. Waiting for a crash would let such a report pass.
        if (!sanitizerMark.isEmpty())
            return QStringLiteral("a sanitizer report (%1)").arg(sanitizerMark);
        return probeProgram();
    }

    // A window of the program that takes the probe; 0 while it has none.
    quint32 probeWindow() {
        // Hidden windows are asked too, as the search has no --onlyvisible. The first one that
        // takes drops wins, in xdotool's order; text that is no number becomes 0.
        for (const QString& id :
             Walk::xdotoolOutput({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(app.processId())})
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (prober.takesDrops(id.toUInt()))
                return id.toUInt();
        return 0;
    }

    // Asks the window that answered last time and looks for another if that fails, until one
    // answers or the grace is over. An empty result means the program is alive or has no window to
    // ask.
    QString probeProgram() {
        QElapsedTimer waited;
        waited.start();
        for (int attempt = 0; waited.elapsed() < options.graceMs; ++attempt) {
            // The window is remembered between checks, which spares a search at each step. A
            // second attempt searches anew, as the remembered window may have gone or been hidden.
            if (probed == 0 || attempt > 0)
                probed = probeWindow();
            if (probed == 0)
                return {}; // no window yet: nothing to ask
            const Walk::Prober::Result result = prober.probe(probed, options.probeMs);
            drain();
            // A program that dies during the probe leaves it unanswered. Without this test its end
            // would be reported as a hang, 30 s later and with the wrong reason.
            if (app.state() == QProcess::NotRunning)
                return programEnded();
            if (result == Walk::Prober::Result::answered) {
                // The time counts from the first attempt, searches included. When the first probe
                // runs out at 5000 ms and the second is answered after 300 ms, this reports about
                // 5300 ms and the check still passes.
                if (waited.elapsed() > options.probeMs) {
                    ++slowAnswers;
                    std::printf("walk: seed %llu step %d: SLOW, a window answered the probe only after %lld ms\n",
                                static_cast<unsigned long long>(seed), step, static_cast<long long>(waited.elapsed()));
                }
                return {};
            }
            if (result == Walk::Prober::Result::noWindow)
                probed = 0; // gone meanwhile: ask another
        }
        return QStringLiteral("no window of the program answered a probe for %1 s").arg(options.graceMs / 1000);
    }

    // After the walk: the program ends on request, and its store is whole.
    QString finish() {
        // The tray, the copiers and the target program go first, so nothing copies or pastes while
        // the program is closing down.
        stopHelpers();
        app.terminate();
        if (!app.waitForFinished(60'000)) {
            // The failure is settled at this point; the kill serves to free the display and the
            // files and to let the last output be read.
            app.kill();
            app.waitForFinished(10'000);
            drain();
            return QStringLiteral("the program did not end within 60 s of SIGTERM");
        }
        // LeakSanitizer writes its report when the process exits, so this is the one place where a
        // leak from a whole walk can be seen.
        drain();
        if (!sanitizerMark.isEmpty())
            return QStringLiteral("a sanitizer report (%1) while ending").arg(sanitizerMark);
        // A program that leaves SIGTERM to its default ending is accepted, and so is one that
        // catches it and exits. Any other signal here means it crashed while closing down.
        if (app.exitStatus() == QProcess::CrashExit && app.exitCode() != SIGTERM)
            return QStringLiteral("the program ended by signal %1 when asked to end").arg(app.exitCode());
        // Comes last because the program has ended by then, and its store is no longer being
        // written to.
        return integrity();
    }

    // Goes to SQLite directly instead of through Database, so the verdict does not depend on the
    // program's own code. The folder is the one seedStore used.
    QString integrity() {
        const QByteArray path = QFile::encodeName(dataHome + QStringLiteral("/Sorvanta/") + Database::databaseFileName);
        if (!QFile::exists(QString::fromLocal8Bit(path)))
            return QStringLiteral("the program left no store");
        sqlite3* db = nullptr;
        QStringList rows;
        // Without the create flag a missing file is an error and not a new, empty and therefore
        // sound store. Opening for writing lets SQLite recover from a journal should one be left
        // behind.
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            // A sound store gives a single row that says "ok"; otherwise there is a row for each
            // problem. The else belongs to this if: when the statement cannot even be prepared,
            // SQLite's message takes the place of the rows.
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            else
                rows << QString::fromUtf8(sqlite3_errmsg(db));
            // When preparing failed the pointer is null, which sqlite3_finalize accepts.
            sqlite3_finalize(st);
        } else {
            rows << QString::fromUtf8(sqlite3_errmsg(db));
        }
        // Needed after a failed open too, since SQLite usually hands out a handle even then, and
        // the message above was read from it.
        sqlite3_close_v2(db);
        // Compared as a whole: no row at all, or more than one, is a failure as well.
        if (rows == QStringList{QStringLiteral("ok")})
            return {};
        return QStringLiteral("the store's integrity check says: ") + rows.join(QStringLiteral("; "));
    }

    // Collects all it can while the world still stands, writes it out, then stops everything and
    // hands the reason back for walk to return.
    QString fail(const QString& reason) {
        // A failure first seen as a hang may be a sanitizer at work on its report. Reading now
        // shows the mark, and with it the need to wait below.
        drain();
        // A sanitizer prints its first line well before the stacks (they are symbolized first), then ends the
        // program: the report is whole once it has ended.
        if (!sanitizerMark.isEmpty() && app.state() != QProcess::NotRunning)
            app.waitForFinished(120'000);
        // Brings in the stacks that were written during the wait.
        drain();
        // Window 0 stands for the whole screen, so other programs and the tray are in the picture
        // too. It is taken before stopAll clears the screen.
        QGuiApplication::primaryScreen()->grabWindow(0).save(reportBase() + QStringLiteral(".png"));
        QString text;
        text += QStringLiteral("Randomized walk failure\nseed: %1  window manager: %2  step: %3\nreason: %4\n")
                    .arg(seed)
                    .arg(windowManager())
                    .arg(step)
                    .arg(reason);
        // Counts one action more than were done, so the repeat gets past the step that failed:
        // with step at 42 it asks for 43.
        text += QStringLiteral("repeat: make walk SEED=%1 WM=%2   (or: tests/e2e/run-walk.sh <build>/tests/e2e_walk "
                               "--seed %1 --actions %3)\n  the same choices step by step; what they meet hangs on "
                               "timing, so a fault may need a few repeats\n")
                    .arg(seed)
                    .arg(windowManager())
                    .arg(step + 1);
        // Oldest first. One step can leave several lines, so the list may reach back over fewer
        // steps than it has lines.
        text += QStringLiteral("\nlast %1 actions:\n").arg(recent.size());
        for (const QString& line : recent)
            text += QStringLiteral("  ") + line + QLatin1Char('\n');
        // This is what the last look() saw, before the last action took place; it can differ from
        // the screenshot.
        text += QStringLiteral("\nwindows shown last:\n");
        for (const Shown& w : lastScene.windows)
            text += QStringLiteral("  %1 \"%2\" %3,%4 %5x%6\n")
                        .arg(w.path, w.text)
                        .arg(w.rect.x())
                        .arg(w.rect.y())
                        .arg(w.rect.width())
                        .arg(w.rect.height());
        text += QStringLiteral("\nprogram output (last 200 lines):\n") + lastLines(QString::fromUtf8(output), 200);
        text += QStringLiteral("\n\ndiagnostics log (last 40 lines):\n") + lastLines(EndToEnd::logText(dataHome), 40) +
                QLatin1Char('\n');
        reportFile = reportBase() + QStringLiteral(".txt");
        QFile file(reportFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
        std::printf("%s\nwalk: the report is in %s\n", qPrintable(text), qPrintable(reportFile));
        std::fflush(stdout);
        // With --keep-going the next seed starts on the same display, so nothing of this walk may
        // stay behind.
        stopAll();
        return reason;
    }

    // Seed 42 under openbox gives walk-failure-42-openbox, to which fail adds .png and .txt.
    // Another failure of the same seed under the same window manager replaces those files.
    QString reportBase() const {
        const QString dir = options.reportDir.isEmpty() ? QDir::currentPath() : options.reportDir;
        QDir().mkpath(dir);
        return dir + QStringLiteral("/walk-failure-%1-%2").arg(seed).arg(windowManager());
    }

    // Can be called again: the lists are emptied, so a second call has no process to wait for.
    void stopHelpers() {
        for (auto& p : helpers) {
            p->kill();
            p->waitForFinished(5000);
        }
        helpers.clear();
        for (auto& p : copiers) {
            p->kill();
            p->waitForFinished(5000);
        }
        copiers.clear();
        target.stop();
    }

    // For failures and the destructor, where the program need not end in good order, so it is
    // killed without being asked. finish asks it first and comes here with nothing running.
    void stopAll() {
        stopHelpers();
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10'000);
        }
    }

    // ----- Looking -----

    Scene look() {
        // Reads the report afresh. The places in it are those of the moment it was written, so a
        // window may have moved or closed by the time a click arrives; the walk accepts that.
        Scene scene;
        scene.all = EndToEnd::WidgetReport(reportPath).shown();
        for (const Shown& s : scene.all)
            if (s.kind == QLatin1String("window") && s.rect.width() > 0 && s.rect.height() > 0)
                scene.windows << s;
        // Several entries can carry the focus mark. The first one that leads to a window with a
        // size decides; the others are passed over.
        for (const Shown& s : scene.all) {
            if (s.kind == QLatin1String("window") || !s.has(QStringLiteral("focus")))
                continue;
            // Its window by name and place; by name alone for a focus holder out of sight (the panel's key catcher).
            scene.focusWindow = scene.window([&](const Shown& w) {
                // The place is needed because windows can share a path: among two of the same
                // name, the one around the focused widget is meant.
                return s.path.startsWith(w.path + QLatin1Char('/')) && w.rect.contains(s.rect.center());
            });
            if (!scene.focusWindow)
                scene.focusWindow =
                    scene.window([&](const Shown& w) { return s.path.startsWith(w.path + QLatin1Char('/')); });
            if (scene.focusWindow)
                break;
        }
        // A window of the program can have the keyboard with no widget of it focused (the preview): the window
        // manager's active window, told among the program's by its place.
        if (!scene.focusWindow) {
            if (const quint32 active = activeProgramWindow()) {
                // The report does not give X window numbers, so the two are matched by place: the
                // middle of the X window's rectangle has to lie in a reported one. Where windows
                // overlap, the first in the report wins.
                const QString shell = Walk::xdotoolOutput(
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(active)});
                const QRect r = shellGeometry(shell);
                scene.focusWindow = scene.window([&](const Shown& w) { return w.rect.contains(r.center()); });
            }
        }
        // Kept for note, which prints the focused window in front of each action, and for the
        // failure report.
        lastScene = scene;
        return scene;
    }

    // The rectangle xdotool's getwindowgeometry --shell prints; an empty one when it printed none.
    static QRect shellGeometry(const QString& shell) {
        // Each value stands on a line of its own, so the pattern is tied to line starts and ends:
        // "X=100", "Y=40", "WIDTH=24", "HEIGHT=24" give a rectangle of 24 by 24 at 100,40. A
        // missing size becomes -1, which makes the rectangle empty, and that is what trayClick
        // tests. Windows partly off the screen have a negative place, hence the minus sign.
        auto value = [&](const char* name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                                   QRegularExpression::MultilineOption)
                    .match(shell);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    }

    bool isForbidden(const Shown& s) const {
        // Works on a copy, with the mnemonic mark taken out: "&Quit" becomes "Quit".
        QString text = s.text;
        text.remove(QLatin1Char('&'));
        // Catches the entry by its shortcut whatever its text says, so this has to run before the
        // shortcut is cut off below.
        if (text.contains(QStringLiteral("Ctrl+Q")))
            return true;
        // The entry's own text, without the shortcut shown after a tab or two spaces.
        text = text.section(QLatin1Char('\t'), 0, 0).section(QStringLiteral("  "), 0, 0).trimmed();
        // The whole text has to match, so an entry that merely contains one of the words stays
        // open to the walk.
        return forbidden.contains(text);
    }

    // A control of the window, those a person clicks more likely than the rest; none when it shows nothing.
    std::optional<Shown> pickControl(Dice& dice, const Scene& scene, const Shown& window,
                                     const std::function<bool(const Shown&)>& only = {}) {
        // The two lists grow together, so the index drawn from the weights fits the candidates.
        QList<Shown> candidates;
        QList<int> weights;
        for (const Shown& s : scene.inside(window)) {
            // Entries that would quit are dropped here, so the callers that click what this
            // returns need no test of their own.
            if (isForbidden(s) || (only && !only(s)))
                continue;
            candidates << s;
            // With one button and two labels the weights are 8, 1 and 1, so the button is taken in
            // eight of ten cases. Disabled controls keep a weight of 1, since a click on them
            // should do nothing and that is worth trying too.
            weights << (s.has(QStringLiteral("disabled")) ? 1 : looksClickable(s) ? 8 : 1);
        }
        // There has to be at least one weight to draw from, so an empty window is answered before
        // the dice are used.
        if (candidates.isEmpty())
            return std::nullopt;
        return candidates.at(dice.weighted(weights));
    }

    // ----- Doing -----

    void note(const QString& what) {
        // Line breaks are written as \n so that each action stays on one line of the report. The
        // focused window comes from the last look, not from this very moment.
        const QString line = QStringLiteral("#%1 [%2] %3")
                                 .arg(step)
                                 .arg(lastScene.focusWindow ? lastScene.focusWindow->path : QStringLiteral("-"),
                                      QString(what).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        // Done before the action is carried out, so when the action itself brings the program down
        // it is still the last one listed.
        recent.push_back(line);
        if (recent.size() > 50)
            recent.pop_front();
        if (options.verbose) {
            std::printf("%s\n", qPrintable(line));
            // Flushed line by line, so the output is complete up to the last action even if the
            // walk is stopped from outside.
            std::fflush(stdout);
        }
    }

    // The keys go to whatever holds the keyboard at that moment, which need not be the window the
    // move was chosen for.
    void key(const QString& keys) {
        note(QStringLiteral("key %1").arg(keys));
        Walk::xdotool({QStringLiteral("key"), keys});
    }

    void type(const QString& text) {
        note(QStringLiteral("type \"%1\"").arg(text));
        // The two dashes end the options: the pool of words has a "-" in it, and a text that
        // begins with one would otherwise be read as an option.
        Walk::xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("25"), QStringLiteral("--"), text});
    }

    static QString describe(const Shown& s) { return QStringLiteral("%1 \"%2\"").arg(s.path, s.text.left(40)); }

    // A point inside the rectangle, near its middle more often than at its edges.
    static QPoint pointIn(Dice& dice, const QRect& r) {
        // One less than half the size keeps the offset within the rectangle: 100 pixels of width
        // give -49 to 49 around the middle. Below 4 pixels nothing is left to vary, and the middle
        // is taken.
        const int dx = r.width() / 2 - 1, dy = r.height() / 2 - 1;
        if (dice.chance(60) || dx < 1 || dy < 1)
            return r.center();
        return r.center() + QPoint(dice.between(-dx, dx), dice.between(-dy, dy));
    }

    void click(const QPoint& at, int button = 1, int repeat = 1, const QString& modifier = {}) {
        // Move, modifier, click and release go into one xdotool call, so they keep their order and
        // no other action comes between. It also means that a modifier pressed here is released by
        // the same call.
        QStringList args = {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
        if (!modifier.isEmpty())
            args << QStringLiteral("keydown") << modifier;
        // The 90 ms between repeats are short enough for two clicks to count as a double click at
        // the usual settings.
        args << QStringLiteral("click") << QStringLiteral("--repeat") << QString::number(repeat)
             << QStringLiteral("--delay") << QStringLiteral("90") << QString::number(button);
        if (!modifier.isEmpty())
            args << QStringLiteral("keyup") << modifier;
        Walk::xdotool(args);
    }

    // The point is drawn first, so the note gives the place that is really clicked and not just
    // the control.
    void clickShown(Dice& dice, const Shown& s, int button = 1, int repeat = 1, const QString& modifier = {}) {
        const QPoint at = pointIn(dice, s.rect);
        note(QStringLiteral("%1click%2%3 %4 at %5,%6")
                 .arg(repeat == 2 ? QStringLiteral("double ") : QString(),
                      button == 3 ? QStringLiteral(" (right)") : QString(),
                      modifier.isEmpty() ? QString() : QStringLiteral(" with ") + modifier, describe(s))
                 .arg(at.x())
                 .arg(at.y()));
        click(at, button, repeat, modifier);
    }

    // Three outcomes: a control is found and clicked; none is found and no filter was given, so
    // the window itself is clicked; or a filter was given and nothing passed it, which is noted
    // and otherwise left.
    void clickControl(Dice& dice, const Scene& scene, const Shown& window,
                      const std::function<bool(const Shown&)>& only = {}) {
        if (const std::optional<Shown> s = pickControl(dice, scene, window, only)) {
            clickShown(dice, *s);
        } else if (!only) {
            // A window that draws its parts itself (the paste stack, the tray's icon): anywhere in it.
            const QPoint at = pointIn(dice, window.rect);
            const int repeat = dice.chance(20) ? 2 : 1;
            note(QStringLiteral("%1click %2 at %3,%4")
                     .arg(repeat == 2 ? QStringLiteral("double ") : QString(), describe(window))
                     .arg(at.x())
                     .arg(at.y()));
            click(at, 1, repeat);
        } else {
            note(QStringLiteral("nothing of that kind to click in %1").arg(window.path));
        }
    }

    // Anywhere in the window, controls or not.
    void clickAnywhere(Dice& dice, const Shown& window) {
        // Two pixels at each side stay out, to keep off the border. In a window of 4 pixels or
        // less nothing would remain, so the range is held at 1 or more.
        const QRect r = window.rect.adjusted(2, 2, -2, -2);
        const QPoint at(r.x() + dice.below(std::max(1, r.width())), r.y() + dice.below(std::max(1, r.height())));
        note(QStringLiteral("click in %1 at %2,%3").arg(window.path).arg(at.x()).arg(at.y()));
        click(at);
    }

    void scroll(Dice& dice, const Shown& window) {
        const QPoint at = pointIn(dice, window.rect);
        const bool down = dice.chance(60);
        const int times = dice.between(1, 6);
        note(QStringLiteral("scroll %1 x%2 in %3 at %4,%5")
                 .arg(down ? QStringLiteral("down") : QStringLiteral("up"))
                 .arg(times)
                 .arg(window.path)
                 .arg(at.x())
                 .arg(at.y()));
        // X has no scroll request of its own: the wheel is a click with button 5 for down and
        // button 4 for up, once for each notch.
        Walk::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                       QStringLiteral("--delay"), QStringLiteral("40"),
                       down ? QStringLiteral("5") : QStringLiteral("4")});
    }

    void drag(Dice& dice, const Shown& from, const QPoint& to, const QString& where) {
        const QPoint start = pointIn(dice, from.rect);
        note(QStringLiteral("drag %1 from %2,%3 to %4 at %5,%6")
                 .arg(describe(from))
                 .arg(start.x())
                 .arg(start.y())
                 .arg(where)
                 .arg(to.x())
                 .arg(to.y()));
        // A stop half way makes the pointer cross what lies between, as a hand would, so views
        // along the way see it enter and leave.
        const QPoint mid = (start + to) / 2;
        // The first short move, 12 right and 8 down, goes beyond the distance Qt wants before a
        // press becomes a drag (10 pixels by default). The sleeps give the program time to start
        // the drag and to answer the moves; without them the release could come before any drag
        // has begun.
        Walk::xdotool({QStringLiteral("mousemove"),    QString::number(start.x()),  QString::number(start.y()),
                       QStringLiteral("mousedown"),    QStringLiteral("1"),         QStringLiteral("sleep"),
                       QStringLiteral("0.15"),         QStringLiteral("mousemove"), QString::number(start.x() + 12),
                       QString::number(start.y() + 8), QStringLiteral("sleep"),     QStringLiteral("0.1"),
                       QStringLiteral("mousemove"),    QString::number(mid.x()),    QString::number(mid.y()),
                       QStringLiteral("sleep"),        QStringLiteral("0.1"),       QStringLiteral("mousemove"),
                       QString::number(to.x()),        QString::number(to.y()),     QStringLiteral("sleep"),
                       QStringLiteral("0.2"),          QStringLiteral("mouseup"),   QStringLiteral("1")});
    }

    // The X window of the program that has the keyboard; 0 when another program's has it.
    quint32 activeProgramWindow() {
        // xdotool prints nothing when no window is active; that reads as 0 and ends here.
        const quint32 active = Walk::xdotoolOutput({QStringLiteral("getactivewindow")}).toUInt();
        if (active == 0)
            return 0;
        return Walk::xdotoolOutput({QStringLiteral("getwindowpid"), QString::number(active)}).toLongLong() ==
                       app.processId()
                   ? active
                   : 0;
    }

    void closeActiveWindow() {
        // Asks for the active X window instead of using the scene, as closing needs an X window
        // number. It is 0 when another program is in front, so the target program is not closed by
        // this.
        const quint32 window = activeProgramWindow();
        note(QStringLiteral("close button of the active window %1").arg(window));
        if (window != 0)
            askToClose(window);
    }

    static QString words(Dice& dice) {
        static const QStringList pool = {
            QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("note"),  QStringLiteral("walk"),
            QStringLiteral("page"),  QStringLiteral("@ima"),  QStringLiteral("@link"), QStringLiteral("@text"),
            QStringLiteral("#"),     QStringLiteral("Trip"),  QStringLiteral("naïve"), QStringLiteral("✓"),
            QStringLiteral("漢字"),  QStringLiteral("42"),    QStringLiteral("x"),     QStringLiteral("a.b/c"),
            QStringLiteral("-"),     QStringLiteral("\"q\""), QStringLiteral("😀"),     QStringLiteral("main()"),
        };
        QStringList out;
        // The number of words is drawn once, when the loop starts. The same word may come up
        // again.
        for (int i = dice.between(1, 3); i > 0; --i)
            out << dice.pick(pool);
        return out.join(QLatin1Char(' '));
    }

    // ----- The other program's copies -----

    void startCopier(const QString& program, const QStringList& args, const QString& what) {
        note(QStringLiteral("copy %1").arg(what));
        // A selection belongs to a process for as long as that process runs, so the copier is kept
        // in the list after the copy. Its output goes nowhere, as nobody would read it.
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(program, args);
        // A copier that does not start is dropped at the end of this function, and the walk goes
        // on without that copy.
        if (p->waitForStarted(10'000))
            copiers.push_back(std::move(p));
    }

    void xclip(const QString& type, const QByteArray& body, const QString& what) {
        // Each copy gets a file of its own. xclip reads it after starting, so one shared file
        // could be overwritten by the next copy while it is still being read.
        const QString file = root.filePath(QStringLiteral("copy-%1").arg(++copies));
        EndToEnd::writeFile(file, body);
        // With -quiet xclip stays in the foreground. Otherwise it would go on in a child process,
        // and the process held here would no longer be the owner that reapCopiers and stopHelpers
        // have to kill.
        startCopier(QStringLiteral("xclip"),
                    {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-target"), type, QStringLiteral("-in"), file},
                    what);
        // xclip owns the selection a moment after it starts.
        Walk::pause(150);
    }

    void copySomething(Dice& dice) {
        // The weights add up to 19, so plain text makes up 6 of 19 copies. The last weight belongs
        // to the default branch; a new kind needs both a weight and a case.
        switch (dice.weighted({6, 3, 3, 3, 1, 1, 1, 1})) {
        case 0: {
            // The number at the end makes it likely that the text is a new one, while the few
            // words of the pool alone would soon repeat.
            QString text = words(dice) + QStringLiteral(" ") + QString::number(dice.below(1000));
            if (dice.chance(25))
                text += QStringLiteral("\nsecond line\n\tindented third");
            xclip(QStringLiteral("UTF8_STRING"), text.toUtf8(), QStringLiteral("text \"%1\"").arg(text.left(40)));
            break;
        }
        case 1: {
            const QString url = pages.url(dice.between(1, 50));
            xclip(QStringLiteral("UTF8_STRING"), url.toUtf8(), QStringLiteral("link ") + url);
            break;
        }
        case 2: {
            QImage picture(dice.between(4, 480), dice.between(4, 360), QImage::Format_ARGB32);
            // The random number gives the colour, and the top byte is set so that the picture is
            // opaque: 0x12345678 becomes 0xff345678.
            picture.fill(QColor::fromRgb(quint32(dice.next()) | 0xff000000u));
            // A block in the upper left, half the height and a third of the width, so the picture
            // is more than one flat colour. At the smallest size, 4 by 4, it is still 2 rows of 1
            // pixel.
            for (int y = 0; y < picture.height() / 2; ++y)
                for (int x = 0; x < picture.width() / 3; ++x)
                    picture.setPixelColor(x, y, QColor(20, 60, 220));
            xclip(QStringLiteral("image/png"), ImageFixtures::encode(picture, "PNG"),
                  QStringLiteral("picture %1x%2").arg(picture.width()).arg(picture.height()));
            break;
        }
        case 3: {
            static const QStringList names = {QStringLiteral("notes.txt"),   QStringLiteral("Folder"),
                                              QStringLiteral("picture.png"), QStringLiteral("report.pdf"),
                                              QStringLiteral("tool.sh"),     QStringLiteral("naïve name ✓.txt")};
            QStringList uris;
            for (int i = dice.between(1, 3); i > 0; --i)
                uris << QUrl::fromLocalFile(files + QLatin1Char('/') + dice.pick(names)).toString(QUrl::FullyEncoded);
            // The same name can be drawn twice, and a list of files copied by a person does not
            // hold one file twice.
            uris.removeDuplicates();
            // Lines of a text/uri-list end in a carriage return and a line feed.
            xclip(QStringLiteral("text/uri-list"), uris.join(QStringLiteral("\r\n")).toUtf8(),
                  QStringLiteral("files ") + uris.join(QLatin1Char(' ')));
            break;
        }
        case 4: {
            // Offers plain text and HTML in one copy. The words are escaped because the pool has
            // quotation marks in it.
            const QString text = words(dice);
            startCopier(QStringLiteral(E2E_COPY_BIN),
                        {text, QStringLiteral("text/html=<b>%1</b> <i>rich</i>").arg(text.toHtmlEscaped())},
                        QStringLiteral("rich text \"%1\"").arg(text));
            Walk::pause(150);
            break;
        }
        case 5:
            xclip(QStringLiteral("UTF8_STRING"), "password: hunter2-walk-" + QByteArray::number(dice.below(100)),
                  QStringLiteral("a password"));
            break;
        case 6: {
            // Six digits with zeros in front: 255 gives #0000ff.
            const QString colour = QStringLiteral("#%1").arg(dice.below(0x1000000), 6, 16, QLatin1Char('0'));
            xclip(QStringLiteral("UTF8_STRING"), colour.toUtf8(), QStringLiteral("colour ") + colour);
            break;
        }
        default: {
            // Counts down from 200 to 3000 pieces, with a line break after each number that seven
            // divides. That makes between about 2.7 and 44 kilobytes.
            QByteArray text;
            for (int i = dice.between(200, 3000); i > 0; --i)
                text += "long text " + QByteArray::number(i) + (i % 7 == 0 ? "\n" : " ");
            xclip(QStringLiteral("UTF8_STRING"), text, QStringLiteral("a long text of %1 bytes").arg(text.size()));
            break;
        }
        }
    }

    void reapCopiers() {
        // A copier ends by itself when another program takes the selection from it, so most of the
        // list is cleared here without a kill.
        std::erase_if(copiers, [](const std::unique_ptr<QProcess>& p) { return p->state() == QProcess::NotRunning; });
        // Owners nobody took the selection from stay; more than a few is of no use.
        while (copiers.size() > 6) {
            // The front holds the oldest. The newest probably still owns the clipboard, and
            // killing that one would leave the clipboard empty.
            copiers.front()->kill();
            copiers.front()->waitForFinished(5000);
            copiers.erase(copiers.begin());
        }
    }

    // ----- Roads that do not hang on what is shown -----

    void trayClick(Dice& dice) {
        const bool right = dice.chance(60);
        // Asks the X server and not the widget report, so what is found is a window as X knows it,
        // with its place on the screen.
        for (const QString& id : Walk::xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--pid"), QString::number(app.processId())})
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRect r = shellGeometry(
                Walk::xdotoolOutput({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}));
            // The icon is told by its size alone: the tray is 32 pixels high, so 64 by 64 leaves
            // room, and the program's larger windows fall out. The test for above zero drops
            // windows whose place could not be read.
            if (r.width() > 0 && r.width() <= 64 && r.height() > 0 && r.height() <= 64) {
                note(QStringLiteral("tray icon, %1 click")
                         .arg(right ? QStringLiteral("right") : QStringLiteral("left")));
                // Away first: a click where the pointer already is may reach a window that has gone.
                Walk::xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("400")});
                click(r.center(), right ? 3 : 1);
                return;
            }
        }
        note(QStringLiteral("tray icon: none shown"));
    }

    void secondStart() {
        note(QStringLiteral("start the program a second time"));
        QProcess second;
        // The same folders and the same display as the first, so the second start meets the
        // running program and its store.
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(home);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(programPath(), {});
        if (!second.waitForStarted(10'000))
            return;
        const bool ended = EndToEnd::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60'000);
        // A second start that stays is noted and killed, but it does not fail the walk. The first
        // program is judged by the next check as usual.
        if (!ended) {
            second.kill();
            second.waitForFinished(5000);
            note(QStringLiteral("the second start had not ended after 60 s"));
        }
        const QByteArray said = second.readAll();
        if (const QString mark = sanitizerReport(said); !mark.isEmpty()) {
            // The second process has a channel of its own that drain does not read. Its text is
            // put with the rest so the report shows it, and the mark set here makes the next check
            // fail.
            output += "\n[second start]\n" + said;
            sanitizerMark = mark + QStringLiteral(" in a second start");
        }
    }

    void atTarget(Dice& dice) {
        if (target.window == 0)
            return note(QStringLiteral("no target program"));
        note(QStringLiteral("activate the target program"));
        Walk::xdotool({QStringLiteral("windowactivate"), QString::number(target.window)});
        // The window manager handles the activation in its own time; keys sent at once could still
        // go to the window that was active before.
        Walk::pause(200);
        switch (dice.below(4)) {
        case 0:
            key(QStringLiteral("ctrl+v")); // takes the paste stack's next clip when one runs
            break;
        case 1:
            type(words(dice));
            break;
        case 2:
            // Selects and copies the target's own text, so the clipboard changes through another
            // program that is not one of the copiers.
            key(QStringLiteral("ctrl+a"));
            key(QStringLiteral("ctrl+c"));
            break;
        default:
            break;
        }
    }

    void clickElsewhere(Dice& dice) {
        if (target.window == 0)
            return note(QStringLiteral("no target program"));
        const QRect r = shellGeometry(Walk::xdotoolOutput(
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(target.window)}));
        // The offsets reach 300 to the right and 130 down, so they count on the target's window
        // being larger than that.
        const QPoint at(r.x() + dice.between(20, 300), r.y() + dice.between(20, 130));
        note(QStringLiteral("click in the target program at %1,%2").arg(at.x()).arg(at.y()));
        click(at);
    }

    void globalMove(Dice& dice, const Scene& scene) {
        const std::optional<Shown> stackView =
            scene.window([](const Shown& w) { return w.path == QLatin1String("PasteStackView"); });
        // The paste stack's move has the last weight and the default branch. Its weight is 0 while
        // there is no such window, which keeps the empty optional from being read there. With it
        // the weights add up to 54, so the stack gets one move in nine.
        switch (dice.weighted({10, 3, 2, 1, 1, 12, 4, 3, 1, 6, 3, 2, stackView ? 6 : 0})) {
        case 0:
            key(QStringLiteral("shift+super+v"));
            break;
        case 1:
            key(QStringLiteral("shift+super+c"));
            break;
        case 2:
            key(dice.chance(50) ? QStringLiteral("ctrl+super+bracketleft") : QStringLiteral("ctrl+super+bracketright"));
            break;
        case 3:
            key(QStringLiteral("ctrl+alt+super+p"));
            break;
        case 4:
            key(QStringLiteral("ctrl+alt+super+BackSpace"));
            break;
        case 5:
            copySomething(dice);
            break;
        case 6:
            trayClick(dice);
            break;
        case 7:
            atTarget(dice);
            break;
        case 8:
            secondStart();
            break;
        case 9: {
            // act deals with a file chooser before it comes here. The test keeps that rule in this
            // place too, since a free click in a chooser could pick a file or a folder.
            QList<Shown> windows;
            for (const Shown& w : scene.windows)
                if (!Scene::isFileDialog(w))
                    windows << w;
            if (windows.isEmpty()) {
                note(QStringLiteral("no window to click in"));
                break;
            }
            clickControl(dice, scene, dice.pick(windows));
            break;
        }
        case 10: {
            const int ms = dice.between(300, 2500);
            // Noted before the wait, so a failure that shows up after it has the wait as its last
            // action.
            note(QStringLiteral("wait %1 ms").arg(ms));
            Walk::pause(ms);
            break;
        }
        case 11:
            clickElsewhere(dice);
            break;
        default:
            stackMove(dice, *stackView);
            break;
        }
    }

    // The paste stack's window draws its buttons and rows itself: points anywhere in it, clicked once or twice,
    // dragged within it (a row onto another, the window by its background).
    void stackMove(Dice& dice, const Shown& view) {
        const QRect r = view.rect.adjusted(2, 2, -2, -2);
        // The same margin and lower limit as in clickAnywhere, drawn anew at each call.
        const auto anywhere = [&] {
            return QPoint(r.x() + dice.below(std::max(1, r.width())), r.y() + dice.below(std::max(1, r.height())));
        };
        switch (dice.weighted({6, 3, 2, 1})) {
        case 0: {
            const QPoint at = anywhere();
            note(QStringLiteral("click in the paste stack at %1,%2").arg(at.x()).arg(at.y()));
            click(at);
            break;
        }
        case 1: {
            const QPoint at = anywhere();
            note(QStringLiteral("double click in the paste stack at %1,%2").arg(at.x()).arg(at.y()));
            click(at, 1, 2);
            break;
        }
        case 2:
            // The start is drawn inside drag and the end here, so whether a row or the background
            // is dragged is left to chance.
            drag(dice, view, anywhere(), QStringLiteral("elsewhere in the paste stack"));
            break;
        default: {
            const QPoint at = anywhere();
            note(QStringLiteral("right click in the paste stack at %1,%2").arg(at.x()).arg(at.y()));
            click(at, 3);
            break;
        }
        }
    }

    // ----- Roads of each window -----

    // A table of keys, each with its weight.
    // The editing commands' keys, which every window of ours answers through the main menu.
    static const QList<QPair<int, QString>>& editingKeys() {
        // Shared by settingsMove and dialogMove, whose own tables leave these keys out. The
        // weights add up to 13, so ctrl+c comes in 3 of 13.
        static const QList<QPair<int, QString>> keys = {{3, QStringLiteral("ctrl+c")}, {3, QStringLiteral("ctrl+a")},
                                                        {2, QStringLiteral("ctrl+x")}, {2, QStringLiteral("ctrl+v")},
                                                        {2, QStringLiteral("ctrl+z")}, {1, QStringLiteral("ctrl+shift+z")}};
        return keys;
    }

    void keyFrom(Dice& dice, const QList<QPair<int, QString>>& table) {
        // The weights are taken out in the table's order, so the drawn index points at the key
        // they belong to. A table must not be empty.
        QList<int> weights;
        for (const auto& entry : table)
            weights << entry.first;
        key(table.at(dice.weighted(weights)).second);
    }

    void panelMove(Dice& dice, const Scene& scene, const Shown& panel) {
        const auto isCard = [](const Shown& s) {
            return s.kind == QLatin1String("row") && s.is(QStringLiteral("card"));
        };
        // Chosen before the kind of move is known, so several cases can share it. It is empty when
        // the panel shows no card, and each case that wants one has to test for that.
        const std::optional<Shown> card = pickControl(dice, scene, panel, isCard);
        // The weights add up to 73, of which 30 go to single keys and 12 to clicks on any control.
        switch (dice.weighted({30, 8, 12, 4, 4, 3, 3, 2, 5, 2})) {
        case 0:
            keyFrom(dice, {{12, QStringLiteral("Right")},
                           {8, QStringLiteral("Left")},
                           {4, QStringLiteral("Down")},
                           {4, QStringLiteral("Up")},
                           {4, QStringLiteral("shift+Right")},
                           {2, QStringLiteral("shift+Left")},
                           {2, QStringLiteral("shift+Down")},
                           {2, QStringLiteral("Home")},
                           {2, QStringLiteral("End")},
                           {4, QStringLiteral("Tab")},
                           {2, QStringLiteral("shift+Tab")},
                           {14, QStringLiteral("space")},
                           {2, QStringLiteral("Return")},
                           {4, QStringLiteral("Escape")},
                           {3, QStringLiteral("BackSpace")},
                           {3, QStringLiteral("Delete")},
                           {5, QStringLiteral("ctrl+z")},
                           {4, QStringLiteral("ctrl+a")},
                           {2, QStringLiteral("ctrl+c")},
                           {1, QStringLiteral("ctrl+shift+c")},
                           {3, QStringLiteral("ctrl+e")},
                           {3, QStringLiteral("ctrl+r")},
                           {3, QStringLiteral("ctrl+n")},
                           {1, QStringLiteral("ctrl+o")},
                           {2, QStringLiteral("ctrl+f")},
                           {1, QStringLiteral("ctrl+g")},
                           {3, QStringLiteral("ctrl+comma")},
                           {1, QStringLiteral("ctrl+w")},
                           {1, QStringLiteral("ctrl+shift+BackSpace")},
                           {1, QStringLiteral("ctrl+2")},
                           {1, QStringLiteral("shift+Return")},
                           {1, QStringLiteral("ctrl+Return")}});
            break;
        case 1:
            type(words(dice));
            break;
        case 2:
            clickControl(dice, scene, panel);
            break;
        case 3:
            if (card)
                clickShown(dice, *card, 3);
            else
                clickControl(dice, scene, panel);
            break;
        case 4:
            if (card)
                clickShown(dice, *card, 1, 1, dice.chance(50) ? QStringLiteral("ctrl") : QStringLiteral("shift"));
            else
                key(QStringLiteral("shift+Right"));
            break;
        case 5:
            if (card)
                clickShown(dice, *card);
            else
                clickAnywhere(dice, panel);
            break;
        case 6:
            scroll(dice, panel);
            break;
        case 7:
            // The other end of the drag is drawn from the same panel and can turn out to be the
            // very card being dragged.
            if (card) {
                // Onto another control of the panel (a pinboard's tab, another card) or into the target program.
                if (const std::optional<Shown> onto = pickControl(dice, scene, panel); onto && dice.chance(75))
                    drag(dice, *card, onto->rect.center(), describe(*onto));
                else
                    drag(dice, *card, QPoint(60, 60), QStringLiteral("the screen's corner"));
            } else {
                scroll(dice, panel);
            }
            break;
        case 8:
            // Multi-selection, then a command on all of it from a card's menu.
            if (dice.chance(25)) {
                key(QStringLiteral("ctrl+a"));
            } else {
                for (int i = dice.between(1, 3); i > 0; --i)
                    key(dice.pick(QStringList{QStringLiteral("shift+Right"), QStringLiteral("shift+Left")}));
            }
            // The selection has to be in place before the menu opens, or the command would act on
            // the old one.
            Walk::pause(150);
            // With no card in sight the move ends with the selection alone.
            if (card)
                clickShown(dice, *card, 3);
            break;
        default:
            // A double click: on a card it pastes, on a pinboard's tab it renames.
            if (card && dice.chance(30)) {
                clickShown(dice, *card, 1, 2);
            } else if (const std::optional<Shown> other = pickControl(dice, scene, panel); other && dice.chance(70)) {
                clickShown(dice, *other, 1, 2);
            } else {
                // With a card and some control at hand, 30 in 100 go to the card, 70 of every 100
                // that remain go to the control (49 in 100), and the last 21 come here.
                clickAnywhere(dice, panel);
            }
            break;
        }
    }

    void previewMove(Dice& dice, const Scene& scene, const Shown& preview) {
        // act may choose this move while the panel is the focused window. Clicks and scrolling
        // then aim at the preview by its place, but keys and text go to whichever window has the
        // keyboard.
        switch (dice.weighted({24, 14, 3, 3, 2})) {
        case 0:
            keyFrom(dice, {{12, QStringLiteral("Right")},
                           {10, QStringLiteral("Left")},
                           {3, QStringLiteral("Down")},
                           {3, QStringLiteral("Up")},
                           {5, QStringLiteral("space")},
                           {3, QStringLiteral("Escape")},
                           {1, QStringLiteral("Return")},
                           {2, QStringLiteral("ctrl+c")},
                           {2, QStringLiteral("ctrl+a")},
                           {1, QStringLiteral("ctrl+e")},
                           {1, QStringLiteral("ctrl+o")},
                           {2, QStringLiteral("Tab")},
                           {1, QStringLiteral("ctrl+z")},
                           {1, QStringLiteral("Delete")},
                           {1, QStringLiteral("ctrl+w")}});
            break;
        case 1:
            clickControl(dice, scene, preview);
            break;
        case 2:
            clickAnywhere(dice, preview);
            break;
        case 3:
            scroll(dice, preview);
            break;
        default:
            type(words(dice));
            break;
        }
    }

    void settingsMove(Dice& dice, const Scene& scene, const Shown& settings) {
        // Clicks on controls have the largest share, 30 of 83, and the panes get another 10 of
        // their own: there are few of them among the many controls, so they would seldom come up
        // otherwise.
        switch (dice.weighted({14, 10, 30, 10, 6, 5, 4, 1})) {
        case 0:
            keyFrom(dice, {{5, QStringLiteral("Tab")},
                           {2, QStringLiteral("shift+Tab")},
                           {4, QStringLiteral("space")},
                           {3, QStringLiteral("Return")},
                           {2, QStringLiteral("Down")},
                           {2, QStringLiteral("Up")},
                           {1, QStringLiteral("Left")},
                           {1, QStringLiteral("Right")},
                           {2, QStringLiteral("Escape")},
                           {1, QStringLiteral("Home")},
                           {1, QStringLiteral("End")},
                           {1, QStringLiteral("Next")},
                           {1, QStringLiteral("ctrl+w")},
                           {1, QStringLiteral("BackSpace")}});
            break;
        case 1:
            keyFrom(dice, editingKeys());
            break;
        case 2:
            clickControl(dice, scene, settings);
            break;
        case 3:
            // Every pane now and then.
            clickControl(dice, scene, settings,
                         [](const Shown& s) { return s.path.contains(QLatin1String("/pane.")); });
            break;
        case 4:
            // Goes into the field that happens to have the focus; with none, the letters reach the
            // window as plain keys.
            type(words(dice));
            break;
        case 5:
            scroll(dice, settings);
            break;
        case 6:
            clickAnywhere(dice, settings);
            break;
        default:
            // The lowest weight, 1 of 83, since each close ends the visit and the window has to be
            // opened again by another move.
            closeActiveWindow();
            break;
        }
    }

    // The editor, the guide, the paste stack, choosers: windows of fields and buttons.
    void dialogMove(Dice& dice, const Scene& scene, const Shown& window) {
        // act sends each focused window here that it does not know by name, so nothing below may
        // count on a certain control being there.
        switch (dice.weighted({10, 10, 16, 3, 3, 2})) {
        case 0:
            keyFrom(dice, {{3, QStringLiteral("Return")},
                           {3, QStringLiteral("ctrl+Return")},
                           {3, QStringLiteral("Escape")},
                           {3, QStringLiteral("Tab")},
                           {2, QStringLiteral("space")},
                           {2, QStringLiteral("BackSpace")},
                           {2, QStringLiteral("Left")},
                           {2, QStringLiteral("Right")},
                           {1, QStringLiteral("Up")},
                           {1, QStringLiteral("Down")},
                           {1, QStringLiteral("shift+Tab")},
                           {1, QStringLiteral("ctrl+w")}});
            break;
        case 1:
            keyFrom(dice, editingKeys());
            break;
        case 2:
            clickControl(dice, scene, window);
            break;
        case 3:
            type(words(dice));
            break;
        case 4:
            clickAnywhere(dice, window);
            break;
        default:
            closeActiveWindow();
            break;
        }
    }

    void menuMove(Dice& dice, const Scene& scene, const Shown& menu) {
        const auto isEntry = [](const Shown& s) {
            return s.kind == QLatin1String("row") && s.is(QStringLiteral("action"));
        };
        // The order of the cases is free, but the numbers are tied to the weights: 4 is the last
        // weight, and the default branch stands for 3, the Escape key, with 3 of 28.
        switch (dice.weighted({14, 4, 3, 3, 4})) {
        case 0:
            // Keys never choose in a menu: Return on an entry the walk cannot see might be Quit.
            clickControl(dice, scene, menu, isEntry);
            break;
        case 4:
            // Paste as Stack, with the selection the walk made, more often than one entry in many.
            clickControl(dice, scene, menu, [&](const Shown& s) {
                return isEntry(s) && s.text.contains(QLatin1String("Stack")) && !s.has(QStringLiteral("disabled"));
            });
            break;
        case 1:
            if (const std::optional<Shown> entry = pickControl(dice, scene, menu, isEntry)) {
                // Rests the pointer on the entry without a click, which is enough to open a
                // submenu.
                note(QStringLiteral("hover %1").arg(describe(*entry)));
                Walk::xdotool({QStringLiteral("mousemove"), QString::number(entry->rect.center().x()),
                               QString::number(entry->rect.center().y())});
            }
            break;
        case 2:
            keyFrom(dice, {{3, QStringLiteral("Down")},
                           {2, QStringLiteral("Up")},
                           {2, QStringLiteral("Right")},
                           {2, QStringLiteral("Left")}});
            break;
        default:
            key(QStringLiteral("Escape"));
            break;
        }
    }

    // A file chooser is only ever closed: a walk through the file system could write anywhere.
    void fileDialogMove(Dice& dice, const Scene& scene, const Shown& dialog) {
        // The button is told by its class and its English text, with the mnemonic mark removed so
        // that "&Cancel" fits. In another language it is not found, and the Escape key below does
        // the work.
        const std::optional<Shown> cancel = pickControl(dice, scene, dialog, [](const Shown& s) {
            return s.path.endsWith(QLatin1String("QPushButton")) &&
                   QString(s.text).remove(QLatin1Char('&')) == QLatin1String("Cancel");
        });
        if (cancel && dice.chance(70)) {
            clickShown(dice, *cancel);
            return;
        }
        // Escape goes to the window with the keyboard, so the chooser is brought to the front
        // first. xdotool reads the name as a pattern, so the title is escaped; %1 stands for the
        // first window the search found.
        Walk::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(app.processId()), QStringLiteral("--name"),
                       QRegularExpression::escape(dialog.text), QStringLiteral("windowactivate"),
                       QStringLiteral("%1")});
        key(QStringLiteral("Escape"));
    }

    void act(Dice& dice) {
        // One look serves the whole step; the moves work with copies from it and do not read the
        // report again.
        const Scene scene = look();
        // Comes before everything else, the moves without focus included, so an open chooser gets
        // nothing but an attempt to close it.
        if (const std::optional<Shown> dialog = scene.window(&Scene::isFileDialog)) {
            fileDialogMove(dice, scene, *dialog);
            return;
        }
        // Drawn before the menu is considered, so now and then a hot key, a copy or a click
        // elsewhere arrives while a menu is open.
        const bool global = dice.chance(22);
        std::optional<Shown> menu;
        for (const Shown& w : scene.windows)
            if (scene.isMenu(w))
                menu = w; // the last: a submenu comes after its menu
        // A menu is handled before the focused window, because while it is open it takes the
        // clicks and keys meant for others.
        if (!global && menu) {
            menuMove(dice, scene, *menu);
            return;
        }
        const std::optional<Shown> window = scene.focusWindow;
        // No focused window is the normal state while the program shows nothing; the moves without
        // focus are what brings it back.
        if (global || !window) {
            globalMove(dice, scene);
            return;
        }
        const QString path = window->path;
        // The preview over the panel has the keyboard, or takes it in a moment.
        const std::optional<Shown> preview =
            scene.window([](const Shown& w) { return w.path == QLatin1String("SorvantaPreview"); });
        // The preview has to be tested together with the panel first. With the plain panel test in
        // front, the preview would get no moves whenever the panel is the focused window.
        if (path == QLatin1String("SorvantaPanel") && preview)
            previewMove(dice, scene, *preview);
        else if (path == QLatin1String("SorvantaPanel"))
            panelMove(dice, scene, *window);
        else if (path == QLatin1String("SorvantaPreview"))
            previewMove(dice, scene, *window);
        else if (path == QLatin1String("settingsWindow"))
            settingsMove(dice, scene, *window);
        else
            dialogMove(dice, scene, *window);
    }

    // ----- State -----

    const quint64 seed;
    // This and the list below belong to main and are not copied, so both have to outlive the walk.
    const Options& options;
    const QStringList& forbidden;
    // Holds everything the walked program reads and writes as its own, and is removed with this
    // object. What should outlast a failure has to be copied out, as fail does with the report and
    // the picture.
    QTemporaryDir root;
    QString dataHome, configHome, home, files, reportPath, opened;
    bool onboarded = true;
    QProcessEnvironment env;
    QProcess app;
    // The end of the program's output, kept short by drain; a second start adds its own text to
    // it.
    QByteArray output;
    // Empty until the first report is seen. It is not cleared again, so one report fails the walk
    // at the next check at the latest.
    QString sanitizerMark;
    TargetProgram target{QStringLiteral(E2E_TARGET_BIN)};
    std::vector<std::unique_ptr<QProcess>> helpers;
    // In the order they were started, which reapCopiers needs to drop the oldest.
    std::vector<std::unique_ptr<QProcess>> copiers;
    int copies = 0;
    Walk::PageServer pages;
    Walk::Prober prober;
    // The X window that was probed last; 0 makes the next check search for one.
    quint32 probed = 0;
    int step = 0;
    std::deque<QString> recent;
    Scene lastScene;
};

// Fills the options from the command line; false means main prints the usage and leaves. It reads
// the arguments from the application object, so that has to exist first.
bool parse(Options& options) {
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // The next argument, or an empty text at the end of the line. Options that take a value
        // step over it with ++i. A missing number needs no test of its own: an empty text does not
        // convert, so "--actions" in the last place is refused.
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        bool ok = true;
        if (a == QLatin1String("--seed")) {
            options.seeds << value.toULongLong(&ok);
            ++i;
        } else if (a == QLatin1String("--seeds")) {
            for (const QString& s : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                options.seeds << s.toULongLong(&ok);
                // Stops at the first bad number, since the next good one would set ok back to
                // true: "1,x,3" has to be refused at the x.
                if (!ok)
                    break;
            }
            ++i;
        } else if (a == QLatin1String("--actions")) {
            options.actions = value.toInt(&ok);
            ++i;
        } else if (a == QLatin1String("--minutes")) {
            options.minutes = value.toDouble(&ok);
            ++i;
        } else if (a == QLatin1String("--report-dir")) {
            options.reportDir = value;
            ok = !value.isEmpty();
            ++i;
        } else if (a == QLatin1String("--keep-going")) {
            options.keepGoing = true;
        } else if (a == QLatin1String("--verbose")) {
            options.verbose = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "e2e_walk: cannot read the argument %s\n", qPrintable(a));
            return false;
        }
    }
    // Nothing to walk counts as a mistake: there has to be a positive number of actions and either
    // a seed or a time. Given both, main walks the named seeds first and fresh ones after them.
    return options.actions > 0 && (!options.seeds.isEmpty() || options.minutes > 0);
}

} // namespace

int main(int argc, char** argv) {
    // Tested before the application object is made, because Qt's xcb platform ends the process
    // when it finds no display. The status 77 tells the caller that the test was skipped and did
    // not fail.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("no X display: run through run-walk.sh");
        return 77;
    }
    // Without these two there is no input and nothing is copied, so a walk would pass without
    // having tested anything.
    for (const char* tool : {"xdotool", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("%s is not installed; skipping\n", tool);
            return 77;
        }
    }
    // Has to be set before the application object, which picks its platform when it is made.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The walk's own runtime folder, should the session have none.
    QTemporaryDir runtime;
    // Also before the application object, so that Qt finds the folder from the start. It is open
    // to its owner alone, as a runtime folder has to be.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QGuiApplication application(argc, argv);
    Options options;
    if (!parse(options)) {
        std::fprintf(stderr, "usage: e2e_walk (--seed N | --seeds N,N | --minutes M) [--actions N] [--keep-going] "
                             "[--report-dir DIR] [--verbose]\n");
        return 2;
    }
    // Read once and shared by all walks, which hold a reference to it.
    const QStringList forbidden = quitTexts();
    // Minutes may be broken: 0.5 gives 30000 ms. Without --minutes the deadline does not expire,
    // and the list of seeds ends the loop instead.
    const QDeadlineTimer deadline = options.minutes > 0 ? QDeadlineTimer(qint64(options.minutes * 60'000))
                                                        : QDeadlineTimer(QDeadlineTimer::Forever);
    std::random_device device;
    int seeds = 0, actions = 0, slow = 0;
    QStringList failures;
    // The first round runs even when a very short time is already over, so the program is at least
    // started, checked and ended once.
    for (int i = 0; !deadline.hasExpired() || i == 0; ++i) {
        if (i >= options.seeds.size() && options.minutes <= 0)
            break;
        // Named seeds first, then fresh ones from two draws of 32 bits each. A fresh seed is
        // printed below before the walk starts, so it is known even if the walk itself is cut off.
        const quint64 seed =
            i < options.seeds.size() ? options.seeds[i] : (quint64(device()) << 32 | quint64(device()));
        std::printf("walk: seed %llu under %s\n", static_cast<unsigned long long>(seed), qPrintable(windowManager()));
        std::fflush(stdout);
        // Made anew for each seed and gone at the end of the round, so the processes and folders
        // of one walk are cleared away before the next begins.
        WalkRun run(seed, options, forbidden);
        const QString failure = run.walk(options.actions, deadline);
        ++seeds;
        actions += run.actionsDone();
        slow += run.slowAnswers;
        std::printf("walk: seed %llu: %d actions, %s\n", static_cast<unsigned long long>(seed), run.actionsDone(),
                    failure.isEmpty() ? "no failure" : qPrintable(QStringLiteral("FAILED: ") + failure));
        std::fflush(stdout);
        if (!failure.isEmpty()) {
            failures
                << QStringLiteral("seed %1 under %2: %3 (%4)").arg(seed).arg(windowManager(), failure, run.reportFile);
            // Leaves after the counts and the failure have been added, so the summary is right in
            // both cases.
            if (!options.keepGoing)
                break;
        }
    }
    std::printf("walk: %d seeds, %d actions, %lld failures, %d slow answers under %s\n", seeds, actions,
                static_cast<long long>(failures.size()), slow, qPrintable(windowManager()));
    for (const QString& f : failures)
        std::printf("walk: %s\n", qPrintable(f));
    // Slow answers are in the summary but do not change the status; a single failed seed does.
    return failures.isEmpty() ? 0 : 1;
}
