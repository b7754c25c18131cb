// The real program on a private X server: another X client copies while another application's
// window is active, and the clip must reach the store with that application as its source.
// Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/ClipboardOwner.h"
#include "support/SourceTree.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <thread>

namespace {

const QString editorID = QStringLiteral("org.example.E2EEditor");
const QString vaultID = QStringLiteral("org.example.E2EVault");
const QString copierID = QStringLiteral("org.example.E2ECopier");
const QString viewerID = QStringLiteral("org.example.E2EViewer");

using EndToEnd::waitMs;
using EndToEnd::waitUntil;
using EndToEnd::writeFile;

struct StoredClip {
    QString sourceBundleID;
    QString sourceAppName;
};

class CaptureEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<QTemporaryDir>();
        dataHome = root->filePath(QStringLiteral("data"));
        configHome = root->filePath(QStringLiteral("config"));
        runtimeDir = root->filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtimeDir);
        QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Two "installed" applications; the vault is on the excluded list.
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2EEditor.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Editor\nStartupWMClass=E2EEditor\nExec=e2e_window\n");
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2EVault.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Vault\nStartupWMClass=E2EVault\nExec=e2e_window\n");
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2EViewer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Viewer\nStartupWMClass=E2EViewer\nExec=e2e_window\n");
        // Found by its program name when its window says nothing about it.
        writeFile(dataHome + QStringLiteral("/applications/org.example.E2ECopier.desktop"),
                  "[Desktop Entry]\nType=Application\nName=E2E Copier\nExec=e2e_copy %U\n");
        // The first-run guide counts as completed.
        writeFile(configHome + QStringLiteral("/Sorvanta/settings.json"),
                  R"({"hasCompletedOnboarding": true, "excludedApps": ["org.example.E2EVault"]})");

        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        env = QProcessEnvironment::systemEnvironment();
    }

    static void TearDownTestSuite() {
        for (auto& p : helpers) {
            p->kill();
            p->waitForFinished(5000);
        }
        helpers.clear();
        if (app) {
            app->terminate();
            if (!app->waitForFinished(10'000)) {
                app->kill();
                app->waitForFinished(5000);
            }
            app.reset();
        }
        root.reset();
    }

    static QString logText() { return EndToEnd::logText(dataHome); }

    static QProcess* startHelper(const QString& program, const QStringList& args) {
        return EndToEnd::startProcess(helpers, env, program, args);
    }

    // Starts a window of the given class and returns its id once the window manager made it active.
    static QString openWindow(const QString& cls, const QString& expectedID) {
        QProcess* p = startHelper(QStringLiteral(E2E_WINDOW_BIN), {cls.toLower(), cls});
        if (!p || !waitUntil([&] { return p->canReadLine(); })) {
            return QString();
        }
        QString id = QString::fromLatin1(p->readLine()).trimmed();
        return EndToEnd::activateWindow(id, expectedID) ? id : QString();
    }

    static bool xclipCopy(const QString& text) {
        QString file = root->filePath(QStringLiteral("copy-%1.txt").arg(QUuid::createUuid().toString(QUuid::Id128)));
        writeFile(file, text.toUtf8());
        QProcess xclip;
        xclip.setProcessEnvironment(env);
        // xclip serves the selection from a background child; the parent ends once it owns it.
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-i"), file});
        return xclip.waitForFinished(10'000) && xclip.exitCode() == 0;
    }

    static bool helperCopy(const QString& text, const QStringList& extraTargets) {
        return startCopy(text, extraTargets) != nullptr;
    }

    // The copying helper once it owns the clipboard; null when it did not get there.
    static QProcess* startCopy(const QString& text, const QStringList& arguments) {
        QProcess* p = startHelper(QStringLiteral(E2E_COPY_BIN), QStringList{text} + arguments);
        if (p && waitUntil([&] { return p->canReadLine(); }) && p->readLine().trimmed() == "ready") {
            return p;
        }
        return nullptr;
    }

    // Waits for a line of the helper's output that starts with `prefix`; the line, or empty.
    static QByteArray waitForLine(QProcess* p, const QByteArray& prefix) {
        QByteArray found;
        waitUntil([&] {
            while (p->canReadLine()) {
                const QByteArray line = p->readLine().trimmed();
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            }
            return p->state() == QProcess::NotRunning && !p->canReadLine();
        });
        return found;
    }

    static QString unique(const char* label) {
        return QString::fromLatin1(label) + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    static std::optional<QStringList> clipRow(const QString& text) {
        return EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                  "SELECT kind, sourceBundleID FROM clip WHERE text = ?1", 2, text);
    }

    static std::optional<StoredClip> storedClip(const QString& text) {
        const auto row = EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                            "SELECT sourceBundleID, sourceAppName FROM clip WHERE text = ?1", 2, text);
        if (!row) {
            return std::nullopt;
        }
        return StoredClip{row->at(0), row->at(1)};
    }

    static std::optional<qint64> clipID(const QString& text) {
        const auto row = EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                            "SELECT id FROM clip WHERE text = ?1", 1, text);
        return row ? std::optional<qint64>(row->at(0).toLongLong()) : std::nullopt;
    }

    static bool panelShown() {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Sorvanta$")});
        search.waitForFinished(10'000);
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    static std::optional<StoredClip> waitForClip(const QString& text) {
        std::optional<StoredClip> clip;
        waitUntil([&] { return (clip = storedClip(text)).has_value(); });
        return clip;
    }

    static void launchApp() {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(QStringLiteral(SORVANTA_BIN), {});
        ASSERT_TRUE(app->waitForStarted(10'000));
        ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Capture started")); }))
            << "log so far:\n" << logText().toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> root;
    static inline QString dataHome;
    static inline QString configHome;
    static inline QString runtimeDir;
    static inline QProcessEnvironment env;
    static inline std::unique_ptr<QProcess> app;
    static inline std::vector<std::unique_ptr<QProcess>> helpers;
    static inline QString editorWindow;
};

// An owner we stopped reading from (too large, or too slow) keeps the window it was given: it may still
// answer there, and an incremental transfer sends its next chunk whenever a property there is deleted.
// None of that may reach the reads of later copies. A transfer refused for its size is still taken to its
// end, so its owner is not left waiting, unless it goes on past the bounds of that drain. First, before
// the program runs: its own reads would feed the owners too.
TEST_F(CaptureEndToEnd, AReadGivenUpOnLeavesNothingInLaterReads) {
    ASSERT_FALSE(app);
    X11Pasteboard board;
    ASSERT_TRUE(board.isValid());
    constexpr qsizetype bound = 1'000'000;
    constexpr qint64 chunk = 256 * 1024; // what the helper sends at a time
    struct Case {
        const char* name;
        QStringList offer;
        std::optional<qint64> sent;     // what the owner sent in all
        std::optional<qint64> mostSent; // or the most it may have sent, when it was left
    };
    const QList<Case> cases = {
        {"an incremental transfer that grows past the bound",
         {QStringLiteral("--incr-size"), QStringLiteral("20000000"), QStringLiteral("--announce"), QStringLiteral("1")},
         20'000'000, std::nullopt},
        {"an incremental transfer announced past the bound", {QStringLiteral("--incr-size"), QStringLiteral("20000000")},
         20'000'000, std::nullopt},
        {"an incremental transfer longer than the drain may take", {QStringLiteral("--incr-size"), QStringLiteral("4000000000")},
         std::nullopt, qint64(X11Pasteboard::drainMaxBytes) + 2 * chunk},
        {"an owner that answers after the deadline", {QStringLiteral("--trickle"), QStringLiteral("100")}, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = board.changeCount();
        QProcess* abandoned = startCopy(unique("e2e abandoned"), c.offer);
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE(waitUntil([&] { return board.changeCount() != before; }));
        EXPECT_FALSE(board.string(PasteboardTypes::string, bound));
        // Enough later copies that every reply property is used again, twice.
        for (int i = 0; i < 8; ++i) {
            const QString text = unique("e2e after an abandoned read");
            const qint64 previous = board.changeCount();
            ASSERT_TRUE(helperCopy(text, {}));
            ASSERT_TRUE(waitUntil([&] { return board.changeCount() != previous; }));
            // Cut short: a stray transfer is a quarter of a megabyte of one letter.
            const QString read = board.string(PasteboardTypes::string, bound).value_or(QString());
            EXPECT_EQ(read.left(text.size() + 20).toStdString(), text.toStdString()) << "copy " << i;
        }
        if (c.sent || c.mostSent) {
            const QByteArray sent = waitForLine(abandoned, "sent ");
            ASSERT_FALSE(sent.isEmpty());
            if (c.sent) {
                EXPECT_EQ(sent.mid(5).toLongLong(), *c.sent) << sent.toStdString();
            } else {
                EXPECT_LE(sent.mid(5).toLongLong(), *c.mostSent) << sent.toStdString();
            }
        }
    }
}

TEST_F(CaptureEndToEnd, ACopyIsStoredWithTheActiveApplicationAsItsSource) {
    editorWindow = openWindow(QStringLiteral("E2EEditor"), editorID);
    ASSERT_FALSE(editorWindow.isEmpty()) << "the editor window never became active";
    launchApp();

    const QString text = QStringLiteral("e2e plain copy ") + QUuid::createUuid().toString();
    ASSERT_TRUE(xclipCopy(text));
    auto clip = waitForClip(text);
    ASSERT_TRUE(clip) << "log:\n" << logText().toStdString();
    EXPECT_EQ(clip->sourceBundleID, editorID);
    EXPECT_EQ(clip->sourceAppName, QStringLiteral("E2E Editor"));
}

TEST_F(CaptureEndToEnd, PasswordManagerCopiesAndExcludedApplicationsAreNotStored) {
    ASSERT_TRUE(app) << "needs the running program of the previous test";
    // The same helper without the hint is stored: the hint alone makes the difference.
    const QString control = QStringLiteral("e2e helper control ") + QUuid::createUuid().toString();
    ASSERT_TRUE(helperCopy(control, {}));
    ASSERT_TRUE(waitForClip(control));

    // Each copy left out is waited for in the log, which says why, so that the next copy cannot replace it
    // before it was looked at.
    const auto logged = [](const QString& line) { return logText().count(line); };
    const QString concealed = QStringLiteral("Copy not stored: it is marked as concealed");
    const qsizetype concealedBefore = logged(concealed);
    const QString secret = QStringLiteral("e2e hinted copy ") + QUuid::createUuid().toString();
    ASSERT_TRUE(helperCopy(secret, {QStringLiteral("x-kde-passwordManagerHint=secret")}));
    ASSERT_TRUE(waitUntil([&] { return logged(concealed) > concealedBefore; })) << logText().toStdString();

    const QString vaultWindow = openWindow(QStringLiteral("E2EVault"), vaultID);
    ASSERT_FALSE(vaultWindow.isEmpty());
    const QString leftOut = QStringLiteral("Copy not stored: %1 is an excluded application").arg(vaultID);
    const qsizetype leftOutBefore = logged(leftOut);
    const QString excluded = QStringLiteral("e2e excluded copy ") + QUuid::createUuid().toString();
    ASSERT_TRUE(xclipCopy(excluded));
    ASSERT_TRUE(waitUntil([&] { return logged(leftOut) > leftOutBefore; })) << logText().toStdString();

    // A later copy that is stored proves the ones before it were dealt with.
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    const QString sentinel = QStringLiteral("e2e sentinel ") + QUuid::createUuid().toString();
    ASSERT_TRUE(xclipCopy(sentinel));
    ASSERT_TRUE(waitForClip(sentinel));
    EXPECT_FALSE(storedClip(secret));
    EXPECT_FALSE(storedClip(excluded));
}

TEST_F(CaptureEndToEnd, AClipboardOwnerThatNeverAnswersDoesNotStopCapture) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    ASSERT_TRUE(helperCopy(QStringLiteral("never served"), {QStringLiteral("--mute")}));
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("did not answer")); }));
    const QString after = QStringLiteral("e2e after a hung owner ") + QUuid::createUuid().toString();
    ASSERT_TRUE(xclipCopy(after));
    EXPECT_TRUE(waitForClip(after));
}

TEST_F(CaptureEndToEnd, CopiesMadeWhileAnOwnerStallsAreStillCaptured) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    QProcess* mute = startCopy(QStringLiteral("never served"), {QStringLiteral("--mute")});
    ASSERT_TRUE(mute);
    // Copy while the program still waits for the hung owner's answer.
    ASSERT_FALSE(waitForLine(mute, "asked").isEmpty());
    const QString during = unique("e2e copied during a stall");
    ASSERT_TRUE(xclipCopy(during));
    EXPECT_TRUE(waitForClip(during)) << "log:\n" << logText().toStdString();
}

TEST_F(CaptureEndToEnd, AnOwnerThatTricklesItsAnswerIsGivenUpAtOneDeadline) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    // One byte every 1.5 s: each chunk alone comes in time, the whole never would.
    const QString trickled = unique("e2e trickled");
    QProcess* slow = startCopy(trickled, {QStringLiteral("--trickle"), QStringLiteral("1500")});
    ASSERT_TRUE(slow);
    ASSERT_FALSE(waitForLine(slow, "asked UTF8_STRING").isEmpty());
    const QString after = unique("e2e after a trickling owner");
    ASSERT_TRUE(xclipCopy(after));
    EXPECT_TRUE(waitForClip(after)) << "log:\n" << logText().toStdString();
    EXPECT_FALSE(storedClip(trickled));
}

// The owner of a copy answers for that copy even once another program has taken the clipboard: when every
// request was made before the next copy, the read belongs to the first copy and both are kept.
TEST_F(CaptureEndToEnd, ACopyReplacedAfterItsOwnerWasAskedIsStillStored) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    // Short, so the byte-by-byte answer ends well within the read's deadline.
    const QString first = QStringLiteral("r") + QUuid::createUuid().toString(QUuid::Id128).left(9);
    QProcess* slow = startCopy(first, {QStringLiteral("--trickle"), QStringLiteral("60")});
    ASSERT_TRUE(slow);
    ASSERT_FALSE(waitForLine(slow, "asked UTF8_STRING").isEmpty());
    const QString second = unique("e2e copied while the first was answered");
    ASSERT_TRUE(xclipCopy(second));
    EXPECT_TRUE(waitForClip(second)) << "log:\n" << logText().toStdString();
    EXPECT_TRUE(waitForClip(first)) << "log:\n" << logText().toStdString();
}

// Its chunks are taken and dropped: the owner finishes as it expects, and the next copy is stored.
TEST_F(CaptureEndToEnd, AnOfferOverTheSizeBoundIsTakenToItsEndWithoutBeingKept) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    constexpr qint64 offered = 120'000'000;
    struct Case {
        const char* name;
        QStringList announce;
    };
    const QList<Case> cases = {
        {"announced size", {}},
        {"announced as small", {QStringLiteral("--announce"), QStringLiteral("1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* big = startCopy(QStringLiteral("big"),
                                  QStringList{QStringLiteral("--incr-size"), QString::number(offered)} + c.announce);
        ASSERT_TRUE(big);
        ASSERT_FALSE(waitForLine(big, "asked UTF8_STRING").isEmpty());
        const QString after = unique("e2e after a big offer");
        ASSERT_TRUE(xclipCopy(after));
        ASSERT_TRUE(waitForClip(after));
        // The helper ends once its transfer is over (or the reader stopped asking) and says how much it sent.
        const QByteArray sent = waitForLine(big, "sent ");
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.mid(5).toLongLong(), offered) << sent.toStdString();
    }
}

TEST_F(CaptureEndToEnd, TextIsDecodedAsItsReplyTypeSays) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    struct Case {
        const char* name;
        QString target; // TARGET or TARGET:TYPE
        std::function<QByteArray(const QString&)> encode;
        QString suffix;
    };
    const auto latin1 = [](const QString& t) { return t.toLatin1(); };
    const QList<Case> cases = {
        {"STRING", QStringLiteral("STRING"), latin1, QString()},
        {"TEXT answered as STRING", QStringLiteral("TEXT:STRING"), latin1, QString()},
        {"COMPOUND_TEXT with Latin-1 and UTF-8 segments", QStringLiteral("COMPOUND_TEXT"),
         [](const QString& t) { return QByteArray("\x1b-A") + t.toLatin1() + "\x1b%G\xe2\x82\xac\x1b%@"; },
         QStringLiteral("\u20ac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("caf\u00e9 ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString arg = c.target + QStringLiteral("=hex:") + QString::fromLatin1(c.encode(text).toHex());
        ASSERT_TRUE(helperCopy(QString(), {QStringLiteral("--only"), arg}));
        EXPECT_TRUE(waitForClip(text + c.suffix)) << "log:\n" << logText().toStdString();
    }
}

TEST_F(CaptureEndToEnd, ALinkCopiedFromABrowserIsStoredAsALink) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    const auto utf16 = [](const QString& t) {
        return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
    };
    struct Case {
        const char* name;
        std::function<QStringList(const QString& url)> offers;
    };
    const auto anchor = [](const QString& url) {
        return QStringLiteral("text/html=<meta charset=\"utf-8\"><a href=\"%1\">Example page</a>").arg(url);
    };
    const QList<Case> cases = {
        {"text/x-moz-url",
         [&](const QString& url) {
             return QStringList{QStringLiteral("text/x-moz-url=hex:") +
                                    QString::fromLatin1(utf16(url + QStringLiteral("\nExample page")).toHex()),
                                anchor(url), QStringLiteral("UTF8_STRING=Example page")};
         }},
        {"one-line text/uri-list",
         [&](const QString& url) {
             return QStringList{QStringLiteral("text/uri-list=") + url, anchor(url), QStringLiteral("UTF8_STRING=") + url};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = QStringLiteral("https://example.invalid/") + QUuid::createUuid().toString(QUuid::Id128);
        ASSERT_TRUE(helperCopy(QString(), QStringList{QStringLiteral("--only")} + c.offers(url)));
        std::optional<QStringList> row;
        waitUntil([&] { return (row = clipRow(url)).has_value(); });
        ASSERT_TRUE(row) << "log:\n" << logText().toStdString();
        EXPECT_EQ(row->at(0), QStringLiteral("link"));
    }
}

TEST_F(CaptureEndToEnd, TheSourceIsWhatTheOwnerWindowNamesBeforeTheFocusedWindow) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    struct Case {
        const char* name;
        QStringList owner;
        QString source;
    };
    const QList<Case> cases = {
        {"process id", {QStringLiteral("--pid")}, copierID},
        {"class", {QStringLiteral("--class"), QStringLiteral("E2EViewer")}, viewerID},
        {"client leader", {QStringLiteral("--leader"), QStringLiteral("E2EViewer")}, viewerID},
        {"transient for", {QStringLiteral("--transient-for"), QStringLiteral("E2EViewer")}, viewerID},
        {"nothing: the focused window", {}, editorID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = unique("e2e source");
        ASSERT_TRUE(helperCopy(text, c.owner));
        const auto clip = waitForClip(text);
        ASSERT_TRUE(clip) << "log:\n" << logText().toStdString();
        EXPECT_EQ(clip->sourceBundleID, c.source);
    }
}

// Copies replaced within a few milliseconds: each copying program serves only until the next one takes over.
TEST_F(CaptureEndToEnd, EveryCopyOfABurstIsStoredInOrder) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    struct Case {
        int intervalMs;
        int count;
    };
    for (const Case& c : {Case{50, 20}, Case{100, 20}, Case{200, 20}}) {
        SCOPED_TRACE(QStringLiteral("%1 copies %2 ms apart").arg(c.count).arg(c.intervalMs).toStdString());
        QStringList texts;
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < c.count; ++i) {
            texts << unique("e2e burst");
            ASSERT_TRUE(helperCopy(texts.last(), {QStringLiteral("--class"), QStringLiteral("E2EEditor")}));
            const qint64 next = qint64(i + 1) * c.intervalMs;
            if (pace.elapsed() < next)
                QThread::msleep(next - pace.elapsed());
        }
        ASSERT_TRUE(waitUntil([&] { return clipID(texts.last()).has_value(); })) << "log:\n" << logText().toStdString();
        QList<qint64> ids;
        QStringList missing;
        for (const QString& t : texts) {
            if (const auto id = clipID(t))
                ids << *id;
            else
                missing << t;
        }
        EXPECT_TRUE(missing.isEmpty()) << missing.size() << " of " << c.count << " not stored; log:\n"
                                       << logText().toStdString();
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "stored out of order";
    }
}

// While a paste stack runs it puts its next clip back on the clipboard once capture has settled, so its writes
// race the copies of a burst. One window copies every 20 ms, as an editor does; capture must read through to the
// last copy and go on reading that window's copies afterwards.
TEST_F(CaptureEndToEnd, ABurstDuringAPasteStackIsReadToItsLastCopy) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    // The paste stack's hot key, with the panel hidden, starts and ends a stack.
    ASSERT_TRUE(EndToEnd::hotKeysHeld(dataHome));
    const auto pressStackKey = [](const QString& fact) {
        const qsizetype before = logText().count(fact);
        return EndToEnd::xdotool({QStringLiteral("key"), QStringLiteral("shift+super+c")}) &&
               waitUntil([&] { return logText().count(fact) > before; });
    };
    ASSERT_TRUE(pressStackKey(QStringLiteral("Paste stack started"))) << "log:\n" << logText().toStdString();
    struct EndStack {
        std::function<bool(const QString&)> press;
        ~EndStack() { press(QStringLiteral("Paste stack ended")); }
    } endStack{pressStackKey};

    BenchClipboard::Owner editor("E2EEditor");
    QStringList texts;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
        texts << unique("e2e stack burst");
        editor.copy(texts.last().toStdString());
        std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * 20));
    }
    ASSERT_TRUE(waitUntil([&] { return clipID(texts.last()).has_value(); }))
        << "the last copy of the burst was not stored; log:\n" << logText().toStdString();
    qsizetype stored = 0;
    for (const QString& t : texts)
        stored += clipID(t).has_value();
    std::printf("stored %lld of %lld copies of the burst\n", qint64(stored), qint64(texts.size()));

    // Still reading: the same window copies once more.
    const QString after = unique("e2e copy after the stack burst");
    editor.copy(after.toStdString());
    EXPECT_TRUE(waitUntil([&] { return clipID(after).has_value(); }))
        << "capture stopped reading the window's copies; log:\n" << logText().toStdString();
}

// A page copied as PDF alone, as a document viewer offers it, is kept as the picture of its first page.
TEST_F(CaptureEndToEnd, APdfCopiedAloneIsStoredAsItsFirstPage) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    QProcess xclip;
    xclip.setProcessEnvironment(env);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("application/pdf"), QStringLiteral("-i"),
                 SourceTree::testData(QStringLiteral("capture/one-page.pdf"))});
    ASSERT_TRUE(xclip.waitForFinished(waitMs) && xclip.exitCode() == 0);
    // The 100 x 60 point page, its longer side drawn 2000 pixels long.
    EXPECT_TRUE(waitUntil([] {
        return EndToEnd::firstRow(dataHome + QStringLiteral("/Sorvanta/sorvanta.sqlite"),
                                  "SELECT kind FROM clip WHERE kind = 'image' AND meta = ?1", 1,
                                  QStringLiteral("2000 \u00D7 1200"))
            .has_value();
    })) << "log:\n" << logText().toStdString();
}

TEST_F(CaptureEndToEnd, ATextOverTheLimitIsLoggedAsTooLargeWithItsSize) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    for (const qint64 bytes : {qint64(4'000'001), qint64(5'000'000), qint64(20'000'000)}) {
        SCOPED_TRACE(bytes);
        const QString line =
            QStringLiteral("Copy not stored: its text is %1 bytes, over the limit of 4000000 bytes").arg(bytes);
        ASSERT_TRUE(helperCopy(QString(), {QStringLiteral("--incr-size"), QString::number(bytes)}));
        EXPECT_TRUE(waitUntil([&] { return logText().contains(line); })) << "log:\n" << logText().toStdString();
        // A later copy is stored, so the big one was dealt with once.
        const QString after = unique("e2e after a big text");
        ASSERT_TRUE(xclipCopy(after));
        ASSERT_TRUE(waitForClip(after));
        EXPECT_EQ(logText().count(line), 1);
    }
}

// xclip serves one transfer at a time and never gives one up: a refused copy it was left sending would
// keep every other program from pasting until the next copy.
TEST_F(CaptureEndToEnd, AfterATextOverTheLimitIsRefusedOtherProgramsStillPasteIt) {
    ASSERT_TRUE(app);
    ASSERT_TRUE(EndToEnd::activateWindow(editorWindow, editorID));
    const QByteArray marker = unique("e2e refused big text").toUtf8();
    QByteArray text = marker + '\n';
    text += QByteArray(20'000'000 - text.size(), 'y');
    // xclip announces less than it sends, so the refusal may come midway and give a size of "at least".
    const QString line = QStringLiteral("Copy not stored: its text is ");
    const qsizetype before = logText().count(line);
    ASSERT_TRUE(xclipCopy(QString::fromUtf8(text)));
    ASSERT_TRUE(waitUntil([&] { return logText().count(line) > before; })) << "log:\n" << logText().toStdString();
    QProcess paste;
    paste.setProcessEnvironment(env);
    paste.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    const bool ended = waitUntil([&] { return paste.state() == QProcess::NotRunning || paste.waitForFinished(100); });
    const QByteArray pasted = paste.readAllStandardOutput();
    if (!ended) {
        paste.kill();
        paste.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "xclip -o got " << pasted.size() << " bytes and did not end";
    EXPECT_EQ(pasted.size(), text.size());
    EXPECT_TRUE(pasted == text);
}

TEST_F(CaptureEndToEnd, UnderWaylandTheProgramSaysOnceThatItCapturesOnlyOnX11) {
    QTemporaryDir other; // its own data folder, so it is not handed over to the running instance
    QProcessEnvironment wayland = env;
    wayland.insert(QStringLiteral("XDG_DATA_HOME"), other.filePath(QStringLiteral("data")));
    wayland.insert(QStringLiteral("XDG_CONFIG_HOME"), other.filePath(QStringLiteral("config")));
    wayland.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-e2e"));
    wayland.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    wayland.remove(QStringLiteral("DISPLAY"));
    QProcess p;
    p.setProcessEnvironment(wayland);
    p.start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(p.waitForStarted(10'000));
    QByteArray err;
    const QByteArray message = "can only capture the clipboard in an X11 session";
    waitUntil([&] {
        err += p.readAllStandardError();
        return err.contains(message);
    });
    const QString logPath = other.filePath(QStringLiteral("data/Sorvanta/logs/sorvanta.log"));
    auto logged = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count(message) : 0;
    };
    ASSERT_TRUE(waitUntil([&] { return logged() > 0; }));
    // A second start hands over to this one, which answers from its event loop: by then the launch is long
    // over, and a repeat of the message would have come.
    QProcess second;
    second.setProcessEnvironment(wayland);
    second.start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    err += p.readAllStandardError();
    p.terminate();
    p.waitForFinished(10'000);
    EXPECT_EQ(err.count(message), 1) << err.toStdString();
    EXPECT_EQ(logged(), 1);
}

TEST_F(CaptureEndToEnd, ASecondStartHandsOverToTheRunningInstance) {
    ASSERT_TRUE(app);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(second.waitForFinished(waitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app->state(), QProcess::Running);
    // The running one shows its panel; Escape puts it away again for the tests that follow.
    EXPECT_TRUE(waitUntil(panelShown));
    EXPECT_TRUE(waitUntil([&] {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        return !panelShown();
    }));
}

TEST_F(CaptureEndToEnd, WhileOurPanelHasTheFocusOtherProgramsCopiesAreStored) {
    ASSERT_TRUE(app);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(SORVANTA_BIN), {});
    ASSERT_TRUE(second.waitForFinished(waitMs));
    ASSERT_TRUE(waitUntil(panelShown));
    X11ActiveAppTracker tracker;
    ASSERT_TRUE(waitUntil([&] {
        const auto active = tracker.activeApplication();
        return active && active->pid == app->processId();
    })) << "the panel never took the focus";

    struct Case {
        const char* name;
        QStringList owner;
        QString source;
    };
    const QList<Case> cases = {
        {"owner window with a class", {QStringLiteral("--class"), QStringLiteral("E2EViewer")}, viewerID},
        {"owner known only to the X server", {}, copierID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = unique("e2e copy while the panel is focused");
        ASSERT_TRUE(helperCopy(text, c.owner));
        const auto clip = waitForClip(text);
        ASSERT_TRUE(clip) << "log:\n" << logText().toStdString();
        EXPECT_EQ(clip->sourceBundleID, c.source);
    }
    EXPECT_TRUE(waitUntil([&] {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        return !panelShown();
    }));
}

TEST_F(CaptureEndToEnd, OurOwnWritesMoveTheChangeCountOnceAndAreServedToOtherPrograms) {
    X11Pasteboard board;
    ASSERT_TRUE(board.isValid());
    const qint64 before = board.changeCount();
    board.write({{PasteboardTypes::string, QByteArray("written by us")}});
    EXPECT_EQ(board.changeCount(), before + 1);

    // Another program reads it while our event loop answers; our own owner notice arrives meanwhile.
    QProcess reader;
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    ASSERT_TRUE(waitUntil([&] { return reader.state() == QProcess::NotRunning; }));
    EXPECT_EQ(reader.readAllStandardOutput(), QByteArray("written by us"));
    EXPECT_EQ(board.changeCount(), before + 1);
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("written by us"));

    ASSERT_TRUE(xclipCopy(QStringLiteral("someone else's copy")));
    EXPECT_TRUE(waitUntil([&] { return board.changeCount() == before + 2; }));
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("someone else's copy"));
}

// Qt claims the clipboard with the time of the last event it handled. A copy made after that time, whose notice
// Qt has not handled yet, makes the server refuse the claim: the copying window stays the owner, and is not taken
// for ours, so its later copies are still seen.
TEST_F(CaptureEndToEnd, AWriteTheServerRefusesLeavesTheNewerCopyOwnerVisible) {
    X11Pasteboard board;
    ASSERT_TRUE(board.isValid());
    BenchClipboard::Owner editor("E2EEditor");
    // Once Qt has handled the notices of the copies before, our claim takes.
    ASSERT_TRUE(waitUntil([&] {
        board.write({{PasteboardTypes::string, QByteArray("ours, taken")}});
        return board.ownWriteChange().has_value();
    }));

    // From here on no event is handled until our next claim. Server times count milliseconds: the copy must
    // come in a later one than our claim.
    QThread::msleep(5);
    const qint64 before = board.changeCount();
    editor.copy("their copy, newer than anything Qt has handled");
    QDeadlineTimer noticed(waitMs);
    while (board.changeCount() != before + 1 && !noticed.hasExpired())
        QThread::msleep(2);
    ASSERT_EQ(board.changeCount(), before + 1);
    board.write({{PasteboardTypes::string, QByteArray("ours, refused")}});
    EXPECT_FALSE(board.ownWriteChange().has_value());
    EXPECT_EQ(board.changeCount(), before + 1) << "a refused write is no change";

    editor.copy("their next copy");
    EXPECT_TRUE(waitUntil([&] { return board.changeCount() == before + 2; }))
        << "the copying window was taken for ours";
    EXPECT_EQ(board.string(PasteboardTypes::string), QStringLiteral("their next copy"));
}

// Last: it minimises every window.
TEST_F(CaptureEndToEnd, WithNoActiveWindowTheSourceIsTheClipboardOwnersApplication) {
    ASSERT_TRUE(app);
    X11ActiveAppTracker tracker;
    ASSERT_TRUE(waitUntil([&] {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                      QStringLiteral("E2E"), QStringLiteral("windowminimize"),
                                                      QStringLiteral("%@")});
        return !tracker.activeApplication();
    })) << "a window is still active";

    struct Case {
        const char* name;
        QStringList owner;
        std::optional<QString> source; // none: not stored
    };
    const QList<Case> cases = {
        {"owner window with a class", {QStringLiteral("--class"), QStringLiteral("E2EEditor")}, editorID},
        {"owner window with only a process id", {QStringLiteral("--pid")}, copierID},
        {"owner known only to the X server", {}, copierID},
        {"excluded owner", {QStringLiteral("--class"), QStringLiteral("E2EVault")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = unique("e2e copy with no active window");
        ASSERT_TRUE(helperCopy(text, c.owner));
        if (c.source) {
            auto clip = waitForClip(text);
            ASSERT_TRUE(clip) << "log:\n" << logText().toStdString();
            EXPECT_EQ(clip->sourceBundleID, *c.source);
        } else {
            const QString sentinel = unique("e2e sentinel");
            ASSERT_TRUE(helperCopy(sentinel, {QStringLiteral("--class"), QStringLiteral("E2EEditor")}));
            ASSERT_TRUE(waitForClip(sentinel));
            EXPECT_FALSE(storedClip(text));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests<QGuiApplication>(argc, argv);
}
