// The General pane of the real program on a private X server, driven from the keyboard as a person without a
// mouse would: "To the Clipboard" and Panel Position "Top" are chosen, Export History… writes a file only its
// owner can read; then the hot key shows the panel at the top, and Return on a card copies it without pasting.
// Run once per window manager. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/store/Database.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "support/TargetProgram.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;

QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotoolOutput(const QStringList& args) {
    return output(QStringLiteral("xdotool"), args);
}

// The first visible window with this exact name whose size matches, or any size when none is given; 0 if none.
quint32 visibleWindow(const QString& name, const QString& size = QString()) {
    const QString pattern = QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$');
    for (const QString& w : xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), pattern})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (size.isEmpty() ||
            xdotoolOutput({QStringLiteral("getwindowgeometry"), w}).contains(QStringLiteral("Geometry: ") + size))
            return w.toUInt();
    }
    return 0;
}

// Presses one key (an xdotool key name) `times` times, a little apart, as typing would.
bool press(const QString& key, int times = 1) {
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")};
    for (int i = 0; i < times; ++i)
        args << key;
    return xdotool(args);
}

class Target : public TargetProgram {
public:
    Target() : TargetProgram(QStringLiteral(E2E_TARGET_BIN)) {}
};

class GeneralPaneEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        settingsPath = root.filePath(QStringLiteral("config/Sorvanta/settings.json"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        EndToEnd::writeFile(settingsPath, R"({"hasCompletedOnboarding": true})");
        {
            Database store(dataHome + QStringLiteral("/Sorvanta"));
            // A second apart, oldest first.
            const Date now = Date::now();
            int age = 3;
            for (const char* text : {"alpha one", "bravo two", "charlie three"}) {
                ClipItem clip;
                clip.text = QString::fromUtf8(text);
                clip.createdAt = now.addingSeconds(-age--);
                clip.fingerprint = Fingerprint::text(clip.text);
                clip.uuid = clip.fingerprint.left(12);
                store.insertClip(clip, false, false);
            }
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        ASSERT_TRUE(target.start());
        ASSERT_TRUE(makeActive(keys, target.window));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::logText(dataHome).contains(QStringLiteral("Capture started")); }))
            << qPrintable(EndToEnd::logText(dataHome));
    }
    void TearDown() override { EndToEnd::endProgram(app, HasFailure()); }

    static bool hasKeyboard(quint32 window) { return EndToEnd::hasKeyboard(window); }
    // Opens the panel with the hot key; its window once it is shown and has the keyboard.
    quint32 openPanel() {
        if (!EndToEnd::pressPanelKey(dataHome))
            return 0;
        quint32 panel = 0;
        const auto shownWithKeyboard = [&] {
            panel = visibleWindow(QStringLiteral("Sorvanta"));
            return panel != 0 && hasKeyboard(panel);
        };
        return waitUntil(shownWithKeyboard) ? panel : 0;
    }
    QJsonValue setting(const QString& key) const {
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(key);
    }

    QTemporaryDir root;
    QString dataHome;
    QString settingsPath;
    X11PasteKeystroke keys{false};
    Target target;
    QProcess app;
};

} // namespace

TEST_F(GeneralPaneEndToEnd, KeyboardChoicesTakeEffectAndExportWritesAPrivateFile) {
    // The settings open from the panel with Ctrl+, on the General pane, with the keyboard.
    ASSERT_NE(openPanel(), 0u) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(press(QStringLiteral("ctrl+comma")));
    quint32 settings = 0;
    ASSERT_TRUE(waitUntil([&] {
        settings = visibleWindow(QStringLiteral("Sorvanta"), QStringLiteral("820x632"));
        return settings != 0 && hasKeyboard(settings);
    })) << qPrintable(EndToEnd::logText(dataHome));

    // Tab goes to the pane's first control, Paste's choice; Right picks "To the Clipboard".
    ASSERT_TRUE(press(QStringLiteral("Tab")));
    ASSERT_TRUE(press(QStringLiteral("Right")));
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("pasteToActiveApp")) == QJsonValue(false); }))
        << "the Paste choice did not take the keyboard";
    // Past "Always Paste as Plain Text" to Panel Position; Down moves Bottom to Top.
    ASSERT_TRUE(press(QStringLiteral("Tab"), 2));
    ASSERT_TRUE(press(QStringLiteral("Down")));
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("panelPosition")) == QJsonValue("top"); }))
        << "Panel Position did not take the keyboard";

    // On past the look, the tray and login and the data pickers to Export History….
    ASSERT_TRUE(press(QStringLiteral("Tab"), 11));
    ASSERT_TRUE(press(QStringLiteral("space")));
    quint32 chooser = 0;
    ASSERT_TRUE(waitUntil([&] { return (chooser = visibleWindow(QStringLiteral("Export History…"))) != 0 && hasKeyboard(chooser); }))
        << "no file dialog: the keyboard was not on Export History…";
    const QString exported = root.filePath(QStringLiteral("exported.json"));
    ASSERT_TRUE(press(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), exported}));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] {
        QFile file(exported);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("charlie three");
    }));
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(exported).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only its owner may read the history";

    ASSERT_TRUE(waitUntil([&] { return hasKeyboard(settings); }));
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return visibleWindow(QStringLiteral("Sorvanta"), QStringLiteral("820x632")) == 0; }));

    // The next hot key shows the panel along the top edge.
    ASSERT_TRUE(makeActive(keys, target.window));
    const quint32 panel = openPanel();
    ASSERT_NE(panel, 0u) << qPrintable(EndToEnd::logText(dataHome));
    QRect placed;
    ASSERT_TRUE(waitUntil([&] {
        const QString geometry = xdotoolOutput({QStringLiteral("getwindowgeometry"), QString::number(panel)});
        const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(geometry);
        if (!m.hasMatch())
            return false;
        const QRect now(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        const bool settled = now == placed; // the same place twice: it has slid in
        placed = now;
        QThread::msleep(150);
        return settled;
    }));
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_LE(placed.top(), 0) << "a strip along the top edge, its margin above the screen";
    EXPECT_LT(placed.bottom(), screenHeight / 2);

    // Return on the first card copies it; nothing is typed into the window that had the keyboard.
    ASSERT_TRUE(press(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] {
        return output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                QStringLiteral("clipboard")}) == QStringLiteral("charlie three");
    }));
    EXPECT_TRUE(waitUntil([&] { return visibleWindow(QStringLiteral("Sorvanta")) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return hasKeyboard(target.window); })) << "the keyboard goes back";
    // A key typed now arrives after anything a paste would have typed.
    ASSERT_TRUE(press(QStringLiteral("z")));
    ASSERT_TRUE(waitUntil([&] { return target.text.endsWith(u'z'); })) << target.text.toStdString();
    EXPECT_EQ(target.text, QStringLiteral("z"));
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
