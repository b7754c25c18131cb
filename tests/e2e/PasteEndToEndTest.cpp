// Pasting on a private X server: the paste service with the X11 clipboard, window activation and
// XTest keys puts a clip into another program's text field, and what it offers on CLIPBOARD is read
// back with xclip. Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "core/Clock.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/AppModel.h"
#include "model/PasteService.h"
#include "model/Scheduler.h"
#include "model/TransientMessages.h"
#include "platform/x11/X11ActiveAppTracker.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/ShownMessages.h"
#include "support/TargetProgram.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using EndToEnd::waitUntil;

// The stand-in for another application: one text field that reports its text.
class Target : public TargetProgram {
public:
    Target() : TargetProgram(QStringLiteral(E2E_TARGET_BIN)) {}
};

// Runs xclip on CLIPBOARD while this process keeps serving it (our clipboard is answered on the main
// thread, so the wait must keep the event loop turning).
QByteArray xclipOut(const QString& target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), target});
    if (!xclip.waitForStarted(10'000))
        return {};
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return xclip.readAllStandardOutput();
}

class PasteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board.isValid());
        ASSERT_TRUE(keys.isTrusted()) << "XTest is missing on the test server";
        ASSERT_TRUE(target.start());
        ASSERT_TRUE(other.start());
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
    services.database = &store;
    services.defaults = &defaults;
    services.clock = &Clock::system();
    services.scheduler = &Scheduler::main();
    services.paste = service.get();
    AppModel model(services);

    ASSERT_TRUE(makeActive(target.window));
    model.panelWillShow(); // remembers the target, as the panel does when it opens
    ASSERT_TRUE(makeActive(other.window));
    model.paste({stored}, false);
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

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
