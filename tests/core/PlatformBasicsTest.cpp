/*
 * Checks the basics that other code builds on: private folders and atomic writes, the roots for
 * data and settings, notifications by name, and Unicode text handling. File tests read modes and
 * contents back from disk. Notification tests share the one default center, so each ties its
 * observer to a local context whose end removes it. The text tests are tables and single
 * expectations without shared state.
 */
#include "core/NotificationCenter.h"
#include "core/Paths.h"
#include "core/UnicodeText.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

namespace {
// Gives the mode without the file type bits, or -1 when stat fails, which no expected mode equals.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

TEST(Paths, FoldersArePrivateAndWritesAtomic) {
    QTemporaryDir dir;
    // Three levels, none of which exists yet; the mode is checked on the innermost.
    const QString folder = dir.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(Paths::ensurePrivateDirectory(folder));
    EXPECT_EQ(modeOf(folder), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(Paths::ensurePrivateDirectory(folder)); // an existing folder is tightened
    EXPECT_EQ(modeOf(folder), 0700);

    const QString file = folder + QStringLiteral("/f.bin");
    ASSERT_TRUE(Paths::writeFileAtomically(file, QByteArray("first")));
    ::chmod(QFile::encodeName(file).constData(), 0644);
    // The file is 0644 by now, so the check for 0600 below shows that a rewrite does not carry the
    // old mode over.
    ASSERT_TRUE(Paths::writeFileAtomically(file, QByteArray("second")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second"));
    EXPECT_EQ(modeOf(file), 0600);
    // Hidden files are listed as well, so a temporary file left behind by either write would show
    // up.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.bin")});

    // The writer does not create folders: a missing parent makes it return false, so the folder
    // has to be ensured first.
    EXPECT_FALSE(Paths::writeFileAtomically(dir.filePath(QStringLiteral("missing/f")), QByteArray("x")));
}

TEST(Paths, RootsFollowXdgAndOverride) {
    const QString home = testHome();
    EXPECT_EQ(Paths::dataRoot(), home + QStringLiteral("/data/Sorvanta"));
    // The root is not just a path: by the time it is returned, the folder exists and is private.
    EXPECT_EQ(modeOf(Paths::dataRoot()), 0700);
    EXPECT_EQ(Paths::settingsFile(), home + QStringLiteral("/config/Sorvanta/settings.json"));
    QTemporaryDir dir;
    // The override is taken whole, with no application folder added to it.
    Paths::setDataRootOverride(dir.filePath(QStringLiteral("snap")));
    EXPECT_EQ(Paths::dataRoot(), dir.filePath(QStringLiteral("snap")));
    // Without this, later tests in the program would be sent to a temporary folder that is deleted
    // when this one ends.
    Paths::setDataRootOverride(QString());
    EXPECT_EQ(Paths::dataRoot(), home + QStringLiteral("/data/Sorvanta"));
}

TEST(NotificationCenter, DeliversByNameOnTheMainThread) {
    testApplication();
    auto& center = NotificationCenter::defaultCenter();
    QList<QVariant> captured;
    QThread* deliveredOn = nullptr;
    // Declared after the variables its observer captures by reference, so it is destroyed first
    // and no delivery can reach them once they are gone.
    QObject context;
    center.observe(Notifications::clipboardDidCapture, &context, [&](const QVariant& object) {
        captured << object;
        deliveredOn = QThread::currentThread();
    });

    center.post(Notifications::clipboardDidCapture, qint64(42)); // delivered before post returns
    center.post(Notifications::clipboardDidChange, qint64(7));   // another name
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0].toLongLong(), 42);

    std::thread worker([&center] { center.post(Notifications::clipboardDidCapture, qint64(43)); });
    // After the join the post has surely been made, so the unchanged count below means the
    // delivery is waiting for the main thread's event loop.
    worker.join();
    EXPECT_EQ(captured.size(), 1); // queued to the main thread
    // The number of rounds is bounded, so a lost delivery fails the next check instead of hanging.
    for (int i = 0; i < 100 && captured.size() < 2; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(captured.size(), 2);
    EXPECT_EQ(captured[1].toLongLong(), 43);
    // The second delivery overwrote this pointer, so it speaks for the notification posted by the
    // worker.
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

TEST(NotificationCenter, ObservingEndsWithTheContext) {
    testApplication();
    int calls = 0;
    {
        // Lives only in this block: the post inside reaches the observer and the one after it must
        // not, which leaves the count at 1.
        QObject context;
        NotificationCenter::defaultCenter().observe(Notifications::captureStateChanged, &context,
                                                    [&calls](const QVariant&) { ++calls; });
        NotificationCenter::defaultCenter().post(Notifications::captureStateChanged);
    }
    NotificationCenter::defaultCenter().post(Notifications::captureStateChanged);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Notifications::clipboardDidCapture, QStringLiteral("SorvantaClipboardDidCapture"));
    EXPECT_EQ(Notifications::captureStateChanged, QStringLiteral("SorvantaCaptureStateChanged"));
    EXPECT_EQ(Notifications::clipboardDidChange, QStringLiteral("SorvantaClipboardDidChange"));
}

TEST(UnicodeText, GraphemesAndTrimming) {
    // A carriage return and line feed make one grapheme, so "\r\r\n" is a lone return plus a pair,
    // 2 in all. Three people joined by U+200D count as 1, and four regional indicators pair up
    // into 2 flags.
    const struct {
        QString text;
        qsizetype graphemes;
    } counts[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("\r\r\n"), 2},
        {QStringLiteral("e\u0301"), 1},
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1},
        {QStringLiteral("\U0001F1EF\U0001F1F5\U0001F1E9\U0001F1EA"), 2},
        {QStringLiteral("한국어"), 3},
    };
    for (const auto& c : counts)
        EXPECT_EQ(UnicodeText::graphemeCount(c.text), c.graphemes) << c.text.toStdString();
    // The cut falls between graphemes: two of them are three units here, as the accent stays with
    // its letter. A count beyond the end returns the whole text.
    EXPECT_EQ(UnicodeText::prefixGraphemes(QStringLiteral("e\u0301xy"), 2), QStringLiteral("e\u0301x"));
    EXPECT_EQ(UnicodeText::prefixGraphemes(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(UnicodeText::prefixGraphemes(QStringLiteral("ab"), 0), QString());

    // Unicode spaces such as the ideographic, no-break and line separator ones go too, but only at
    // the ends; the space between a and b stays.
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral("\u3000\t a b\u00a0\r\n\u2028")), QStringLiteral("a b"));
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral(" \n ")), QString());
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral("\u200Bx")), QStringLiteral("\u200Bx")); // not white space
}

TEST(UnicodeText, CaseMappingAndFolding) {
    // The result can be longer than the input, 7 letters for 6 here, so no caller may assume equal
    // lengths.
    EXPECT_EQ(UnicodeText::uppercased(QStringLiteral("straße")), QStringLiteral("STRASSE"));
    EXPECT_EQ(UnicodeText::lowercased(QStringLiteral("İI")), QStringLiteral("i\u0307i")); // not Turkish rules
    EXPECT_EQ(UnicodeText::titlecased(QStringLiteral("hello wORLD")), QStringLiteral("Hello World"));
    // Folding drops both case and accents, which makes it fit for comparing texts, not for showing
    // them.
    EXPECT_EQ(UnicodeText::folded(QStringLiteral("Crème BRÛLÉE")), QStringLiteral("creme brulee"));
    EXPECT_EQ(UnicodeText::folded(QStringLiteral("Straße")), UnicodeText::folded(QStringLiteral("STRASSE")));
}
