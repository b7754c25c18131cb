#include "model/ExportedImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const QByteArray& value) : name(name), had(qEnvironmentVariableIsSet(name)) {
        old = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvironmentVariable() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};
} // namespace

TEST(ExportedImages, PrivateFolderPerUser) {
    QTemporaryDir dir;
    const QString runtime = dir.path() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.toUtf8());
        EXPECT_EQ(ExportedImages::defaultRoot(), runtime + "/Sorvanta Images");
    }
    // A runtime folder others can enter is not used; neither is the shared temporary folder.
    QFile::setPermissions(runtime, QFile::permissions(runtime) | QFile::ReadOther | QFile::ExeOther);
    {
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", runtime.toUtf8());
        EnvironmentVariable cache("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
        EXPECT_EQ(ExportedImages::defaultRoot(), dir.path() + "/cache/Sorvanta/Sorvanta Images");
    }

    // Made private even under a permissive umask, and an existing wider folder is tightened.
    const mode_t previous = ::umask(022);
    const QString root = dir.path() + "/cache/Sorvanta/Sorvanta Images";
    QDir().mkpath(root);
    QFile::setPermissions(root, QFile::permissions(root) | QFile::ReadOther | QFile::ExeOther);
    const std::optional<QString> folder = ExportedImages::makeClipFolder(root, "ABC-123");
    ::umask(previous);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, root + "/ABC-123");
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(*folder), 0700);

    // A uuid cannot name another folder.
    const std::optional<QString> odd = ExportedImages::makeClipFolder(root, "../escape");
    ASSERT_TRUE(odd);
    EXPECT_EQ(QFileInfo(*odd).dir().absolutePath(), QFileInfo(root).absoluteFilePath());
}

TEST(ExportedImages, RemovalNeverFollowsALink) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/images";
    const QString outside = dir.path() + "/outside";
    QDir().mkpath(outside + "/deeper");
    touch(outside + "/keep.png");
    touch(outside + "/deeper/keep.png");

    // A clip folder with a picture, a nested folder and a link to the outside folder inside it.
    const QString folder = *ExportedImages::makeClipFolder(root, "U1");
    touch(folder + "/picture.png");
    QDir().mkpath(folder + "/nested");
    touch(folder + "/nested/more.png");
    ASSERT_TRUE(QFile::link(outside, folder + "/link"));
    ExportedImages::removeClipFolder(root, "U1");
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFile::exists(outside + "/keep.png"));
    EXPECT_TRUE(QFile::exists(outside + "/deeper/keep.png"));

    // A link planted in place of the clip's folder goes; its target stays.
    ASSERT_TRUE(QFile::link(outside, root + "/U2"));
    ExportedImages::removeClipFolder(root, "U2");
    EXPECT_FALSE(QFileInfo(root + "/U2").isSymLink());
    EXPECT_TRUE(QFile::exists(outside + "/keep.png"));

    // A root that is itself a link is not entered.
    const QString linkedRoot = dir.path() + "/linked";
    ASSERT_TRUE(QFile::link(dir.path(), linkedRoot));
    ExportedImages::removeClipFolder(linkedRoot, "outside");
    EXPECT_TRUE(QFile::exists(outside + "/keep.png"));
    EXPECT_FALSE(ExportedImages::makeClipFolder(linkedRoot, "U3")) << "nor made through a link";

    // Missing folders are no error.
    ExportedImages::removeClipFolder(dir.path() + "/nothing", "U4");
    ExportedImages::removeClipFolder(root, "U4");
}
