// The preview's buttons on a private X server, clicked where they are drawn: Copy in the header puts the
// clip on the clipboard (read back with xclip), and Open With under a file lists the file type's default
// application first, marked "(default)", and starts it with the file. The applications are stand-ins in the
// test's own data folder that write down what they were given. Run once per window manager.
// Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/store/Database.h"
#include "platform/x11/X11PasteKeystroke.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using EndToEnd::xdotoolOutput;
using EndToEnd::visibleWindow;

// A window's frame on the screen.
QRect frameOf(quint32 window) {
    QRect r;
    for (const QString& line :
         xdotoolOutput({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)})
             .split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            r.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            r.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            r.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            r.setHeight(value.toInt());
    }
    return r;
}

// The runs of drawn pixels along one screen row between x0 and x1, told from the colour at x0: the buttons
// of a row, with gaps of a few pixels inside one run joined.
QList<QPair<int, int>> runsAlong(int y, int x0, int x1) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QList<QPair<int, int>> runs;
    if (y < 0 || y >= screen.height())
        return runs;
    x0 = std::clamp(x0, 0, screen.width() - 1);
    x1 = std::clamp(x1, 0, screen.width() - 1);
    const QRgb background = screen.pixel(x0, y);
    auto drawn = [&](int x) {
        const QRgb p = screen.pixel(x, y);
        return std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                         std::abs(qBlue(p) - qBlue(background))}) > 4;
    };
    int start = -1, last = -1;
    for (int x = x0; x <= x1; ++x) {
        if (!drawn(x))
            continue;
        if (start >= 0 && x - last > 4) {
            runs.append({start, last});
            start = -1;
        }
        if (start < 0)
            start = x;
        last = x;
    }
    if (start >= 0)
        runs.append({start, last});
    runs.removeIf([](const QPair<int, int>& r) { return r.second - r.first < 14; });
    return runs;
}

bool clickAt(int x, int y) {
    return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                    QStringLiteral("1")});
}

QString clipboardText() {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

class PreviewActionsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        const QString config = root.filePath(QStringLiteral("config"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        EndToEnd::writeFile(config + QStringLiteral("/Sorvanta/settings.json"), R"({"hasCompletedOnboarding": true})");
        // Two applications for plain text, each writing down its arguments; the one named later
        // alphabetically is the default, so only the default rule puts it first.
        for (const auto& [id, name] : {std::pair{"fake-editor", "Fake Editor"}, {"another-fake", "Another Fake"}}) {
            const QString script = root.filePath(QString::fromLatin1(id) + QStringLiteral(".sh"));
            EndToEnd::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                            root.filePath(QString::fromLatin1(id) + QStringLiteral(".args")).toUtf8() +
                                            "'\n");
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            EndToEnd::writeFile(dataHome + QStringLiteral("/applications/%1.desktop").arg(QString::fromLatin1(id)),
                                "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=" +
                                    script.toUtf8() + " %f\nMimeType=text/plain;\n");
        }
        const QByteArray defaults = "[Default Applications]\ntext/plain=fake-editor.desktop\n";
        EndToEnd::writeFile(config + QStringLiteral("/mimeapps.list"), defaults);
        EndToEnd::writeFile(dataHome + QStringLiteral("/applications/mimeapps.list"), defaults);
        document = root.filePath(QStringLiteral("notes.txt"));
        EndToEnd::writeFile(document, "Notes for the preview's Open With.\n");
        {
            Database store(dataHome + QStringLiteral("/Sorvanta"));
            // Newest first on the panel: the text, then the file.
            ClipItem file;
            file.kind = ClipKind::file;
            file.text = document;
            file.createdAt = Date::now();
            file.fingerprint = Fingerprint::text(file.text);
            file.uuid = file.fingerprint.left(12);
            store.insertClip(file, false, false);
            QThread::msleep(20);
            ClipItem text;
            text.text = QStringLiteral("copied from the preview");
            text.createdAt = Date::now();
            text.fingerprint = Fingerprint::text(text.text);
            text.uuid = text.fingerprint.left(12);
            store.insertClip(text, false, false);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
            << qPrintable(EndToEnd::logText(dataHome));
    }
    void TearDown() override {
        EndToEnd::endProgram(app, HasFailure());
    }
    bool key(const char* name) { return xdotool({QStringLiteral("key"), QString::fromLatin1(name)}); }
    bool isActive(quint32 window) { return keys.activeWindow() == std::optional<PasteTarget>(PasteTarget{window}); }
    // The panel opened with the hot key, then the preview of the card `rightOfFirst` places along; the
    // preview's frame once it has the keyboard and its content has settled.
    QRect openPreview(int rightOfFirst) {
        if (!EndToEnd::pressPanelKey(dataHome))
            return {};
        if (!waitUntil([&] {
                return EndToEnd::hasKeyboard(visibleWindow(QStringLiteral("^Sorvanta$")));
            }))
            return {};
        for (int i = 0; i < rightOfFirst; ++i)
            key("Right");
        QThread::msleep(300);
        key("space");
        quint32 preview = 0;
        if (!waitUntil([&] {
                preview = visibleWindow(QStringLiteral("^Sorvanta Preview$"));
                return preview != 0 && isActive(preview);
            }))
            return {};
        // Faded in, placed, loaded: the same frame twice in a row.
        QRect frame;
        waitUntil([&] {
            const QRect now = frameOf(preview);
            const bool still = now == frame;
            frame = now;
            QThread::msleep(300);
            return still;
        });
        return frame;
    }

    QTemporaryDir root;
    QString dataHome;
    QString document;
    X11PasteKeystroke keys{false};
    QProcess app;
};

} // namespace

TEST_F(PreviewActionsEndToEnd, CopyInTheHeaderPutsTheClipOnTheClipboard) {
    const QRect frame = openPreview(0);
    ASSERT_FALSE(frame.isEmpty()) << qPrintable(EndToEnd::logText(dataHome));
    // From the right along the header's middle: Close, Paste, Copy.
    const int y = frame.top() + 27;
    QList<QPair<int, int>> runs;
    ASSERT_TRUE(waitUntil([&] {
        runs = runsAlong(y, frame.left() + 4, frame.right() - 4);
        return runs.size() >= 3;
    })) << runs.size();
    const QPair<int, int> copy = runs.at(runs.size() - 3);
    ASSERT_TRUE(clickAt((copy.first + copy.second) / 2, y));
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == QStringLiteral("copied from the preview"); }))
        << clipboardText().toStdString();
    EXPECT_NE(visibleWindow(QStringLiteral("^Sorvanta Preview$")), 0u) << "the preview stays open";
}

TEST_F(PreviewActionsEndToEnd, OpenWithListsTheDefaultFirstAndStartsItWithTheFile) {
    const QRect frame = openPreview(1);
    ASSERT_FALSE(frame.isEmpty()) << qPrintable(EndToEnd::logText(dataHome));
    // The row under the file: Open, Open With, Show in File Manager, centred above the 40-pixel footer
    // with 14 below them.
    const int y = frame.bottom() - 40 - 14 - 13;
    QList<QPair<int, int>> runs;
    ASSERT_TRUE(waitUntil([&] {
        runs = runsAlong(y, frame.left() + 4, frame.right() - 4);
        return runs.size() == 3;
    })) << runs.size();
    // The button opens a menu (a window of its own), which takes the keyboard; its first entry is the
    // default application. The Open beside it would start that application without a menu.
    auto ourWindows = [] {
        return xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                              QStringLiteral("sorvanta")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .size();
    };
    const qsizetype before = ourWindows();
    ASSERT_TRUE(clickAt((runs.at(1).first + runs.at(1).second) / 2, y));
    ASSERT_TRUE(waitUntil([&] { return ourWindows() > before; })) << "the menu opens";
    QThread::msleep(300);
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("Return"));
    const QString started = root.filePath(QStringLiteral("fake-editor.args"));
    EXPECT_TRUE(waitUntil([&] { return contents(started) == document; }))
        << "default started with: " << contents(started).toStdString()
        << "; other started with: " << contents(root.filePath(QStringLiteral("another-fake.args"))).toStdString();
    EXPECT_TRUE(contents(root.filePath(QStringLiteral("another-fake.args"))).isEmpty());
    EXPECT_EQ(app.state(), QProcess::Running);
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
