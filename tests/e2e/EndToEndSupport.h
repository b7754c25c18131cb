#pragma once

// Helpers shared by the end-to-end programs. Waits poll with generous time-outs; nothing here measures time.
#include "platform/x11/X11ActiveAppTracker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <type_traits>
#include <vector>

namespace EndToEnd {

constexpr int waitMs = 30'000;

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = waitMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

// Runs xdotool; true when it succeeded.
inline bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// What xdotool printed, trimmed.
inline QString xdotoolOutput(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first shown window whose name matches `name`; 0 when there is none. xdotool gives up its whole search
// when a window goes while it walks the tree (another program's window closing), so that search is made again.
inline quint32 visibleWindow(const QString& name) {
    for (int attempt = 0;; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), name});
        p.waitForFinished(10'000);
        const QString found = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        if (!found.isEmpty() || attempt == 4 || !p.readAllStandardError().contains("BadWindow"))
            return found.section(QLatin1Char('\n'), 0, 0).toUInt();
    }
}

// Named active by the window manager and given the X input focus: xfwm4 names a window a moment before
// keys reach it, and keys pressed meanwhile go to whatever had them.
inline bool hasKeyboard(quint32 window) {
    return window != 0 && xdotoolOutput({QStringLiteral("getactivewindow")}).toUInt() == window &&
           xdotoolOutput({QStringLiteral("getwindowfocus")}).toUInt() == window;
}

// Makes a folder only its owner may enter (XDG_RUNTIME_DIR must be one) and returns its path.
inline QString privateFolder(const QString& path) {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Writes a file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
}

// Starts a program with the given environment; it is kept in `processes`. Null when it did not start.
inline QProcess* startProcess(std::vector<std::unique_ptr<QProcess>>& processes, const QProcessEnvironment& env,
                              const QString& program, const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(program, args);
    if (!p->waitForStarted(10'000)) {
        return nullptr;
    }
    processes.push_back(std::move(p));
    return processes.back().get();
}

// The program's diagnostics log under the given XDG data folder; empty while there is none.
// Ends the program under test: the screen saved first when E2E_SCREENSHOT names a file, then a polite stop,
// a kill when it does not go; a failed test shows what the program wrote to its standard error.
inline void endProgram(QProcess& app, bool failed) {
    if (!qEnvironmentVariableIsEmpty("E2E_SCREENSHOT"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(qEnvironmentVariable("E2E_SCREENSHOT"));
    app.terminate();
    if (!app.waitForFinished(10'000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    if (failed)
        std::printf("program's standard error:\n%s\n", app.readAllStandardError().constData());
}

// A window's frame on the screen as the X server has it. xwininfo, not xdotool's getwindowgeometry, which counts
// the offset of a decorated window inside its frame twice.
inline QRect frameOf(quint32 window) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    p.waitForFinished(10'000);
    QRect r;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (line.contains(QLatin1String("Absolute upper-left X:")))
            r.moveLeft(value);
        else if (line.contains(QLatin1String("Absolute upper-left Y:")))
            r.moveTop(value);
        else if (line.trimmed().startsWith(QLatin1String("Width:")))
            r.setWidth(value);
        else if (line.trimmed().startsWith(QLatin1String("Height:")))
            r.setHeight(value);
    }
    return r;
}

// Whether a shown window whose name matches has this frame on the screen as the X server has it.
inline bool shownWithFrame(const QString& name, const QRect& frame) {
    const QStringList ids = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), name})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return frameOf(id.toUInt()) == frame; });
}

// One thing the program shows, as its widget report (SORVANTA_WIDGET_REPORT) gives it.
struct Shown {
    QString kind; // window, widget, row
    QString path; // object names from the window down, a nameless widget by its class
    QRect rect;   // the part on screen
    QStringList flags;
    QString text;

    bool is(const QString& suffix) const { return path == suffix || path.endsWith(QLatin1Char('/') + suffix); }
    bool has(const QString& flag) const { return flags.contains(flag); }
};

// The widget report file the program rewrites a few times a second, read anew at every question.
class WidgetReport {
public:
    explicit WidgetReport(QString path) : path(std::move(path)) {}

    QString text() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QList<Shown> shown() const {
        QList<Shown> all;
        for (const QString& line : text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() < 5 || f[0] == QStringLiteral("report"))
                continue;
            const QStringList r = f[2].split(QLatin1Char(' '));
            if (r.size() != 4)
                continue;
            all.append({f[0], f[1], QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()),
                        f[3].split(QLatin1Char(','), Qt::SkipEmptyParts), f.mid(4).join(QLatin1Char('\t'))});
        }
        return all;
    }
    std::optional<Shown> find(const std::function<bool(const Shown&)>& wanted) const {
        for (const Shown& s : shown())
            if (wanted(s))
                return s;
        return std::nullopt;
    }
    std::optional<Shown> find(const QString& suffix) const {
        return find([&](const Shown& s) { return s.is(suffix); });
    }
    std::optional<Shown> waitFor(const std::function<bool(const Shown&)>& wanted, int timeoutMs = waitMs) const {
        std::optional<Shown> found;
        waitUntil([&] { return (found = find(wanted)).has_value(); }, timeoutMs);
        return found;
    }
    std::optional<Shown> waitFor(const QString& suffix) const {
        return waitFor([&](const Shown& s) { return s.is(suffix); });
    }
    // The count on the report's first line; 0 while there is no report.
    quint64 count() const {
        const QString head = text().section(QLatin1Char('\n'), 0, 0);
        return head.startsWith(QStringLiteral("report\t")) ? head.section(QLatin1Char('\t'), 4).toULongLong() : 0;
    }
    // Waits for a report begun after this call: it shows all the program had done when the call was made.
    bool waitFresh() const {
        const quint64 now = count();
        return waitUntil([&] { return count() >= now + 2; });
    }
    // The texts of the panel's cards shown, first to last.
    QStringList cardTexts() const {
        QStringList texts;
        for (const Shown& s : shown())
            if (s.kind == QStringLiteral("row") && s.is(QStringLiteral("card")))
                texts << s.text;
        return texts;
    }

private:
    QString path;
};

inline QString logText(const QString& dataHome) {
    QFile f(dataHome + QStringLiteral("/Sorvanta/logs/sorvanta.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Once the program has said in its log that its hot keys are held: a key pressed before then reaches nobody.
inline bool hotKeysHeld(const QString& dataHome) {
    if (waitUntil([&] { return logText(dataHome).contains(QStringLiteral("Hot keys held")); }))
        return true;
    std::printf("the program never said its hot keys are held; its log:\n%s\n", qPrintable(logText(dataHome)));
    return false;
}

// Presses the panel's hot key once the program holds it, and waits until the program says it heard it. A press
// it did not hear is a fault of the program (or of the X server), and fails here with what the log says.
inline bool pressPanelKey(const QString& dataHome, const QString& keys = QStringLiteral("shift+super+v")) {
    if (!hotKeysHeld(dataHome))
        return false;
    const QString heard = QStringLiteral("Hot key pressed: activation");
    const qsizetype before = logText(dataHome).count(heard);
    if (!xdotool({QStringLiteral("key"), keys}))
        return false;
    if (waitUntil([&] { return logText(dataHome).count(heard) > before; }))
        return true;
    std::printf("the program did not hear %s, pressed once after it held its hot keys; its log:\n%s\n",
                qPrintable(keys), qPrintable(logText(dataHome)));
    return false;
}

// Asks the window manager to activate the window, again now and then, until it is the active one.
inline bool activateWindow(const QString& windowID, const QString& bundleID) {
    X11ActiveAppTracker tracker;
    QDeadlineTimer nextRequest(0);
    return waitUntil([&] {
        auto app = tracker.activeApplication();
        if (app && app->bundleID == bundleID) {
            return true;
        }
        if (nextRequest.hasExpired()) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), windowID});
            nextRequest.setRemainingTime(2000);
        }
        return false;
    });
}

// The first row of a query on the store file, read only, with every column as text (NULL as empty);
// nothing when the file, the query or the row is missing. `argument`, when given, is bound to ?1.
inline std::optional<QStringList> firstRow(const QString& databasePath, const char* sql, int columns,
                                           const std::optional<QString>& argument = std::nullopt) {
    const QByteArray path = QFile::encodeName(databasePath);
    if (!QFile::exists(databasePath)) {
        return std::nullopt;
    }
    sqlite3* db = nullptr;
    std::optional<QStringList> found;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            const QByteArray bound = argument ? argument->toUtf8() : QByteArray();
            if (argument) {
                sqlite3_bind_text(st, 1, bound.constData(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
            }
            if (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int i = 0; i < columns; ++i) {
                    const unsigned char* v = sqlite3_column_text(st, i);
                    row.append(v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString());
                }
                found = row;
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return found;
}

// The main of every end-to-end program: skipped (77) without an X display. A GUI application type means
// the program writes the clipboard itself, through Qt's X11 backend.
template <class Application = QCoreApplication> int runTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("no X display: run through run-e2e.sh");
        return 77;
    }
    if constexpr (!std::is_same_v<Application, QCoreApplication>)
        qputenv("QT_QPA_PLATFORM", "xcb");
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace EndToEnd
