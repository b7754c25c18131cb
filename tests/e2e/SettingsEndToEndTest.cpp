// The Shortcuts, Privacy, AI Tools and Image Hosting panes of the real program on a private X server, used as a
// person would: the pointer on what the window shows, keys typed with xdotool. Where things are comes from the
// program's widget report (SORVANTA_WIDGET_REPORT), the outcome from the store, settings.json and the
// clipboard. Run once per window manager. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "OtherClient.h"
#include "platform/x11/XcbConnection.h"
#include "support/SourceTree.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::writeFile;
using EndToEnd::xdotool;

QString output(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}) {
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool press(const QString& keys) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// "--": a random secret may start with a dash, which xdotool would take for an option.
bool typeText(const QString& text) {
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("--"), text});
}

QString clipboardText() {
    return output(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

using EndToEnd::Shown;

class SettingsEndToEnd : public ::testing::Test {
protected:
    // One set of folders for the whole program: the window tracker here reads the installed applications once.
    static void SetUpTestSuite() {
        suiteRoot = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", suiteRoot->filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", suiteRoot->filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", suiteRoot->filePath(QStringLiteral("runtime")).toUtf8());
    }
    static void TearDownTestSuite() { suiteRoot.reset(); }

    void SetUp() override {
        QTemporaryDir& suite = *suiteRoot;
        // Each test starts with no store and no settings of the program's own.
        QDir(suite.filePath(QStringLiteral("data/Sorvanta"))).removeRecursively();
        QDir(suite.filePath(QStringLiteral("config/Sorvanta"))).removeRecursively();
        dataHome = suite.filePath(QStringLiteral("data"));
        settingsPath = suite.filePath(QStringLiteral("config/Sorvanta/settings.json"));
        reportPath = root.filePath(QStringLiteral("widgets.txt"));
        const QString runtimeDir = suite.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtimeDir);
        QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Two installed applications: one to ignore, one whose copies are kept.
        writeFile(
            dataHome + QStringLiteral("/applications/org.example.E2EQuiet.desktop"),
            "[Desktop Entry]\nType=Application\nName=E2E Quiet Notes\nStartupWMClass=E2EQuiet\nExec=e2e_window\n");
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2EEditor.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Editor\nStartupWMClass=E2EEditor\nExec=e2e_window\n");
        writeFile(settingsPath, R"({"hasCompletedOnboarding": true})");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), suiteRoot->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("SORVANTA_WIDGET_REPORT"), reportPath);
        // No desktop keychain unless a test starts one.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning)
            EndToEnd::endProgram(app, HasFailure());
        for (auto& p : helpers) {
            p->kill();
            p->waitForFinished(5000);
        }
        helpers.clear();
        if (HasFailure())
            std::printf("widgets shown last:\n%s\n", qPrintable(reportText()));
    }

    void launch() {
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("Capture started")); }))
            << qPrintable(logText());
    }

    QString logText() const { return EndToEnd::logText(dataHome); }

    QString reportText() const { return EndToEnd::WidgetReport(reportPath).text(); }
    std::optional<Shown> find(const std::function<bool(const Shown&)>& wanted) const {
        return EndToEnd::WidgetReport(reportPath).find(wanted);
    }
    std::optional<Shown> find(const QString& suffix) const { return EndToEnd::WidgetReport(reportPath).find(suffix); }
    std::optional<Shown> waitFor(const std::function<bool(const Shown&)>& wanted,
                                 int timeoutMs = EndToEnd::waitMs) const {
        return EndToEnd::WidgetReport(reportPath).waitFor(wanted, timeoutMs);
    }
    std::optional<Shown> waitFor(const QString& suffix) const {
        return EndToEnd::WidgetReport(reportPath).waitFor(suffix);
    }

    static bool click(const Shown& s) {
        const QPoint c = s.rect.center();
        return xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Brings a control of the settings pane into view, the pane scrolled with the wheel towards it; the control
    // once at least `minimumHeight` of it shows.
    std::optional<Shown> reveal(const std::function<bool(const Shown&)>& wanted, int minimumHeight = 12) {
        const std::optional<Shown> detail = waitFor(QStringLiteral("settingsDetail"));
        if (!detail)
            return std::nullopt;
        for (int step = 0; step < 60; ++step) {
            const std::optional<Shown> found = waitFor(wanted, step == 0 ? EndToEnd::waitMs : 600);
            if (!found)
                return std::nullopt;
            if (!found->has(QStringLiteral("hidden")) && found->rect.height() >= minimumHeight) {
                // Where a report begun after it also has it: a pane still filling in (a status line, a list
                // loaded) moves its rows, and a click where it was lands elsewhere.
                if (!EndToEnd::WidgetReport(reportPath).waitFresh())
                    return std::nullopt;
                const std::optional<Shown> again = find(wanted);
                if (again && again->rect == found->rect)
                    return again;
                continue;
            }
            // Half shown at an edge, or scrolled away: towards it.
            const bool below = found->rect.center().y() > detail->rect.center().y();
            const QPoint c = detail->rect.center();
            xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
            xdotool({QStringLiteral("click"), below ? QStringLiteral("5") : QStringLiteral("4")});
            EndToEnd::WidgetReport(reportPath).waitFresh(); // a report of the pane as scrolled
        }
        return std::nullopt;
    }
    std::optional<Shown> reveal(const QString& suffix) {
        return reveal([&](const Shown& s) { return s.is(suffix); });
    }
    bool clickShown(const QString& suffix) {
        const std::optional<Shown> s = reveal(suffix);
        return s && click(*s);
    }
    // A switch: the one inside the row the object name names.
    bool flip(const QString& row) { return clickShown(row + QStringLiteral("/BrandSwitch")); }
    // Clicks a field where a report begun after everything done so far has it (the pane may have moved: a row
    // just added), then waits until the report shows it has the keyboard, so that keys go to it.
    bool focusField(const QString& field) {
        if (!EndToEnd::WidgetReport(reportPath).waitFresh() || !clickShown(field))
            return false;
        if (waitFor([&](const Shown& s) { return s.is(field) && s.has(QStringLiteral("focus")); }))
            return true;
        std::printf("%s did not take the keyboard\n", qPrintable(field));
        return false;
    }
    // The settings window once the program has it where the X server does: placed by the window manager, so
    // that a click where the report has something lands on it.
    std::optional<Shown> settingsPlaced() {
        const auto settingsWindow = [](const Shown& s) {
            return s.kind == QLatin1String("window") && s.is(QStringLiteral("settingsWindow"));
        };
        std::optional<Shown> window;
        const bool placed = waitUntil([&] {
            window = find(settingsWindow);
            if (!window)
                return false;
            return EndToEnd::shownWithFrame(QLatin1Char('^') + QRegularExpression::escape(window->text) + u'$',
                                            window->rect);
        });
        if (!placed) {
            QString frames;
            for (const QString& id : EndToEnd::xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                              QStringLiteral("--name"), QStringLiteral(".")})
                                         .split(u'\n', Qt::SkipEmptyParts)) {
                const QRect f = EndToEnd::frameOf(id.toUInt());
                frames +=
                    QStringLiteral(" %1:%2,%3 %4x%5").arg(id).arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
            }
            std::printf("the settings window was not placed where the program has it; the X server has%s\n",
                        qPrintable(frames));
        }
        return placed ? window : std::nullopt;
    }
    bool fill(const QString& field, const QString& text) {
        if (!focusField(field))
            return false;
        return press(QStringLiteral("ctrl+a")) && typeText(text) && waitUntil([&] {
                   const std::optional<Shown> s = find(field);
                   return s && s->text == text;
               });
    }

    // The panel shown by the hot key, then its settings window on the given pane.
    bool openSettings(const QString& pane) {
        if (!find([](const Shown& s) {
                return s.kind == QLatin1String("window") && s.is(QStringLiteral("settingsWindow"));
            })) {
            if (!EndToEnd::pressPanelKey(dataHome) || !waitUntil([&] { return isPanelShown(); }))
                return false;
            // Keys pressed before the panel has the keyboard go to whatever had it.
            waitFor([](const Shown& s) {
                return s.path.startsWith(QLatin1String("SorvantaPanel/")) && s.has(QStringLiteral("focus"));
            });
            press(QStringLiteral("ctrl+comma"));
        }
        if (!settingsPlaced())
            return false;
        const std::optional<Shown> row = waitFor(QStringLiteral("pane.") + pane);
        if (!row)
            return false;
        if (row->has(QStringLiteral("checked")))
            return true;
        if (click(*row) && waitFor([&](const Shown& s) {
                return s.is(QStringLiteral("pane.") + pane) && s.has(QStringLiteral("checked"));
            }))
            return true;
        std::printf("the %s pane was not chosen\n", qPrintable(pane));
        return false;
    }
    bool isPanelShown() const {
        return find([](const Shown& s) {
                   return s.kind == QLatin1String("window") && s.path == QLatin1String("SorvantaPanel");
               })
            .has_value();
    }
    bool closeSettings() {
        const std::optional<Shown> window = find(QStringLiteral("settingsWindow"));
        if (window)
            click(Shown{{}, {}, QRect(window->rect.topLeft() + QPoint(100, 20), QSize(1, 1)), {}, {}});
        press(QStringLiteral("Escape"));
        return waitUntil([&] { return !find(QStringLiteral("settingsWindow")); });
    }

    QJsonValue setting(const QString& key) const {
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(key);
    }

    // The capture rules as stored: raw data in settings.json is an object holding it in base64.
    QJsonArray storedRules() const {
        const QJsonValue value = setting(QStringLiteral("captureRules"));
        if (value.isArray())
            return value.toArray();
        if (value.isObject() && value.toObject().size() == 1) {
            const QByteArray bytes = QByteArray::fromBase64(value.toObject().begin()->toString().toLatin1());
            return QJsonDocument::fromJson(bytes).array();
        }
        return {};
    }

    // A window of another program with this class, once the window manager made it active.
    QString openWindow(const QString& cls, const QString& desktopID) {
        QProcess* p = EndToEnd::startProcess(helpers, env, QStringLiteral(E2E_WINDOW_BIN), {cls.toLower(), cls});
        if (!p || !waitUntil([&] { return p->canReadLine(); }))
            return {};
        const QString id = QString::fromLatin1(p->readLine()).trimmed();
        return EndToEnd::activateWindow(id, desktopID) ? id : QString();
    }

    bool copy(const QString& text) {
        const QString file =
            root.filePath(QStringLiteral("copy-%1.txt").arg(QUuid::createUuid().toString(QUuid::Id128)));
        writeFile(file, text.toUtf8());
        QProcess xclip;
        xclip.setProcessEnvironment(env);
        // xclip serves the selection from a background child; the parent ends once it owns it.
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), file});
        return xclip.waitForFinished(10'000) && xclip.exitCode() == 0;
    }
    bool stored(const QString& text) const {
        return EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                  "SELECT id FROM clip WHERE text = ?1", 1, text)
            .has_value();
    }
    // Copies `text`, then a sentinel that must be stored: once it is, the first copy was dealt with.
    bool copyKept(const QString& text) {
        return copy(text) && waitUntil([&] { return stored(text); });
    }
    // Copies `text`, waits until the log says a copy was not stored, then a sentinel that must be stored.
    bool copyDropped(const QString& text) {
        const auto dropped = [&] { return logText().count(QStringLiteral("Copy not stored")); };
        const qsizetype before = dropped();
        if (!copy(text) || !waitUntil([&] { return dropped() > before; }))
            return false;
        const QString sentinel = QStringLiteral("sentinel ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return copyKept(sentinel) && !stored(text);
    }

    // A private session bus with a GNOME Keyring on it, its login keyring unlocked, for the program's keychain.
    // Empty when it cannot be had: the caller skips and says why.
    QString startKeychain() {
        if (QProcess::execute(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("command -v gnome-keyring-daemon dbus-daemon >/dev/null")}) != 0)
            return QStringLiteral("gnome-keyring-daemon or dbus-daemon is not installed (scripts/install-deps)");
        QProcessEnvironment busEnv = env;
        QProcess* bus = EndToEnd::startProcess(
            helpers, busEnv, QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus || !waitUntil([&] { return bus->canReadLine(); }, 10'000))
            return QStringLiteral("no private session bus");
        const QString address = QString::fromUtf8(bus->readLine()).trimmed();
        busEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        auto keyring = std::make_unique<QProcess>();
        keyring->setProcessEnvironment(busEnv);
        keyring->start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring->waitForStarted(10'000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        // The login keyring's password on standard input: made and unlocked with it.
        keyring->write("e2e-password");
        keyring->closeWriteChannel();
        helpers.push_back(std::move(keyring));
        const bool serving = waitUntil([&] {
            return output(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:org.freedesktop.secrets")},
                          busEnv)
                .contains(QStringLiteral("boolean true"));
        });
        if (!serving)
            return QStringLiteral("gnome-keyring-daemon never took org.freedesktop.secrets");
        env = busEnv;
        return {};
    }

    static inline std::unique_ptr<QTemporaryDir> suiteRoot;
    QTemporaryDir root; // this test's own files
    QString dataHome;
    QString settingsPath;
    QString reportPath;
    QProcessEnvironment env;
    QProcess app;
    std::vector<std::unique_ptr<QProcess>> helpers;
};

const QString quietID = QStringLiteral("org.example.E2EQuiet");
const QString editorID = QStringLiteral("org.example.E2EEditor");

} // namespace

TEST_F(SettingsEndToEnd, ARecordedShortcutShowsThePanelAndTheOldOneNoLongerDoes) {
    launch();
    ASSERT_TRUE(openSettings(QStringLiteral("shortcuts"))) << qPrintable(logText());
    const QString heard = QStringLiteral("Hot key pressed: activation");
    const qsizetype heardBefore = logText().count(heard);
    const QString listening = QStringLiteral("Press\u2026");
    ASSERT_TRUE(clickShown(QStringLiteral("recorder.activation")));
    ASSERT_TRUE(waitFor([&](const Shown& s) {
        return s.is(QStringLiteral("recorder.activation")) && s.text == listening;
    })) << "the recorder listens";
    // Recording holds the hot keys back: the old combination reaches the recorder, which stops listening,
    // not the panel.
    ASSERT_TRUE(press(QStringLiteral("shift+super+v")));
    EXPECT_TRUE(waitFor([&](const Shown& s) {
        return s.is(QStringLiteral("recorder.activation")) && s.text != listening;
    })) << "the recorder did not get the combination";
    EXPECT_EQ(logText().count(heard), heardBefore) << "the hot key ran while the recorder listened";
    EXPECT_FALSE(isPanelShown());
    const QJsonValue before = setting(QStringLiteral("activationHotKey"));
    ASSERT_TRUE(clickShown(QStringLiteral("recorder.activation")));
    ASSERT_TRUE(press(QStringLiteral("ctrl+super+v")));
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("activationHotKey")) != before; }))
        << "the recorded shortcut was not stored; the pane says: "
        << qPrintable(find(QStringLiteral("shortcutError")).value_or(Shown{}).text);
    ASSERT_TRUE(closeSettings());

    // The old combination, then the new one: the panel shows, heard once. Had the old one still shown it,
    // the new one would have hidden it again.
    const qsizetype heardThen = logText().count(heard);
    ASSERT_TRUE(press(QStringLiteral("shift+super+v")));
    ASSERT_TRUE(press(QStringLiteral("ctrl+super+v")));
    EXPECT_TRUE(waitUntil([&] { return isPanelShown(); })) << qPrintable(logText());
    EXPECT_TRUE(waitUntil([&] { return logText().count(heard) > heardThen; }));
    EXPECT_EQ(logText().count(heard), heardThen + 1) << "the old shortcut still shows the panel";
}

// A combination another program holds still reaches the recorder, which says so and keeps the old shortcut; a
// shortcut written into settings.json by hand is grabbed and shown at once.
TEST_F(SettingsEndToEnd, AShortcutAnotherProgramHoldsIsNamedAndOneEditedInTheFileIsGrabbed) {
    launch();
    ASSERT_TRUE(openSettings(QStringLiteral("shortcuts"))) << qPrintable(logText());
    EndToEnd::OtherClient other;
    const xcb_keycode_t k = other.keycode(XK_k);
    const uint16_t ctrlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4; // Xvfb's keymap puts Super on Mod4
    ASSERT_TRUE(other.grab(k, ctrlSuper));
    const QString recorder = QStringLiteral("recorder.pasteStack");
    const QString listening = QStringLiteral("Press\u2026");
    const std::optional<Shown> shown = reveal(recorder);
    ASSERT_TRUE(shown);
    const QString oldText = shown->text;
    const QJsonValue before = setting(QStringLiteral("pasteStackHotKey"));

    ASSERT_TRUE(click(*shown));
    ASSERT_TRUE(waitFor([&](const Shown& s) { return s.is(recorder) && s.text == listening; }))
        << "the recorder listens";
    ASSERT_TRUE(press(QStringLiteral("ctrl+super+k")));
    EXPECT_TRUE(waitFor([&](const Shown& s) { return s.is(recorder) && s.text == oldText; }))
        << "the recorder never heard the combination";
    EXPECT_TRUE(waitFor([&](const Shown& s) {
        return s.is(QStringLiteral("shortcutError")) && s.text.contains(QStringLiteral("taken by another app"));
    }));
    EXPECT_EQ(setting(QStringLiteral("pasteStackHotKey")), before);
    other.ungrab(k, ctrlSuper);

    // By hand, the way editors save: a new file renamed over the old one.
    QFile current(settingsPath);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    QJsonObject values = QJsonDocument::fromJson(current.readAll()).object();
    current.close();
    const QByteArray stored = R"({"spec":{"keyCode":40,"modifiers":4352,"display":"Ctrl+Super+K"}})";
    values.insert(QStringLiteral("pasteStackHotKey"),
                  QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(stored.toBase64())}});
    const QString edited = settingsPath + QStringLiteral(".edited");
    writeFile(edited, QJsonDocument(values).toJson());
    ASSERT_EQ(std::rename(QFile::encodeName(edited).constData(), QFile::encodeName(settingsPath).constData()), 0);
    EXPECT_TRUE(waitFor([&](const Shown& s) { return s.is(recorder) && s.text == QStringLiteral("Ctrl+Super+K"); }))
        << "the pane did not follow the file";
    EXPECT_TRUE(waitUntil([&] {
        if (!other.grab(k, ctrlSuper))
            return true;
        other.ungrab(k, ctrlSuper);
        return false;
    })) << "the program did not grab the edited shortcut: "
        << qPrintable(logText());
}

// The Sync Server dialog opens centred over the settings window, where the window manager has it: the first
// time, again once closed, and from the pane built afresh when the settings are opened again.
TEST_F(SettingsEndToEnd, TheSyncServerDialogOpensOverTheSettingsWindowEveryTime) {
    launch();
    ASSERT_TRUE(openSettings(QStringLiteral("general"))) << qPrintable(logText());
    std::optional<Shown> window = settingsPlaced();
    ASSERT_TRUE(window);
    const auto isDialog = [](const Shown& s) {
        return s.kind == QLatin1String("window") && s.is(QStringLiteral("syncServerDialog"));
    };
    for (int opening = 1; opening <= 4; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(clickShown(QStringLiteral("syncServer")));
        std::optional<Shown> dialog;
        ASSERT_TRUE(waitUntil([&] {
            dialog = find(isDialog);
            return dialog && EndToEnd::shownWithFrame(QStringLiteral("^Sync Server$"), dialog->rect);
        })) << "the dialog was not placed where the program has it";
        // Centres apart by no more than a title bar: the frames differ from the windows' own rectangles.
        const QPoint apart = dialog->rect.center() - window->rect.center();
        EXPECT_LE(std::abs(apart.x()), 12) << "dialog at " << dialog->rect.x() << "," << dialog->rect.y();
        EXPECT_LE(std::abs(apart.y()), 40) << "dialog at " << dialog->rect.x() << "," << dialog->rect.y();
        // Closed with Cancel, then with Escape.
        if (opening % 2) {
            const std::optional<Shown> cancel = waitFor([](const Shown& s) {
                return s.path.startsWith(QLatin1String("syncServerDialog/")) && s.text == QLatin1String("Cancel");
            });
            ASSERT_TRUE(cancel && click(*cancel));
        } else {
            const auto focused = [](const Shown& s) {
                return s.path.startsWith(QLatin1String("syncServerDialog/")) && s.has(QStringLiteral("focus"));
            };
            ASSERT_TRUE(waitFor(focused)) << "the dialog did not take the keyboard";
            ASSERT_TRUE(press(QStringLiteral("Escape")));
        }
        ASSERT_TRUE(waitUntil([&] { return !find(isDialog); })) << "the dialog did not close";
        if (opening == 2) {
            // The third from a pane built afresh: the settings closed and opened again.
            ASSERT_TRUE(closeSettings());
            ASSERT_TRUE(openSettings(QStringLiteral("general"))) << qPrintable(logText());
            window = settingsPlaced();
            ASSERT_TRUE(window);
        }
    }
}

TEST_F(SettingsEndToEnd, PrivacyRulesPauseAndIgnoredAppsDecideWhatIsStored) {
    const QString editor = openWindow(QStringLiteral("E2EEditor"), editorID);
    ASSERT_FALSE(editor.isEmpty());
    launch();
    ASSERT_TRUE(openSettings(QStringLiteral("privacy"))) << qPrintable(logText());

    // A regular expression rule that ignores ticket numbers.
    ASSERT_TRUE(clickShown(QStringLiteral("addRule")));
    ASSERT_TRUE(fill(QStringLiteral("ruleName"), QStringLiteral("Tickets")));
    ASSERT_TRUE(fill(QStringLiteral("rulePattern"), QStringLiteral("TICKET-[0-9]+")));
    const std::optional<Shown> regex = reveal(QStringLiteral("ruleRegex"));
    ASSERT_TRUE(regex);
    if (!regex->has(QStringLiteral("checked"))) {
        ASSERT_TRUE(click(*regex));
    }
    ASSERT_TRUE(
        waitFor([](const Shown& s) { return s.is(QStringLiteral("ruleRegex")) && s.has(QStringLiteral("checked")); }));
    ASSERT_TRUE(clickShown(QStringLiteral("ruleAdd")));
    ASSERT_TRUE(waitUntil([&] { return storedRules().size() == 1; }))
        << qPrintable(find(QStringLiteral("ruleError")).value_or(Shown{}).text);
    const QJsonObject rule = storedRules().at(0).toObject();
    EXPECT_EQ(rule.value(QStringLiteral("pattern")).toString(), QStringLiteral("TICKET-[0-9]+"));
    EXPECT_TRUE(rule.value(QStringLiteral("isRegex")).toBool());
    EXPECT_TRUE(copyDropped(QStringLiteral("fixed in TICKET-4711 today"))) << "a copy the rule matches was stored";
    EXPECT_TRUE(copyKept(QStringLiteral("fixed in TICKET-none today")))
        << "a copy the rule does not match was not stored";

    // The pause: nothing is stored until capture resumes.
    ASSERT_TRUE(flip(QStringLiteral("pauseCapture")));
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("pauseCapture/BrandSwitch")) && s.has(QStringLiteral("checked"));
    }));
    const QString whilePaused = QStringLiteral("copied while paused");
    // Capture reads the clipboard's count as it resumes: a copy made before the switch is flipped is never read.
    ASSERT_TRUE(copy(whilePaused));
    ASSERT_TRUE(flip(QStringLiteral("pauseCapture")));
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("pauseCapture/BrandSwitch")) && !s.has(QStringLiteral("checked"));
    }));
    EXPECT_TRUE(copyKept(QStringLiteral("copied after resuming"))) << qPrintable(logText());
    EXPECT_FALSE(stored(whilePaused));

    // "+" under Ignored Apps: the chooser lists the installed applications; the one typed is taken.
    ASSERT_TRUE(clickShown(QStringLiteral("addIgnoredApp")));
    ASSERT_TRUE(waitFor(QStringLiteral("applicationChooser/applicationFilter")));
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("applicationList/item")) && s.text == QLatin1String("E2E Editor");
    })) << "the chooser does not list the test's own applications";
    ASSERT_TRUE(typeText(QStringLiteral("Quiet")));
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("applicationList/item")) && s.text == QLatin1String("E2E Quiet Notes") &&
               s.has(QStringLiteral("checked"));
    }));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("excludedApps")).toArray().contains(quietID); }));
    ASSERT_TRUE(waitFor(QStringLiteral("ignoredApp.") + quietID));
    ASSERT_TRUE(closeSettings());

    // A copy made while that application is frontmost is not stored; one from another application is.
    ASSERT_FALSE(openWindow(QStringLiteral("E2EQuiet"), quietID).isEmpty());
    const QString quiet = QStringLiteral("a quiet note");
    const QString leftOut = QStringLiteral("Copy not stored: %1 is an excluded application").arg(quietID);
    const qsizetype leftOutBefore = logText().count(leftOut);
    ASSERT_TRUE(copy(quiet));
    ASSERT_TRUE(waitUntil([&] { return logText().count(leftOut) > leftOutBefore; })) << qPrintable(logText());
    ASSERT_TRUE(EndToEnd::activateWindow(editor, editorID));
    EXPECT_TRUE(copyKept(QStringLiteral("an editor line")));
    EXPECT_FALSE(stored(quiet));
}

namespace {

// The HTTP status an MCP initialize request gets from the address with this key.
int mcpStatus(const QString& url, const QString& key) {
    const QString code = output(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
         QStringLiteral("%{http_code}"), QStringLiteral("-m"), QStringLiteral("20"), QStringLiteral("-H"),
         QStringLiteral("Authorization: Bearer ") + key, QStringLiteral("-H"),
         QStringLiteral("Content-Type: application/json"), QStringLiteral("-H"),
         QStringLiteral("Accept: application/json, text/event-stream"), QStringLiteral("--data"),
         QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                        R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"),
         url});
    return code.toInt();
}

int getStatus(const QString& url) {
    return output(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                   QStringLiteral("%{http_code}"), QStringLiteral("-m"), QStringLiteral("20"), url})
        .toInt();
}

bool isMessageBoxButton(const Shown& s, const QString& text) {
    return s.kind == QLatin1String("widget") && s.path.startsWith(QLatin1String("QMessageBox/")) &&
           s.path.endsWith(QLatin1String("QPushButton")) && s.text == text;
}

} // namespace

TEST_F(SettingsEndToEnd, AIToolsShowTheAddressAndAnAddedAppConnectsUntilRevoked) {
    if (const QString missing = startKeychain(); !missing.isEmpty())
        GTEST_SKIP() << "no desktop keychain for the AI tools' keys: " << qPrintable(missing);
    // A port of its own: this test's run under the other window manager may hold the usual one.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    writeFile(settingsPath, R"({"hasCompletedOnboarding": true, "mcpPort": )" + QByteArray::number(port) + "}");
    launch();
    ASSERT_TRUE(openSettings(QStringLiteral("aiTools"))) << qPrintable(logText());
    ASSERT_TRUE(flip(QStringLiteral("mcpEnabled")));
    const QRegularExpression address(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+/mcp)$"));
    std::optional<Shown> status =
        waitFor([&](const Shown& s) { return s.is(QStringLiteral("status")) && address.match(s.text).hasMatch(); });
    ASSERT_TRUE(status) << qPrintable(find(QStringLiteral("status")).value_or(Shown{}).text);
    const QString shownAddress = address.match(status->text).captured(1);
    EXPECT_EQ(setting(QStringLiteral("mcpEnabled")), QJsonValue(true));

    // Add App › Other App: a client with a key of its own, its configuration on the clipboard.
    ASSERT_TRUE(clickShown(QStringLiteral("addApp")));
    const std::optional<Shown> other = waitFor([](const Shown& s) {
        return s.kind == QLatin1String("row") && s.path.endsWith(QLatin1String("/action")) &&
               s.text == QLatin1String("Other App");
    });
    ASSERT_TRUE(other);
    ASSERT_TRUE(click(*other));
    QRegularExpressionMatch configuration;
    const QRegularExpression shape(QStringLiteral("URL: (\\S+)\\nHeader: Authorization: Bearer (\\S+)"));
    ASSERT_TRUE(waitUntil([&] { return (configuration = shape.match(clipboardText())).hasMatch(); }))
        << "clipboard: " << qPrintable(clipboardText())
        << "\nmessage: " << qPrintable(find(QStringLiteral("message")).value_or(Shown{}).text);
    const QString url = configuration.captured(1);
    const QString key = configuration.captured(2);
    EXPECT_EQ(url, shownAddress) << "the configuration names the address the pane shows";
    const std::optional<Shown> client = waitFor([](const Shown& s) {
        return s.path.contains(QLatin1String("/client.")) && s.path.endsWith(QLatin1String("/revoke"));
    });
    ASSERT_TRUE(client);
    EXPECT_EQ(mcpStatus(url, key), 200);
    EXPECT_EQ(mcpStatus(url, key + QStringLiteral("x")), 401) << "any key but the one made is refused";
    QFile settingsFile(settingsPath);
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains(key.toUtf8())) << "the key lives in the keychain only";

    // Revoke, confirmed: the row goes and the key no longer opens the server.
    ASSERT_TRUE(clickShown(client->path));
    const std::optional<Shown> confirm =
        waitFor([](const Shown& s) { return isMessageBoxButton(s, QStringLiteral("Revoke")); });
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(click(*confirm));
    EXPECT_TRUE(
        waitUntil([&] { return !find([](const Shown& s) { return s.path.contains(QLatin1String("/client.")); }); }));
    EXPECT_TRUE(waitUntil([&] { return mcpStatus(url, key) == 401; }));
}

TEST_F(SettingsEndToEnd, ImageHostingIsSetUpTestedUsedAndCleanedUp) {
    if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import botocore")}) != 0)
        GTEST_SKIP() << "python3 with botocore is not installed: no local S3 server";
    if (const QString missing = startKeychain(); !missing.isEmpty())
        GTEST_SKIP() << "no desktop keychain for the image host's keys: " << qPrintable(missing);
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("python3"),
                 {SourceTree::path(QStringLiteral("tests/services/hosting/s3_server.py"))});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 60'000));
    // ready <s3 port> <public port> <access key> <secret> <bucket>
    const QStringList fields = QString::fromUtf8(server.readLine()).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(fields.size(), 6);
    ASSERT_EQ(fields[0], QStringLiteral("ready"));
    const auto stopServer = qScopeGuard([&] {
        server.closeWriteChannel();
        if (!server.waitForFinished(20'000))
            server.kill();
    });

    const QString editor = openWindow(QStringLiteral("E2EEditor"), editorID);
    ASSERT_FALSE(editor.isEmpty());
    launch();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 200));
    const QString pictureFile = root.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(pictureFile));
    QProcess xclip;
    xclip.setProcessEnvironment(env);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/png"), QStringLiteral("-i"), pictureFile});
    ASSERT_TRUE(xclip.waitForFinished(10'000) && xclip.exitCode() == 0);
    ASSERT_TRUE(waitUntil([&] {
        return EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                  "SELECT id FROM clip WHERE kind = 'image'", 1)
            .has_value();
    })) << qPrintable(logText());

    // The image card's menu: Upload.
    const auto uploadFromCard = [&] {
        if (!EndToEnd::pressPanelKey(dataHome) || !waitUntil([&] { return isPanelShown(); }))
            return false;
        const std::optional<Shown> card = waitFor(
            [](const Shown& s) { return s.path.endsWith(QLatin1String("/card")) && s.has(QStringLiteral("image")); });
        if (!card)
            return false;
        const QPoint c = card->rect.center();
        xdotool({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
        xdotool({QStringLiteral("click"), QStringLiteral("3")});
        const auto menuEntry = [](const QString& text) {
            return [text](const Shown& s) {
                return s.kind == QLatin1String("row") && s.path.endsWith(QLatin1String("/action")) && s.text == text;
            };
        };
        const std::optional<Shown> hosting = waitFor(menuEntry(QStringLiteral("Image Hosting")));
        if (!hosting || !click(*hosting))
            return false;
        const std::optional<Shown> upload = waitFor([](const Shown& s) {
            return s.kind == QLatin1String("row") && s.path.endsWith(QLatin1String("/action")) &&
                   s.text == QLatin1String("Upload");
        });
        return upload && click(*upload);
    };

    // Without a configuration, Upload opens the Image Hosting pane.
    ASSERT_TRUE(uploadFromCard());
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("pane.imageHost")) && s.has(QStringLiteral("checked"));
    })) << qPrintable(logText());

    // Filled for the local server: Test Connection says it connected, Save keeps it. The box is clicked once the
    // window is placed.
    ASSERT_TRUE(settingsPlaced());
    ASSERT_TRUE(EndToEnd::WidgetReport(reportPath).waitFresh());
    ASSERT_TRUE(clickShown(QStringLiteral("provider")));
    const std::optional<Shown> custom = waitFor([](const Shown& s) {
        return s.kind == QLatin1String("row") && s.path.endsWith(QLatin1String("/item")) &&
               s.text == QLatin1String("Custom S3");
    });
    ASSERT_TRUE(custom) << "the list of providers did not open";
    ASSERT_TRUE(click(*custom));
    ASSERT_TRUE(waitFor(
        [](const Shown& s) { return s.is(QStringLiteral("provider")) && s.text == QLatin1String("Custom S3"); }));
    ASSERT_TRUE(fill(QStringLiteral("endpoint"), QStringLiteral("http://127.0.0.1:") + fields[1]));
    ASSERT_TRUE(fill(QStringLiteral("region"), QStringLiteral("us-east-1")));
    ASSERT_TRUE(fill(QStringLiteral("bucket"), fields[5]));
    ASSERT_TRUE(fill(QStringLiteral("accessKeyID"), fields[3]));
    // The secret field shows no text: typed without reading it back.
    ASSERT_TRUE(focusField(QStringLiteral("secretAccessKey")));
    ASSERT_TRUE(press(QStringLiteral("ctrl+a")) && typeText(fields[4]));
    ASSERT_TRUE(fill(QStringLiteral("publicBaseURL"), QStringLiteral("http://127.0.0.1:") + fields[2]));
    ASSERT_TRUE(clickShown(QStringLiteral("testConnection")));
    ASSERT_TRUE(waitFor(
        [](const Shown& s) { return s.is(QStringLiteral("message")) && s.text.startsWith(QLatin1String("Connected")); },
        60'000))
        << qPrintable(find(QStringLiteral("message")).value_or(Shown{}).text);
    ASSERT_TRUE(clickShown(QStringLiteral("save")));
    ASSERT_TRUE(waitFor([](const Shown& s) {
        return s.is(QStringLiteral("message")) && s.text == QLatin1String("Saved");
    })) << qPrintable(find(QStringLiteral("message")).value_or(Shown{}).text);
    ASSERT_TRUE(closeSettings());

    // Upload again: the link is on the clipboard, and the public site serves it.
    ASSERT_TRUE(uploadFromCard());
    const QString publicBase = QStringLiteral("http://127.0.0.1:") + fields[2] + QLatin1Char('/');
    ASSERT_TRUE(waitUntil([&] { return clipboardText().startsWith(publicBase); }, 60'000))
        << "clipboard: " << qPrintable(clipboardText()) << "\n"
        << qPrintable(logText());
    const QString link = clipboardText();
    EXPECT_EQ(getStatus(link), 200) << qPrintable(link);
    QFile settingsFile(settingsPath);
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains(fields[4].toUtf8())) << "the secret lives in the keychain only";

    // Clean Up…, confirmed, deletes the upload.
    press(QStringLiteral("Escape"));
    ASSERT_TRUE(openSettings(QStringLiteral("imageHost")));
    const std::optional<Shown> cleanUp =
        reveal([](const Shown& s) { return s.is(QStringLiteral("cleanUp")) && !s.has(QStringLiteral("disabled")); });
    ASSERT_TRUE(cleanUp) << qPrintable(find(QStringLiteral("summary")).value_or(Shown{}).text);
    ASSERT_TRUE(click(*cleanUp));
    const std::optional<Shown> confirm =
        waitFor([](const Shown& s) { return isMessageBoxButton(s, QStringLiteral("Delete")); });
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(click(*confirm));
    EXPECT_TRUE(waitUntil([&] { return getStatus(link) == 404; }, 60'000)) << qPrintable(link);
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
