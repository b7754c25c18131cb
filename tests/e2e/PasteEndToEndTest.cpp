// Pasting on a private X server: the paste service with the X11 clipboard, window activation and
// XTest keys puts a clip into another program's text field and into terminal emulators, and what it
// offers on CLIPBOARD and PRIMARY is read back with xclip. Waits poll with generous time-outs; nothing
// here measures time.
#include "EndToEndSupport.h"
#include "core/Clock.h"
#include "core/Scheduler.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/TransientMessages.h"
#include "model/commands/ModelCommands.h"
#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11PrimarySelection.h"
#include "platform/x11/XcbConnection.h"
#include "support/ShownMessages.h"
#include "support/TargetProgram.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

// The stand-in for another application: one text field that reports its text.
class Target : public TargetProgram {
public:
    Target() : TargetProgram(QStringLiteral(E2E_TARGET_BIN)) {}
};

// Runs xclip on a selection while this process keeps serving it (our selections are answered on the
// main thread, so the wait must keep the event loop turning).
QByteArray xclipOut(const QString& target, const QString& selection = QStringLiteral("clipboard")) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), selection, QStringLiteral("-t"), target});
    if (!xclip.waitForStarted(10'000))
        return {};
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return xclip.readAllStandardOutput();
}

QByteArray primaryText() {
    return xclipOut(QStringLiteral("UTF8_STRING"), QStringLiteral("primary"));
}

// Another program selects text: xclip owns PRIMARY from a background child until someone takes it.
bool selectElsewhere(const QByteArray& text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")});
    if (!xclip.waitForStarted(10'000))
        return false;
    xclip.write(text);
    xclip.closeWriteChannel();
    // The child takes the selection after the parent has ended.
    return xclip.waitForFinished(10'000) && xclip.exitCode() == 0 &&
           waitUntil([&] { return primaryText() == text; });
}

// A terminal emulator running `cat` on a raw tty (carriage returns still read as line feeds), so what
// the terminal is given arrives in a file byte for byte: a stray control character shows there.
class Terminal {
public:
    // `settings`: a file under its private XDG_CONFIG_HOME and what it holds.
    Terminal(QString program, QStringList options, QString windowClass, QPair<QString, QByteArray> settings = {})
        : program(std::move(program)), options(std::move(options)), windowClass(std::move(windowClass)),
          settings(std::move(settings)) {}
    ~Terminal() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }

    bool installed() const { return !QStandardPaths::findExecutable(program).isEmpty(); }

    // Starts it with a private home and waits for its window and for `cat` to be reading.
    bool start() {
        const QString file = home.filePath(QStringLiteral("received"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        if (!settings.first.isEmpty())
            EndToEnd::writeFile(home.filePath(QStringLiteral("config/") + settings.first), settings.second);
        process.setProcessEnvironment(env);
        process.start(program, options + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                     QStringLiteral("stty raw -echo icrnl; exec cat > '%1'").arg(file)});
        if (!process.waitForStarted(10'000))
            return false;
        return waitUntil([&] {
            window = findWindow();
            return window != 0 && QFile::exists(file);
        });
    }

    QByteArray received() const {
        QFile f(home.filePath(QStringLiteral("received")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    const QString program;
    quint32 window = 0;

private:
    // Its window among the window manager's clients, by class.
    quint32 findWindow() {
        XcbConnection x;
        auto clients = x.property(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, false);
        if (!clients)
            return 0;
        for (qsizetype at = 0; at + 4 <= clients->size(); at += 4) {
            quint32 w = 0;
            std::memcpy(&w, clients->constData() + at, 4);
            auto wmClass = x.property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, false);
            if (wmClass && QString::fromLatin1(wmClass->split('\0').value(1)) == windowClass)
                return w;
        }
        return 0;
    }

    const QStringList options;
    const QString windowClass;
    const QPair<QString, QByteArray> settings;
    QTemporaryDir home;
    QProcess process;
};

class PasteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board.isValid());
        ASSERT_TRUE(keys.isTrusted()) << "XTest is missing on the test server";
        ASSERT_TRUE(target.start());
        ASSERT_TRUE(other.start());
        // The window manager gives each new window the keyboard, later on a loaded machine: once the last one
        // has it, no such hand-over can undo an activation a test makes.
        ASSERT_TRUE(waitUntil([&] { return EndToEnd::hasKeyboard(other.window); }))
            << "the window manager never gave the new window the keyboard";
        service = std::make_unique<PasteService>(board, defaults, &store, &keys, &apps,
                                                 PasteService::Feedback{&messages, [] {}});
    }
    void TearDown() override {
        target.stop();
        other.stop();
    }
    bool makeActive(quint32 window) { return ::makeActive(keys, window); }

    QTemporaryDir home;
    Database store{home.path() + QStringLiteral("/store")};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    X11Pasteboard board;
    X11PasteKeystroke keys{false};
    X11ActiveAppTracker apps;
    ShownMessages messages;
    Target target;
    Target other; // stands in for our panel, which has the keyboard while the user picks a clip
    std::unique_ptr<PasteService> service;
};

ClipItem textClip(const QString& text) {
    ClipItem c;
    c.kind = ClipKind::text;
    c.text = text;
    return c;
}

} // namespace

TEST_F(PasteEndToEnd, TheTargetWindowReceivesExactlyThePastedText) {
    ASSERT_TRUE(makeActive(target.window));
    service->rememberTargetApp();
    ASSERT_TRUE(service->target());
    EXPECT_EQ(service->target()->window.window, target.window);

    // The user's panel has the keyboard now; the paste must bring the target back first.
    ASSERT_TRUE(makeActive(other.window));
    const QString text = QStringLiteral("Grüße, 世界 — tab\there\nsecond line ✓");
    std::optional<bool> delivered;
    service->paste({textClip(text)}, false, false, false, [&](bool sent) { delivered = sent; });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(*delivered);
    EXPECT_TRUE(waitUntil([&] { return target.text == text; })) << target.text.toStdString();
    EXPECT_TRUE(other.text.isEmpty());
    EXPECT_TRUE(messages.shown.isEmpty());

    // Once the target is gone the clip is only copied, and the message says so.
    target.stop();
    std::optional<bool> second;
    service->paste({textClip(QStringLiteral("kept"))}, false, false, false, [&](bool sent) { second = sent; });
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_FALSE(*second);
    EXPECT_EQ(messages.shown, QStringList{QStringLiteral("Copied to Clipboard")});
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("kept"));
}

// The program's own road: the model's paste command with the clip as the store holds it, handed to
// the paste service after the panel's hide delay, into the window that was active when the panel opened.
TEST_F(PasteEndToEnd, TheModelsPasteCommandReachesTheTargetWindow) {
    const QString text = QStringLiteral("from the history, ünïcode and a\ttab");
    ClipItem stored = textClip(text);
    stored.fingerprint = Fingerprint::text(text);
    stored.uuid = QStringLiteral("E2E-PASTE-1");
    stored.createdAt = Clock::system().now();
    stored.id = store.insertClip(stored, false, false).id;

    AppModel::Services services;
    services.defaults = &defaults;
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    services.paste = service.get();
    AppModel model(store, services);

    ASSERT_TRUE(makeActive(target.window));
    model.panelWillShow(); // remembers the target, as the panel does when it opens
    ASSERT_TRUE(makeActive(other.window));
    model.commands().pasting.paste({stored}, false);
    EXPECT_TRUE(waitUntil([&] { return target.text == text; })) << target.text.toStdString();
    EXPECT_TRUE(other.text.isEmpty());
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), text.toUtf8());
}

TEST_F(PasteEndToEnd, ClipboardTargetsCarryTheMarkersAndFormats) {
    service->writeTextToPasteboard(QStringLiteral("hunter2"), true);
    QByteArray targets = xclipOut(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("org.nspasteboard.ConcealedType"));
    EXPECT_TRUE(targets.contains("UTF8_STRING"));
    EXPECT_EQ(xclipOut(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("hunter2"));

    service->writeTextToPasteboard(QStringLiteral("plain"), false);
    targets = xclipOut(QStringLiteral("TARGETS"));
    EXPECT_FALSE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();

    // An image offers PNG as stored and renders TIFF when xclip asks for it; at this size the TIFF
    // (360 KB) goes in chunks.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    QFile blob(store.blobsPath() + QStringLiteral("/pic.png"));
    ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
    blob.write(png);
    blob.close();
    ClipItem picture;
    picture.kind = ClipKind::image;
    picture.blobPath = QStringLiteral("pic.png");
    service->writeToPasteboard({picture}, false);
    targets = xclipOut(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("image/tiff"));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
    const QImage tiff = QImage::fromData(xclipOut(QStringLiteral("image/tiff")), "TIFF");
    EXPECT_EQ(tiff.size(), QSize(400, 300));
    EXPECT_EQ(tiff.pixel(399, 299), QColor(Qt::magenta).rgb());

    // Files for file managers.
    ClipItem files;
    files.kind = ClipKind::file;
    files.text = QStringLiteral("/tmp/a b.txt\n/tmp/c.txt");
    service->writeToPasteboard({files}, false);
    EXPECT_EQ(xclipOut(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c.txt"));
    EXPECT_EQ(xclipOut(QStringLiteral("text/uri-list")), QByteArray("file:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\r\n"));
}

// A format that cannot be made when asked for is refused: the reader hears no at once instead of
// waiting for ever, and the formats that can be made are still served.
TEST_F(PasteEndToEnd, AFormatThatCannotBeMadeIsRefused) {
    PasteboardItem item;
    item.set(PasteboardTypes::string, "caption");
    item.setLazy(PasteboardTypes::tiff, std::make_shared<LazyData>([] { return std::optional<QByteArray>(); }));
    board.writeItems({item});

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("image/tiff")});
    ASSERT_TRUE(xclip.waitForStarted(10'000));
    ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; })) << "the reader was left waiting";
    EXPECT_NE(xclip.exitCode(), 0);
    EXPECT_TRUE(xclip.readAllStandardOutput().isEmpty());
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("caption"));
}

// xterm pastes only PRIMARY (Shift+Insert): PRIMARY is lent the clip for that paste and afterwards
// holds again what another program had selected. xfce4-terminal (VTE) takes CLIPBOARD with
// Ctrl+Shift+V and PRIMARY is left alone. Capture, which counts CLIPBOARD changes, sees none beyond
// our own write.
TEST_F(PasteEndToEnd, TerminalsReceiveExactlyThePastedText) {
    struct Case {
        QString program;
        QStringList options;
        QString windowClass;
        QPair<QString, QByteArray> settings;
    };
    const Case cases[] = {
        {QStringLiteral("xterm"), {QStringLiteral("-e")}, QStringLiteral("XTerm"), {}},
        // Its dialog about pasting several lines would take the text instead of the shell.
        {QStringLiteral("xfce4-terminal"),
         {QStringLiteral("--disable-server"), QStringLiteral("-x")},
         QStringLiteral("Xfce4-terminal"),
         {QStringLiteral("xfce4/terminal/terminalrc"), "[Configuration]\nMiscShowUnsafePasteDialog=FALSE\n"}},
    };
    const QString text = QStringLiteral("Grüße, 世界 — tab\there\nsecond line ✓");
    const QByteArray selected = "selected in another program";
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        Terminal terminal(c.program, c.options, c.windowClass, c.settings);
        if (!terminal.installed()) {
            std::printf("%s is not installed (scripts/install-deps installs it); its case is skipped\n",
                        qPrintable(c.program));
            continue;
        }
        ++ran;
        ASSERT_TRUE(terminal.start());
        ASSERT_TRUE(selectElsewhere(selected));
        ASSERT_TRUE(makeActive(terminal.window));
        service->rememberTargetApp();
        ASSERT_TRUE(makeActive(other.window));

        std::optional<bool> delivered;
        service->paste({textClip(text)}, false, false, false, [&](bool sent) { delivered = sent; });
        const qint64 written = board.changeCount();
        ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
        EXPECT_TRUE(*delivered);
        EXPECT_TRUE(waitUntil([&] { return terminal.received() == text.toUtf8(); }))
            << terminal.received().toStdString();
        EXPECT_TRUE(waitUntil([&] { return primaryText() == selected; })) << primaryText().toStdString();
        EXPECT_EQ(board.changeCount(), written);
        EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), text.toUtf8());
        EXPECT_TRUE(other.text.isEmpty());
    }
    if (ran == 0)
        GTEST_SKIP() << "neither xterm nor xfce4-terminal is installed";
}

// The loan on its own, read by xclip (not the target, so reading does not end it): PRIMARY offers
// what CLIPBOARD offers, markers included; a second loan keeps what the first one saved; what was
// there is given back, whether another program or we held it, and an empty PRIMARY stays empty; a
// selection made during the loan is kept; a loan nobody reads ends by itself; and nothing is lent
// while CLIPBOARD is another program's.
TEST_F(PasteEndToEnd, PrimaryIsLentForOnePasteAndGivenBack) {
    X11PrimarySelection primary;
    XcbConnection x;
    const auto primaryOwner = [&] {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), XCB_ATOM_PRIMARY), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return owner;
    };

    ASSERT_TRUE(selectElsewhere("selected"));
    service->writeTextToPasteboard(QStringLiteral("hunter2"), true);
    ASSERT_TRUE(primary.lend(target.window));
    const QByteArray targets = xclipOut(QStringLiteral("TARGETS"), QStringLiteral("primary"));
    EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("org.nspasteboard.ConcealedType"));
    EXPECT_EQ(xclipOut(QStringLiteral("x-kde-passwordManagerHint"), QStringLiteral("primary")), QByteArray("secret"));
    EXPECT_EQ(primaryText(), QByteArray("hunter2"));

    service->writeTextToPasteboard(QStringLiteral("second paste"), false);
    ASSERT_TRUE(primary.lend(target.window));
    EXPECT_EQ(primaryText(), QByteArray("second paste"));
    primary.giveBack();
    EXPECT_FALSE(primary.isLent());
    EXPECT_EQ(primaryText(), QByteArray("selected"));

    // We hold PRIMARY now (what was given back).
    ASSERT_TRUE(primary.lend(target.window));
    EXPECT_EQ(primaryText(), QByteArray("second paste"));
    primary.giveBack();
    EXPECT_EQ(primaryText(), QByteArray("selected"));

    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    ASSERT_EQ(primaryOwner(), XCB_NONE);
    ASSERT_TRUE(primary.lend(target.window));
    EXPECT_NE(primaryOwner(), XCB_NONE);
    primary.giveBack();
    EXPECT_EQ(primaryOwner(), XCB_NONE);

    ASSERT_TRUE(primary.lend(target.window));
    ASSERT_TRUE(selectElsewhere("newer"));
    primary.giveBack();
    EXPECT_EQ(primaryText(), QByteArray("newer"));

    ASSERT_TRUE(primary.lend(target.window));
    EXPECT_EQ(primaryText(), QByteArray("second paste"));
    EXPECT_TRUE(waitUntil([&] { return !primary.isLent(); }));
    EXPECT_EQ(primaryText(), QByteArray("newer"));

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(xclip.waitForStarted(10'000));
    xclip.write("theirs");
    xclip.closeWriteChannel();
    ASSERT_TRUE(xclip.waitForFinished(10'000));
    ASSERT_TRUE(waitUntil([&] { return xclipOut(QStringLiteral("UTF8_STRING")) == "theirs"; }));
    EXPECT_FALSE(primary.lend(target.window));
    EXPECT_EQ(primaryText(), QByteArray("newer"));
}

// Only the paste target's own read ends a loan early: a read by another program or the target asking
// which forms are offered leaves PRIMARY lent. (The loan here would otherwise last ten minutes.)
TEST_F(PasteEndToEnd, TheTargetsReadEndsTheLoan) {
    X11PrimarySelection primary(600'000);
    // The paste target is a window of a client of our own that reads PRIMARY as xterm does.
    XcbConnection client;
    const xcb_window_t window = xcb_generate_id(client.get());
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(client.get(), XCB_COPY_FROM_PARENT, window, client.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t property = client.atom("E2E_PRIMARY_READ");
    const auto targetReads = [&](const char* target) -> std::optional<QByteArray> {
        const xcb_atom_t asked = client.atom(target);
        xcb_convert_selection(client.get(), window, XCB_ATOM_PRIMARY, asked, property, XCB_CURRENT_TIME);
        xcb_flush(client.get());
        bool answered = false;
        bool refused = false;
        // We answer on this thread: keep the event loop turning while waiting.
        if (!waitUntil([&] {
                client.drain([&](xcb_generic_event_t* ev) {
                    if ((ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                        if (n->target == asked) {
                            answered = true;
                            refused = n->property == XCB_NONE;
                        }
                    }
                    return false;
                });
                return answered;
            }) ||
            refused)
            return std::nullopt;
        return client.property(window, property, XCB_GET_PROPERTY_TYPE_ANY, true);
    };

    ASSERT_TRUE(selectElsewhere("selected"));
    service->writeTextToPasteboard(QStringLiteral("the clip"), false);
    ASSERT_TRUE(primary.lend(window));
    EXPECT_EQ(primaryText(), QByteArray("the clip"));
    ASSERT_TRUE(targetReads("TARGETS"));
    EXPECT_TRUE(primary.isLent());
    EXPECT_EQ(targetReads("UTF8_STRING"), std::optional<QByteArray>("the clip"));
    EXPECT_TRUE(waitUntil([&] { return !primary.isLent(); }));
    EXPECT_EQ(primaryText(), QByteArray("selected"));
    xcb_destroy_window(client.get(), window);
    xcb_flush(client.get());
}

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
