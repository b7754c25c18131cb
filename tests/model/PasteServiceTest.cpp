/*
 * Checks the pasteboard items a clip turns into, how several items join into one set of X11
 * targets, and the course of a paste from clipboard write to keystroke. PasteItemsTest works on
 * real blob files in a temporary folder; PasteServiceTest puts the service over a fake clipboard,
 * keystroke sender and app tracker. The service's waits arrive as callbacks in a queue and its
 * clock is a number the fixture moves, so a test decides how many checks happen and when a
 * deadline passes. The target must be remembered while its window is still active, before the
 * panel takes over.
 */
#include "model/PasteService.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/TransientMessages.h"
#include "platform/PasteboardItems.h"
#include "platform/SoundPlayer.h"
#include "platform/fake/FakeActiveAppTracker.h"
#include "platform/fake/FakePasteKeystroke.h"
#include "platform/fake/FakePasteboard.h"
#include "support/TestApplication.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace {

// Registered during static initialisation, before any test runs. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);

struct Shown {
    QString message;
    bool automaticHint;
};

class RecordingMessages : public TransientMessages {
public:
    void show(const QString& message, bool automaticHint) override { shown.push_back({message, automaticHint}); }
    void showStatus(const QString& message, const QString&, const QColor&, double, const std::optional<QString>&,
                    std::function<void()>) override {
        // This call has no hint argument, so it is recorded as not automatic.
        shown.push_back({message, false});
    }
    void hide() override {}
    std::vector<Shown> shown;
};

// The format is named to the writer because a memory buffer has no file suffix to derive it from.
QByteArray imageBytes(const char* format, QSize size = {40, 30}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// The id stays 0 unless a test needs the service to ask a store about the clip.
ClipItem clip(ClipKind kind, const QString& text, std::optional<QString> blob = std::nullopt, qint64 id = 0) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.blobPath = std::move(blob);
    return c;
}

// One item as "type=value" lines (lazy representations read "type=(lazy)"), for readable comparisons.
QStringList describe(const QList<PasteboardItem>& items) {
    QStringList out;
    for (const PasteboardItem& item : items) {
        QStringList reps;
        for (const auto& r : item.representations) {
            // Bytes read on request are shown as read; a TIFF is only said to be offered.
            const QByteArray bytes = r.lazy ? r.lazy->get().value_or("(nothing)") : r.bytes;
            // PNG and RTF are shown by length, which keeps binary data out of failure output; the
            // expected lengths come from the fixture's own bytes.
            if (r.lazy && r.type == PasteboardTypes::tiff)
                reps << r.type + QStringLiteral("=(lazy)");
            else if (r.type == PasteboardTypes::png || r.type == PasteboardTypes::rtf)
                reps << r.type + QStringLiteral("=") + QString::number(bytes.size()) + QStringLiteral(" bytes");
            else
                reps << r.type + QStringLiteral("=") + QString::fromUtf8(bytes);
        }
        out << reps.join(QStringLiteral(" | "));
    }
    return out;
}

class PasteItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTestApplication<QGuiApplication>("model_tests");
        blobs = dir.path() + QStringLiteral("/blobs");
        QDir().mkpath(blobs);
        write(QStringLiteral("doc.rtf"), rtf);
        write(QStringLiteral("pic.png"), png);
        write(QStringLiteral("photo.jpg"), imageBytes("jpeg"));
        // Begins with the full PNG signature but holds no chunks, so a look at the first bytes
        // accepts it and decoding fails.
        write(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\nnot really");
        write(QStringLiteral("empty.png"), QByteArray());
        // A file beside the blobs folder that a crafted name would reach.
        QFile outside(dir.path() + QStringLiteral("/secret.rtf"));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write("{\\rtf1 outside}");
    }
    // A failed ASSERT_TRUE returns from this helper only; the calling SetUp or test goes on.
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(blobs + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
    QString blobs;
    const QByteArray rtf = "{\\rtf1\\ansi Hello {\\b world}}";
    const QByteArray png = imageBytes("png");
};

} // namespace

// The plain flag drops the RTF, the link's URL and the file URLs, but leaves an image as it is.
TEST_F(PasteItemsTest, EachKindWritesItsItems) {
    const QString pngSize = QString::number(png.size()) + QStringLiteral(" bytes");
    const QString rtfSize = QString::number(rtf.size()) + QStringLiteral(" bytes");
    // Each string in expected is one pasteboard item, with its representations in the order they
    // are offered.
    struct Case {
        const char* name;
        ClipItem clip;
        bool plain;
        QStringList expected;
    };
    const QString s = PasteboardTypes::string;
    // A blob that is missing, empty or undecodable falls back to the clip's text. So does a name
    // with a folder part: ../blobs/pic.png leads to an existing blob and is still refused, so the
    // name as written decides. A file clip gives one item per line that is not empty, so four
    // lines with one empty become three items. A link offers a URL only if it has a scheme; the
    // URL is trimmed, while the string keeps its blanks.
    const std::vector<Case> cases = {
        {"text", clip(ClipKind::text, "héllo\nthere"), false, {s + "=héllo\nthere"}},
        {"rich text", clip(ClipKind::richText, "Hello world", "doc.rtf"), false,
         {s + "=Hello world | public.rtf=" + rtfSize}},
        {"rich text, plain", clip(ClipKind::richText, "Hello world", "doc.rtf"), true, {s + "=Hello world"}},
        {"rich text, missing blob", clip(ClipKind::richText, "Hello", "gone.rtf"), false, {s + "=Hello"}},
        {"rich text, name leaving the folder", clip(ClipKind::richText, "Hello", "../secret.rtf"), false,
         {s + "=Hello"}},
        {"image", clip(ClipKind::image, "Image 40x30", "pic.png"), false,
         {"public.png=" + pngSize + " | public.tiff=(lazy)"}},
        {"image, plain changes nothing", clip(ClipKind::image, "Image", "pic.png"), true,
         {"public.png=" + pngSize + " | public.tiff=(lazy)"}},
        {"image, no blob", clip(ClipKind::image, "Image"), false, {s + "=Image"}},
        {"image, missing blob", clip(ClipKind::image, "Image", "gone.png"), false, {s + "=Image"}},
        {"image, empty blob", clip(ClipKind::image, "Image", "empty.png"), false, {s + "=Image"}},
        {"image, undecodable blob", clip(ClipKind::image, "Image", "broken.png"), false, {s + "=Image"}},
        {"image, name leaving the folder", clip(ClipKind::image, "Image", "../blobs/pic.png"), false,
         {s + "=Image"}},
        {"files", clip(ClipKind::file, "/tmp/a b.txt\n\n/tmp/c.txt\n/home/ü.txt"), false,
         {"public.file-url=file:///tmp/a%20b.txt | " + s + "=/tmp/a b.txt",
          "public.file-url=file:///tmp/c.txt | " + s + "=/tmp/c.txt",
          "public.file-url=file:///home/%C3%BC.txt | " + s + "=/home/ü.txt"}},
        {"files, plain", clip(ClipKind::file, "/tmp/a b.txt\n/tmp/c.txt\n/home/ü.txt"), true,
         {s + "=/tmp/a b.txt\n/tmp/c.txt\n/home/ü.txt"}},
        {"file clip without lines", clip(ClipKind::file, ""), false, {s + "="}},
        {"link with blanks around", clip(ClipKind::link, "  https://example.com/a?b=1 \n"), false,
         {s + "=  https://example.com/a?b=1 \n | public.url=https://example.com/a?b=1"}},
        {"link, plain", clip(ClipKind::link, "https://example.com"), true, {s + "=https://example.com"}},
        {"link of blanks", clip(ClipKind::link, "  \n "), false, {s + "=  \n "}},
        {"link without a scheme", clip(ClipKind::link, "example.com/page"), false, {s + "=example.com/page"}},
        {"mail link", clip(ClipKind::link, "mailto:a@example.com"), false,
         {s + "=mailto:a@example.com | public.url=mailto:a@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is static and takes the blobs folder as an argument, so no service or store
        // is needed here.
        EXPECT_EQ(describe(PasteService::pasteboardItems(c.clip, c.plain, blobs)), c.expected);
    }
}

TEST_F(PasteItemsTest, ImagesAreOfferedAsPNGWithTIFFMadeOnRequest) {
    // A blob in another format is re-encoded as PNG.
    auto items = PasteService::pasteboardItems(clip(ClipKind::image, "", "photo.jpg"), false, blobs);
    ASSERT_EQ(items.size(), 1);
    // A missing PNG becomes empty bytes, which then fail the validity check below.
    const QByteArray encoded = items[0].value(PasteboardTypes::png).value_or(QByteArray());
    EXPECT_TRUE(PasteService::isValidPNGData(encoded));
    EXPECT_EQ(QImage::fromData(encoded).size(), QSize(40, 30));

    // A valid PNG goes out byte for byte, read when asked for, even once the clip's file is gone (it
    // was deleted after the write); its TIFF is rendered only when asked for.
    write(QStringLiteral("doomed.png"), png);
    items = PasteService::pasteboardItems(clip(ClipKind::image, "", "doomed.png"), false, blobs);
    ASSERT_EQ(items.size(), 1);
    // The file goes after the items are made but before the first read, so the bytes cannot come
    // from opening the path again at request time.
    ASSERT_TRUE(QFile::remove(blobs + QStringLiteral("/doomed.png")));
    // Representation 0 is the PNG and 1 the TIFF, the same order the table above expects.
    ASSERT_TRUE(items[0].representations[0].lazy);
    EXPECT_EQ(items[0].representations[0].lazy->get(), png);
    // Refers into items, so the list must not be reassigned while this is in use.
    const auto& tiffRep = items[0].representations[1];
    ASSERT_TRUE(tiffRep.lazy);
    const auto tiff = tiffRep.lazy->get();
    ASSERT_TRUE(tiff);
    EXPECT_EQ(QImage::fromData(*tiff, "TIFF").size(), QSize(40, 30));
    // Once the clipboard lets the item go, later requests give nothing.
    tiffRep.lazy->release();
    EXPECT_FALSE(tiffRep.lazy->get());

    QByteArray badHeader = png;
    // The big-endian width starts at byte 16, after the signature (8), the chunk length (4) and
    // the chunk type (4). Flipping the lowest bit of byte 17 adds 65536, so 40 becomes 65576.
    badHeader[17] = char(badHeader[17] ^ 0x01); // width changed, CRC left as it was
    QByteArray wrongChunk = png;
    // The first chunk's type name stands at offset 12, after the signature and the length.
    wrongChunk.replace(12, 4, "IHDX");
    // The first chunk ends at byte 33: 8 for the signature, 4 length, 4 type, 13 data and 4 CRC.
    // Cutting at 30 therefore keeps all of the data but only one byte of the CRC.
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } pngCases[] = {
        {"PNG", png, true},
        {"JPEG", imageBytes("jpeg"), false},
        {"signature only", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
        {"header cut short", png.left(30), false},
        {"header damaged", badHeader, false},
        {"first chunk not IHDR", wrongChunk, false},
    };
    for (const auto& c : pngCases)
        EXPECT_EQ(PasteService::isValidPNGData(c.bytes), c.valid) << c.name;
}

TEST(PasteboardJoin, SeveralItemsBecomeOneX11Write) {
    auto text = [](const char* t) {
        PasteboardItem i;
        i.set(PasteboardTypes::string, t);
        return i;
    };
    auto file = [](const char* url, const char* path) {
        PasteboardItem i;
        i.set(PasteboardTypes::fileURL, url);
        i.set(PasteboardTypes::string, path);
        return i;
    };
    PasteboardItem rich = text("Bold");
    rich.set(PasteboardTypes::rtf, "{\\rtf1 Bold}");
    PasteboardItem image;
    image.set(PasteboardTypes::png, "PNG1");
    PasteboardItem image2;
    image2.set(PasteboardTypes::png, "PNG2");
    PasteboardItem link = text("https://a.example");
    link.set(PasteboardTypes::url, "https://a.example");
    PasteboardItem concealed = text("pw");
    // The type carries no bytes; its presence alone is the mark.
    concealed.set(PasteboardTypes::concealed, "");

    using Targets = QList<QPair<QString, QByteArray>>;
    // The list keeps the order of the joined targets, so the cases check that order as well as the
    // content.
    auto targets = [](const QList<PasteboardItem>& items) {
        Targets out;
        for (const auto& t : PasteboardItems::join(items))
            out.append({t.mime, t.bytes});
        return out;
    };
    struct Case {
        const char* name;
        QList<PasteboardItem> items;
        Targets expected;
    };
    // Strings are joined with a line feed between them, but RTF documents cannot be put end to
    // end, so RTF survives only when its item is alone. In the URI list each entry ends with CR
    // LF, the last one too. The copied-files target starts with the word copy and puts bare line
    // feeds between entries, with none at the end. One concealed item adds both marks to the whole
    // write, while its text is still joined in.
    const std::vector<Case> cases = {
        {"texts joined with line feeds", {text("one"), text("two")}, {{"text/plain", "one\ntwo"}}},
        {"rich text alone keeps its RTF", {rich}, {{"text/rtf", "{\\rtf1 Bold}"}, {"text/plain", "Bold"}}},
        {"rich text among others loses it", {rich, text("x")}, {{"text/plain", "Bold\nx"}}},
        {"files",
         {file("file:///a", "/a"), file("file:///b%20c", "/b c")},
         {{"text/uri-list", "file:///a\r\nfile:///b%20c\r\n"},
          {"x-special/gnome-copied-files", "copy\nfile:///a\nfile:///b%20c"},
          {"text/plain", "/a\n/b c"}}},
        {"a link is a URI but not a copied file",
         {link},
         {{"text/uri-list", "https://a.example\r\n"}, {"text/plain", "https://a.example"}}},
        {"one image", {image}, {{"image/png", "PNG1"}}},
        {"several images keep the first rather than nothing", {image, image2}, {{"image/png", "PNG1"}}},
        {"one concealed item marks the whole write",
         {text("a"), concealed},
         {{"text/plain", "a\npw"}, {"x-kde-passwordManagerHint", "secret"}, {"org.nspasteboard.ConcealedType", ""}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targets(c.items), c.expected);
    }
}

namespace {

// A service over a fake clipboard, fake keys and windows, with pauses the test runs by hand on a
// fake clock.
class PasteServiceTest : public ::testing::Test {
public:
    void SetUp() override {
        makeTestApplication<QGuiApplication>("model_tests");
        // The output is shared by the whole process and this lambda holds the fixture, so TearDown
        // must clear it before the fixture goes away.
        SoundPlayer::setOutput([this](const SoundPlayer::Sound& s) { sounds.push_back(s.eventId); });
        keys.active = PasteTarget{editor};
        apps.setActiveSilently(RunningApp{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")});
        makeService(true);
    }
    void TearDown() override { SoundPlayer::setOutput({}); }

    // With general set, the service gets a place for messages and a callback that counts into
    // ignored; without it, it gets neither. The store pointer is handed over here, so a test that
    // sets storeForService must call this again afterwards.
    void makeService(bool general) {
        service.reset();
        std::optional<PasteService::Feedback> feedback;
        if (general)
            feedback = PasteService::Feedback{&messages, [this] { ++ignored; }};
        service = std::make_unique<PasteService>(
            board, defaults, storeForService, &keys, &apps, feedback,
            [this](std::function<void()> resume) {
                // Nothing runs yet: the continuation waits until runPauses takes it, so paste
                // returns to the test in the middle of its wait.
                pauses.push_back(std::move(resume));
            },
            [this] { return clock; });
    }
    // Runs the waiting pauses, each moving the clock by `step` seconds, until none waits.
    int runPauses(double step = 0.02, int limit = 200) {
        int ran = 0;
        // The limit ends the loop for a service that would ask for pauses forever. A test can
        // compare the returned count with the number of pauses it expects.
        while (!pauses.empty() && ran < limit) {
            // Taken out of the queue before it runs, because resuming may queue the next pause.
            // The clock moves first, so the service sees the time after the pause.
            auto resume = std::move(pauses.front());
            pauses.pop_front();
            clock += step;
            resume();
            ++ran;
        }
        return ran;
    }
    // Another window is active, as after our panel took the keyboard.
    void panelHasFocus() {
        keys.active = PasteTarget{panel};
        // Activation then makes the target active immediately; a test that wants the service to
        // wait turns this off again.
        keys.activateAtOnce = true;
    }

    static constexpr quint32 editor = 0x400001;
    static constexpr quint32 panel = 0x600001;
    FakePasteboard board;
    UserDefaults defaults;
    Database* storeForService = nullptr;
    FakePasteKeystroke keys;
    FakeActiveAppTracker apps;
    RecordingMessages messages;
    std::unique_ptr<PasteService> service;
    std::deque<std::function<void()>> pauses;
    double clock = 100.0;
    std::vector<std::string> sounds;
    int ignored = 0;
};

const QString copiedMessage = QStringLiteral("Copied to Clipboard");

} // namespace

TEST_F(PasteServiceTest, PasteActivatesTheRememberedWindowAndSendsTheKeystroke) {
    service->rememberTargetApp();
    EXPECT_EQ(service->targetBundleID(), QStringLiteral("org.example.Editor"));
    // Our own window never becomes the target.
    keys.active = PasteTarget{panel};
    apps.setActiveSilently(RunningApp{ActiveAppTracker::ownPid(), ActiveAppTracker::ownBundleID(), {}});
    service->rememberTargetApp();
    ASSERT_TRUE(service->target());
    // The second call saw the service's own process in front and kept the target from the first
    // call.
    EXPECT_EQ(service->target()->window, PasteTarget{editor});

    keys.activateAtOnce = false;
    // Set to zero so that the hook's number and the count below cover this paste alone.
    keys.activeQueries = 0;
    std::optional<bool> delivered;
    service->paste({clip(ClipKind::text, "hello")}, false, true, false, [&](bool sent) { delivered = sent; });
    // The clipboard is written before paste returns, while the keystroke still waits for the
    // window.
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("hello"));
    EXPECT_EQ(ignored, 1);
    // Tests that the optional is still empty, meaning no answer has come yet, and not that the
    // answer is false.
    EXPECT_FALSE(delivered);
    // The editor comes to the front after three pauses; the keystroke follows at the next check.
    keys.onActiveQuery = [&](int n) {
        // The first three queries see the panel; from the fourth on the editor is active.
        if (n == 4)
            keys.active = PasteTarget{editor};
    };
    runPauses();
    EXPECT_EQ(keys.activeQueries, 5); // four checks, then the last look right before sending
    EXPECT_EQ(keys.sent, QList<PasteTarget>{PasteTarget{editor}});
    EXPECT_EQ(delivered, std::optional<bool>(true));
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::copied).eventId});
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PasteServiceTest, DeliveryGivesUpQuietlyWhenConditionsFail) {
    struct Case {
        const char* name;
        std::function<void(PasteServiceTest&)> duringWait; // runs at the second pause
        double step;
        int expectedPauses; // pauses run before the answer
        bool expectMessage;
    };
    // Two limits end the wait, whichever comes first. Steps of 0.01 s reach fifty pauses after 0.5
    // s, so the count decides. Steps of 0.03 s reach 0.99 s after 33 pauses and 1.02 s after 34,
    // so the one-second deadline decides.
    const std::vector<Case> cases = {
        {"never frontmost: fifty pauses", nullptr, 0.01, 50, true},
        {"never frontmost: the one-second deadline", nullptr, 0.03, 34, true},
        {"named active but never given the keyboard",
         [](PasteServiceTest& t) {
             // Being active is not enough: without the keyboard the service keeps waiting through
             // all fifty pauses.
             t.keys.active = PasteTarget{editor};
             t.keys.withoutKeyboard.insert(editor);
         },
         0.01, 50, true},
        {"another program copies meanwhile", [](PasteServiceTest& t) { t.board.setText("other"); }, 0.02, 2, false},
        {"the target window closes", [](PasteServiceTest& t) { t.keys.closed.insert(editor); }, 0.02, 2, true},
        {"keys can no longer be sent", [](PasteServiceTest& t) { t.keys.trusted = false; }, 0.02, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags such as closed and trusted from the previous row must not carry over. Assigning a
        // new value keeps the object in place, so the pointer the service holds stays valid.
        keys = FakePasteKeystroke();
        keys.active = PasteTarget{editor};
        messages.shown.clear();
        sounds.clear();
        service->rememberTargetApp();
        keys.activeQueries = 0;
        keys.active = PasteTarget{panel};
        keys.activateAtOnce = false;
        // An empty std::function tests as false, so the rows with nullptr install no hook.
        if (c.duringWait) {
            keys.onActiveQuery = [&](int n) {
                if (n == 2)
                    c.duringWait(*this);
            };
        }
        std::optional<bool> delivered;
        service->paste({clip(ClipKind::text, "x")}, false, true, false, [&](bool sent) { delivered = sent; });
        // The queue is run until it is empty, so an exact count also shows that no pause was asked
        // for after the answer.
        EXPECT_EQ(runPauses(c.step), c.expectedPauses);
        EXPECT_EQ(delivered, std::optional<bool>(false));
        EXPECT_TRUE(keys.sent.isEmpty());
        // The sound belongs to a sent keystroke, so a paste that gave up makes none although the
        // clipboard was written.
        EXPECT_TRUE(sounds.empty());
        // The manual hint only while our write is still on the clipboard.
        ASSERT_EQ(messages.shown.size(), c.expectMessage ? 1u : 0u);
        if (c.expectMessage) {
            EXPECT_EQ(messages.shown[0].message, PasteService::manualPasteMessage());
            EXPECT_FALSE(messages.shown[0].automaticHint);
        }
    }
}

// A window manager names the target active a moment before it hands it the keyboard; a keystroke sent
// then goes to the window that still has it.
TEST_F(PasteServiceTest, TheKeystrokeWaitsUntilTheActiveTargetHasTheKeyboard) {
    service->rememberTargetApp();
    panelHasFocus();
    // The editor will be active at once but without the keyboard, which leaves the keyboard as the
    // only thing to wait for.
    keys.withoutKeyboard.insert(editor);
    keys.activeQueries = 0;
    // Stays empty if the fourth query never comes, so comparing it with 0 also proves that the
    // hook ran.
    std::optional<qsizetype> sentBeforeKeyboard;
    keys.onActiveQuery = [&](int n) {
        if (n == 4) {
            // Read before the keyboard is handed over, so it counts what was sent while the editor
            // was merely active.
            sentBeforeKeyboard = keys.sent.size();
            keys.withoutKeyboard.clear();
        }
    };
    std::optional<bool> delivered;
    service->paste({clip(ClipKind::text, "hello")}, false, true, false, [&](bool sent) { delivered = sent; });
    ASSERT_EQ(keys.active, std::optional<PasteTarget>(PasteTarget{editor})) << "named active at once";
    runPauses();
    EXPECT_EQ(sentBeforeKeyboard, std::optional<qsizetype>(0));
    EXPECT_EQ(keys.sent, QList<PasteTarget>{PasteTarget{editor}});
    EXPECT_EQ(delivered, std::optional<bool>(true));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(PasteServiceTest, ARefusedActivationAnswersAtOnce) {
    service->rememberTargetApp();
    keys.activeQueries = 0;
    // A refusal is final: the answer comes before paste returns, no pause is queued and the active
    // window is not even queried.
    keys.activationWorks = false;
    std::optional<bool> delivered;
    service->paste({clip(ClipKind::text, "x")}, false, true, false, [&](bool sent) { delivered = sent; });
    EXPECT_EQ(delivered, std::optional<bool>(false));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(keys.activeQueries, 0);
}

TEST_F(PasteServiceTest, ANewerPasteSupersedesTheWaitingOne) {
    service->rememberTargetApp();
    panelHasFocus();
    // Undoes the immediate activation set by panelHasFocus, so that the first paste is still
    // waiting when the second begins.
    keys.activateAtOnce = false;
    int firstAnswers = 0;
    std::optional<bool> second;
    service->paste({clip(ClipKind::text, "first")}, false, true, false, [&](bool) { ++firstAnswers; });
    ASSERT_EQ(pauses.size(), 1u);
    service->paste({clip(ClipKind::text, "second")}, false, true, false, [&](bool sent) { second = sent; });
    keys.active = PasteTarget{editor};
    // The first paste's pause is still queued and runs as well. It must notice the newer paste and
    // end without calling its callback, so a caller cannot count on one answer per paste.
    runPauses();
    EXPECT_EQ(firstAnswers, 0); // no sound, message or answer for the first
    EXPECT_EQ(second, std::optional<bool>(true));
    EXPECT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("second"));
}

TEST_F(PasteServiceTest, WithoutKeystrokeTheClipIsCopiedWithAMessage) {
    struct Case {
        const char* name;
        std::function<void(PasteServiceTest&)> arrange;
        QString message;
        bool automaticHint;
    };
    // Only the row where no keys can be sent shows the manual hint, and there it is marked
    // automatic. A paste that gives up after waiting shows the same text without that mark.
    const std::vector<Case> cases = {
        {"pasting into the active application is off",
         [](PasteServiceTest& t) { t.defaults.set(Settings::Keys::pasteToActiveApp, false); }, copiedMessage, false},
        {"no keys can be sent (no XTest, Wayland)", [](PasteServiceTest& t) { t.keys.trusted = false; },
         PasteService::manualPasteMessage(), true},
        {"the target window is gone", [](PasteServiceTest& t) { t.keys.closed.insert(editor); }, copiedMessage,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys = FakePasteKeystroke();
        keys.active = PasteTarget{editor};
        // The first row turns the setting off; removing the key brings back the default, which
        // lets later rows reach the checks on keys and window.
        defaults.remove(Settings::Keys::pasteToActiveApp);
        messages.shown.clear();
        sounds.clear();
        service->rememberTargetApp();
        // Applied after the target was remembered, so the last row loses a window the service
        // already knows.
        c.arrange(*this);
        std::optional<bool> delivered;
        service->paste({clip(ClipKind::text, "kept")}, false, true, false, [&](bool sent) { delivered = sent; });
        EXPECT_EQ(delivered, std::optional<bool>(false));
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("kept"));
        // The clip did reach the clipboard, so the copy sound plays although the answer is false.
        EXPECT_EQ(sounds.size(), 1u);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].message, c.message);
        EXPECT_EQ(messages.shown[0].automaticHint, c.automaticHint);
    }
    // Nothing to paste: nothing written, nothing shown.
    const int writes = board.writeCount();
    std::optional<bool> delivered;
    // An empty list still gets its answer, and gets it before paste returns.
    service->paste({}, false, true, false, [&](bool sent) { delivered = sent; });
    EXPECT_EQ(delivered, std::optional<bool>(false));
    EXPECT_EQ(board.writeCount(), writes);
}

TEST_F(PasteServiceTest, AlwaysPlainTextAppliesToPastesNotCopies) {
    QTemporaryDir dir;
    Database store(dir.path());
    QFile rtf(store.blobsPath() + QStringLiteral("/r.rtf"));
    ASSERT_TRUE(rtf.open(QIODevice::WriteOnly));
    rtf.write("{\\rtf1 Bold}");
    // Closing flushes the buffered bytes to disk, where the service will read them.
    rtf.close();
    storeForService = &store;
    // Built again because the service receives its store pointer at construction.
    makeService(true);
    defaults.set(Settings::Keys::alwaysPlainText, true);
    // Without keys the paste stops after its write, so the clipboard can be checked with no pauses
    // to run.
    keys.trusted = false;
    const ClipItem rich = clip(ClipKind::richText, "Bold", "r.rtf");
    // The plain argument is false, so the missing RTF can only come from the setting. The copy
    // below takes the same clip and argument and keeps its RTF.
    service->paste({rich}, false);
    EXPECT_EQ(board.types(), QSet<QString>{PasteboardTypes::string});
    service->copy({rich}, false);
    EXPECT_EQ(board.data(PasteboardTypes::rtf), QByteArray("{\\rtf1 Bold}"));
    EXPECT_EQ(messages.shown.back().message, copiedMessage);
}

TEST_F(PasteServiceTest, AServiceOverAnotherPasteboardStaysSilent) {
    makeService(false);
    service->rememberTargetApp();
    keys.trusted = false;
    service->paste({clip(ClipKind::text, "private")}, false);
    service->copy({clip(ClipKind::text, "private")}, false);
    service->copyText(QStringLiteral("t"));
    // The last of the three writes is on the clipboard: the writes happen as usual and only the
    // feedback is left out.
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("t"));
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ignored, 0);
}

TEST_F(PasteServiceTest, ConcealedClipsMarkTheWholeWriteAndAnUnsureStoreCountsAsConcealed) {
    QTemporaryDir dir;
    // The returned clip carries the id the store gave it, by which the store can later be asked
    // whether it is concealed.
    auto stored = [](Database& db, const QString& text, bool concealed) {
        ClipItem c = clip(ClipKind::text, text);
        c.fingerprint = Fingerprint::text(text);
        c.uuid = Database::newUUIDString();
        c.createdAt = Date::now();
        c.id = db.insertClip(c, false, concealed).id;
        return c;
    };
    // True only if there is at least one item and each carries the mark, so an empty clipboard
    // cannot pass as marked.
    auto marked = [&] {
        for (const PasteboardItem& item : board.writtenItems()) {
            if (!item.has(PasteboardTypes::concealed))
                return false;
        }
        return !board.writtenItems().isEmpty();
    };
    {
        Database store(dir.path() + QStringLiteral("/ok"));
        ASSERT_TRUE(store.isReady());
        const ClipItem plain = stored(store, "plain", false);
        const ClipItem secret = stored(store, "secret", true);
        storeForService = &store;
        makeService(true);
        service->writeToPasteboard({plain}, false);
        EXPECT_FALSE(marked());
        // Only the second clip is concealed, yet both items must carry the mark.
        service->writeToPasteboard({plain, secret}, false);
        EXPECT_EQ(board.writtenItems().size(), 2);
        EXPECT_TRUE(marked());
        service->writeToPasteboard({plain}, false, true); // the caller's own mark
        EXPECT_TRUE(marked());
        service->writeTextToPasteboard(QStringLiteral("pw"), true);
        EXPECT_TRUE(marked());
    }
    {
        // A store that cannot be opened cannot tell: the write is marked.
        QFile blocker(dir.path() + QStringLiteral("/blocked"));
        // A plain file now stands where the store's folder would have to be, so the store cannot
        // open.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Database broken(dir.path() + QStringLiteral("/blocked"));
        ASSERT_FALSE(broken.isReady());
        EXPECT_EQ(broken.clipConcealment(1), Database::Concealment::unknown);
        storeForService = &broken;
        makeService(true);
        // The clip has id 1, for which the store answered unknown just above, and the caller
        // passes no mark of its own.
        service->writeToPasteboard({clip(ClipKind::text, "maybe", std::nullopt, 1)}, false);
        EXPECT_TRUE(marked());
    }
}
