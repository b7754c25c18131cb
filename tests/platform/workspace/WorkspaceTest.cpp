// The workspace against a private set of desktop entries: GIO reads the XDG folders once per process,
// so they are set up before anything else runs and every test shares them.
#include "platform/x11/GioWorkspace.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The folder is created on the first call, so the fixture's initializer can already use it, and it
// is deleted when the process ends.
QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

QString at(const QString& relative) {
    return root().path() + u'/' + relative;
}

// Missing parent folders are created and an earlier file of the same name is replaced. The
// assertion leaves just this function, so a failed open is recorded while the caller carries on.
void write(const QString& relative, const QByteArray& bytes, QFile::Permissions extra = {}) {
    const QString path = at(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // The extra bits are added to those the file was created with, so its read and write access
    // stays as it was.
    if (extra)
        file.setPermissions(file.permissions() | extra);
}

constexpr QFile::Permissions executable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Folder -> MIME type -> desktop ids: GIO finds applications by type through mimeinfo.cache, which
// update-desktop-database writes on a real system.
QMap<QString, QMap<QString, QStringList>>& mimeCaches() {
    // addApp fills this map and writeMimeCaches turns it into files; the folder keys are relative
    // to root().
    static QMap<QString, QMap<QString, QStringList>> caches;
    return caches;
}

// Writes one cache for each folder that addApp has seen. Folder "a" gets the line
// "image/png=viewer-a.desktop;viewer-b.desktop;shared.desktop;", with the ids in the order they
// were added. An application added after this call would be missing from the cache.
void writeMimeCaches() {
    for (auto dir = mimeCaches().cbegin(); dir != mimeCaches().cend(); ++dir) {
        QByteArray text = "[MIME Cache]\n";
        for (auto type = dir->cbegin(); type != dir->cend(); ++type)
            text += (type.key() + u'=' + type->join(u';') + u';' + u'\n').toUtf8();
        write(dir.key() + QStringLiteral("/applications/mimeinfo.cache"), text);
    }
}

// An application that writes "<name> <uris...>" to the launch log.
void addApp(const QString& dir, const QString& id, const QString& name, const QString& mimeTypes,
            const QString& program = QStringLiteral("bin/record")) {
    // The cache names an application by its full file name, while the launch log uses the id
    // without ".desktop".
    for (const QString& type : mimeTypes.split(u';', Qt::SkipEmptyParts))
        mimeCaches()[dir][type].append(id + QStringLiteral(".desktop"));
    // The id is passed as the program's first argument, so a log line says which entry was
    // started. arg() replaces just the numbered markers, so %U reaches the entry unchanged and
    // stands for all the files of one start.
    write(dir + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %3 %U\nMimeType=%4;\n")
              .arg(name, at(program), id, mimeTypes)
              .toUtf8());
}

QString manyType() {
    return QStringLiteral("application/x-sorvanta-many");
}

// As the initializer of a namespace constant this runs before the tests, so GIO finds the files
// and the environment ready at its first look.
const bool fixture = [] {
    // The type database stays the system's; the applications are only the fixture's.
    QDir().mkpath(at(QStringLiteral("a")));
    // XDG_DATA_DIRS is replaced below, which would also hide the system's type database; the link
    // makes it reachable through folder "a", so files still get their usual types.
    QFile::link(QStringLiteral("/usr/share/mime"), at(QStringLiteral("a/mime")));
    // "$*" joins all arguments into one line and >> appends it, so the number of log lines is the
    // number of starts.
    write(QStringLiteral("bin/record"),
          QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(at(QStringLiteral("launches"))).toUtf8(), executable);

    // viewer-a is listed before viewer-b, but mimeapps.list makes viewer-b the default. A test
    // that finds viewer-b first therefore sees the default moved ahead, not just the order of the
    // cache.
    addApp(QStringLiteral("a"), QStringLiteral("viewer-a"), QStringLiteral("Viewer A"), QStringLiteral("image/png"));
    addApp(QStringLiteral("a"), QStringLiteral("viewer-b"), QStringLiteral("Viewer B"), QStringLiteral("image/png"));
    addApp(QStringLiteral("b"), QStringLiteral("viewer-c"), QStringLiteral("Viewer C"), QStringLiteral("image/png"));
    // The same id in both folders: the earlier folder's entry is the application.
    addApp(QStringLiteral("a"), QStringLiteral("shared"), QStringLiteral("Shared First"), QStringLiteral("image/png"));
    addApp(QStringLiteral("b"), QStringLiteral("shared"), QStringLiteral("Shared Second"), QStringLiteral("image/png"));
    addApp(QStringLiteral("a"), QStringLiteral("browser"), QStringLiteral("Browser"),
           QStringLiteral("x-scheme-handler/https"));
    addApp(QStringLiteral("a"), QStringLiteral("editor"), QStringLiteral("Editor"),
           QStringLiteral("text/plain;application/x-shellscript;application/x-desktop"));
    // Defaults that would run what they open.
    addApp(QStringLiteral("a"), QStringLiteral("runner"), QStringLiteral("Runner"),
           QStringLiteral("application/x-shellscript;application/x-desktop;application/x-executable;"
                          "application/x-sharedlib;text/x-python"));
    addApp(QStringLiteral("a"), QStringLiteral("files"), QStringLiteral("Files"), QStringLiteral("inode/directory"));
    // Its program is gone: the entry is still installed, nothing can start.
    addApp(QStringLiteral("a"), QStringLiteral("broken"), QStringLiteral("Broken"), QStringLiteral("text/plain"),
           QStringLiteral("bin/uninstalled"));
    // Twenty entries, many-01 to many-20, are more than the limit of fifteen. The default is
    // many-17, which a plain cut after the first fifteen in this order would lose.
    for (int i = 1; i <= 20; ++i)
        addApp(QStringLiteral("b"), QStringLiteral("many-%1").arg(i, 2, 10, QChar(u'0')),
               QStringLiteral("Many %1").arg(i), manyType());

    // Has to follow the last addApp, because the caches are written from what has been collected
    // so far.
    writeMimeCaches();
    // This lies in the folder that XDG_CONFIG_HOME names below, so these are the defaults GIO
    // reads. Runner is the default for the types that would run, so a file that slipped through
    // would leave a "runner" line in the log.
    write(QStringLiteral("config/mimeapps.list"),
          QStringLiteral("[Default Applications]\nimage/png=viewer-b.desktop\nx-scheme-handler/https=browser.desktop\n"
                         "text/plain=editor.desktop\napplication/x-shellscript=runner.desktop\n"
                         "application/x-desktop=runner.desktop\napplication/x-executable=runner.desktop\n"
                         "application/x-sharedlib=runner.desktop\ntext/x-python=runner.desktop\n"
                         "inode/directory=files.desktop\n%1=many-17.desktop\n")
              .arg(manyType())
              .toUtf8());

    // The fixture puts nothing into home, data-home or config-dirs. They are named so that the
    // entries and defaults of whoever runs the tests stay out of the results.
    qputenv("HOME", at(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", at(QStringLiteral("data-home")).toLocal8Bit());
    // The order matters: "a" comes before "b", which makes "Shared First" win over "Shared
    // Second".
    qputenv("XDG_DATA_DIRS", (at(QStringLiteral("a")) + u':' + at(QStringLiteral("b"))).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", at(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", at(QStringLiteral("config-dirs")).toLocal8Bit());
    // With a desktop named here, GIO would also look for defaults files belonging to that desktop.
    qunsetenv("XDG_CURRENT_DESKTOP");
    // No session bus: showing a file falls back to opening its folder.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvanta-test-bus");
    return true;
}();

QStringList ids(const QList<DesktopApplication>& apps) {
    QStringList result;
    for (const DesktopApplication& app : apps)
        result << app.id;
    return result;
}

// Each start as "<application> <file>...", files as local paths whether GIO handed over paths or URIs.
QStringList launches() {
    QFile file(at(QStringLiteral("launches")));
    // The log does not exist until the first start, so a missing file means that nothing has been
    // launched yet.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        QStringList words = line.split(u' ');
        for (QString& word : words) {
            if (word.startsWith(QStringLiteral("file:")))
                word = QUrl(word).toLocalFile();
        }
        lines << words.join(u' ');
    }
    return lines;
}

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTestApplication("workspace_tests");
        // The log is shared by the whole process, so each test begins without the lines of the one
        // before.
        QFile::remove(at(QStringLiteral("launches")));
    }
    // Each test gets its own workspace, and googletest constructs it before SetUp runs.
    GioWorkspace workspace;
};

// ordered() is called directly with made-up applications, so these cases depend on neither the
// fixture's entries nor GIO.
TEST(WorkspaceOrder, DefaultFirstEachIdOnceAtMostFifteen) {
    auto app = [](const QString& id) { return DesktopApplication{id, id.toUpper(), {}}; };
    QList<DesktopApplication> twenty;
    for (int i = 0; i < 20; ++i)
        twenty << app(QString::number(i));
    // In "twenty" the default takes one of the fifteen places, leaving fourteen for "0" to "13";
    // "19" is not repeated. An application with an empty id is dropped both from the list and as
    // the default.
    struct Case {
        const char* name;
        QList<DesktopApplication> all;
        std::optional<DesktopApplication> first;
        QStringList expected;
    } cases[] = {
        {"default also listed", {app("a"), app("b"), app("c")}, app("b"), {"b", "a", "c"}},
        {"no default", {app("a"), app("b")}, std::nullopt, {"a", "b"}},
        {"default not listed", {app("a")}, app("z"), {"z", "a"}},
        {"repeats in the list", {app("a"), app("b"), app("a"), app("b")}, std::nullopt, {"a", "b"}},
        {"nameless id dropped", {app(""), app("a")}, app(""), {"a"}},
        {"twenty", twenty, app("19"), {"19", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(Workspace::ordered(c.all, c.first)), c.expected) << c.name;
}

TEST_F(WorkspaceTest, ApplicationListsComeFromTheInstalledEntries) {
    const QList<DesktopApplication> png = workspace.applicationsForType(QStringLiteral("image/png"));
    const QStringList pngIDs = ids(png);
    // Stops the test here, since first() must not be called on an empty list.
    ASSERT_FALSE(pngIDs.isEmpty());
    EXPECT_EQ(pngIDs.first(), QStringLiteral("viewer-b.desktop"));
    EXPECT_EQ(QSet<QString>(pngIDs.begin(), pngIDs.end()),
              (QSet<QString>{"viewer-a.desktop", "viewer-b.desktop", "viewer-c.desktop", "shared.desktop"}));
    // The set above hides repeats, so the size is what shows that "shared", installed in both
    // folders, is listed once.
    EXPECT_EQ(pngIDs.size(), 4) << pngIDs.join(u' ').toStdString();
    for (const DesktopApplication& app : png) {
        if (app.id == QStringLiteral("shared.desktop"))
            EXPECT_EQ(app.name, QStringLiteral("Shared First"));
    }

    const QStringList many = ids(workspace.applicationsForType(manyType()));
    EXPECT_EQ(many.size(), Workspace::applicationLimit);
    EXPECT_EQ(many.first(), QStringLiteral("many-17.desktop"));
    // The default was moved to the front, not copied there.
    EXPECT_EQ(many.count(QStringLiteral("many-17.desktop")), 1);

    // A web address is matched by its scheme, through the type x-scheme-handler/https, and not by
    // anything in its path.
    EXPECT_EQ(ids(workspace.applicationsForURL(QUrl(QStringLiteral("https://example.com/a")))),
              QStringList{QStringLiteral("browser.desktop")});
    // These few bytes are no complete picture, but with the name they are enough for the file to
    // get the PNG handlers.
    write(QStringLiteral("files/picture.png"), QByteArray::fromHex("89504e470d0a1a0a"));
    const QStringList forFile = ids(workspace.applicationsForURL(QUrl::fromLocalFile(at("files/picture.png"))));
    ASSERT_FALSE(forFile.isEmpty());
    EXPECT_EQ(forFile.first(), QStringLiteral("viewer-b.desktop"));
    EXPECT_TRUE(workspace.applicationsForType(QStringLiteral("application/x-nobody-opens-this")).isEmpty());
}

TEST_F(WorkspaceTest, ChosenApplicationGetsEveryFileInOneStart) {
    write(QStringLiteral("files/one.txt"), "one");
    write(QStringLiteral("files/run-me.sh"), "#!/bin/sh\necho hi\n");
    const QUrl one = QUrl::fromLocalFile(at("files/one.txt"));
    const QUrl script = QUrl::fromLocalFile(at("files/run-me.sh"));
    // A script is handed to the application the person picked: it opens it, nothing runs it.
    EXPECT_EQ(workspace.openWith({one, script}, QStringLiteral("editor.desktop")), Workspace::Result::opened);
    // openWith returns before the started program has written its line, so the log is polled
    // before it is compared.
    ASSERT_TRUE(waitUntil([] { return !launches().isEmpty(); }));
    // Comparing the whole log proves a single start with both files in the given order; two starts
    // would give two lines.
    EXPECT_EQ(launches(), QStringList{QStringLiteral("editor ") + one.toLocalFile() + u' ' + script.toLocalFile()});
}

TEST_F(WorkspaceTest, DefaultHandlerNeverGetsWhatWouldRun) {
    write(QStringLiteral("files/script.sh"), "#!/bin/sh\necho hi\n");
    write(QStringLiteral("files/launcher.desktop"), "[Desktop Entry]\nType=Application\nName=X\nExec=true\n");
    write(QStringLiteral("files/notes.txt"), "plain words");
    for (const char* name : {"files/script.sh", "files/launcher.desktop"})
        EXPECT_EQ(workspace.openWithDefault(QUrl::fromLocalFile(at(name))), Workspace::Result::refused) << name;
    // A missing file is reported as failed, not refused, although runsWhenOpened answers true for
    // a missing path. The two answers have to stay apart.
    EXPECT_EQ(workspace.openWithDefault(QUrl::fromLocalFile(at("files/absent.txt"))), Workspace::Result::failed);

    // The launch log shows only the text file's start, though the refused ones were asked for first.
    EXPECT_EQ(workspace.openWithDefault(QUrl::fromLocalFile(at("files/notes.txt"))), Workspace::Result::opened);
    ASSERT_TRUE(waitUntil([] { return !launches().isEmpty(); }));
    // A start of Runner for one of the refused files would show up here as a further line.
    EXPECT_EQ(launches(), QStringList{QStringLiteral("editor ") + at("files/notes.txt")});
}

TEST_F(WorkspaceTest, ApplicationsThatCannotStartReportFailure) {
    write(QStringLiteral("files/one.txt"), "one");
    const QList<QUrl> urls{QUrl::fromLocalFile(at("files/one.txt"))};
    // Three different causes give the same result: an entry whose program does not exist, an id
    // without an entry, and a working application with no files to open.
    EXPECT_EQ(workspace.openWith(urls, QStringLiteral("broken.desktop")), Workspace::Result::failed);
    EXPECT_EQ(workspace.openWith(urls, QStringLiteral("uninstalled.desktop")), Workspace::Result::failed);
    EXPECT_EQ(workspace.openWith({}, QStringLiteral("editor.desktop")), Workspace::Result::failed);
}

TEST_F(WorkspaceTest, RevealWithoutFileManagerOpensTheFolder) {
    write(QStringLiteral("files/shown.txt"), "x");
    EXPECT_EQ(workspace.reveal(at("files/shown.txt")), Workspace::Result::opened);
    ASSERT_TRUE(waitUntil([] { return !launches().isEmpty(); }));
    // The log names the containing folder and not the file, opened by the default for
    // inode/directory.
    EXPECT_EQ(launches(), QStringList{QStringLiteral("files ") + at("files")});
    EXPECT_EQ(workspace.reveal(at("files/nothing-here")), Workspace::Result::failed);
}

TEST(LaunchRisk, FilesThatWouldRunAreKnownByContentNameAndMode) {
    // This test does not use the WorkspaceTest fixture, so it has to create the application
    // itself.
    makeTestApplication("workspace_tests");
    QTemporaryDir dir;
    auto make = [&](const QString& name, const QByteArray& bytes, QFile::Permissions extra = {}) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        // The mode is set outright, so no file is executable unless a case asks for it.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | extra);
        return file.fileName();
    };
    // A real program of the running system supplies the bytes, so the same content can be tried
    // under harmless names such as program.png.
    QFile program(QStringLiteral("/bin/true"));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray elf = program.readAll();
    // Opening a pipe for reading waits until something writes to it. A check that tried to read
    // the content would hang here, so the pipe has to be recognized without opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    QDir(dir.path()).mkdir(QStringLiteral("folder"));

    // Name, content and mode each suffice alone: task.py has a plain text body, hidden.txt begins
    // with "#!", and "notes" holds the same words as notes.txt but is executable. A missing file
    // counts as one that runs, while a folder does not, even though folders normally carry execute
    // bits.
    struct Case {
        QString path;
        bool runs;
    } cases[] = {
        {make("launcher.desktop", "[Desktop Entry]\nType=Application\nExec=rm -rf ~\n"), true},
        {make("tool.sh", "echo hi\n"), true},
        {make("hidden.txt", "#!/bin/sh\necho hi\n"), true},
        {make("task.py", "print('hi')\n"), true},
        {make("program-copy", elf), true},
        {make("program.png", elf), true},
        {make("library.so", elf), true},
        {make("app.jar", "PK\x03\x04"), true},
        {make("setup.exe", "MZ\x90\x00"), true},
        {make("notes", "nothing but words\n", QFile::ExeOwner), true},
        {dir.filePath("pipe"), true},
        {dir.filePath("missing.txt"), true},
        {make("notes.txt", "nothing but words\n"), false},
        {make("photo.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")), false},
        {make("paper.pdf", "%PDF-1.4\n"), false},
        {dir.filePath("folder"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Workspace::runsWhenOpened(c.path), c.runs) << c.path.toStdString();
}

} // namespace
