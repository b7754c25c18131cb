// The data folder's size counts the bytes of regular files only, never follows a link, and refuses to
// give a number when part of the folder cannot be read.
#include "model/settings/DataFolder.h"
#include "support/WithoutRoot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void writeBytes(const QString& path, qint64 count) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(count, 'x'));
}

TEST(DataFolderSize, CountsRegularFilesAndNothingALinkPointsAt) {
    QTemporaryDir outside;
    writeBytes(outside.filePath(QStringLiteral("large.bin")), 1'000'000);
    QDir(outside.path()).mkdir(QStringLiteral("elsewhere"));
    writeBytes(outside.filePath(QStringLiteral("elsewhere/more.bin")), 500'000);

    QTemporaryDir data;
    QDir root(data.path());
    writeBytes(root.filePath(QStringLiteral("history.sqlite")), 10);
    root.mkpath(QStringLiteral("blobs/nested"));
    writeBytes(root.filePath(QStringLiteral("blobs/nested/a.png")), 100);
    writeBytes(root.filePath(QStringLiteral(".hidden")), 7);
    root.mkdir(QStringLiteral("empty"));
    // Links to a large file and to a full folder: a size that followed them would be over a megabyte.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("large.bin")), root.filePath(QStringLiteral("link.bin"))));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("elsewhere")), root.filePath(QStringLiteral("blobs/dir"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone")), root.filePath(QStringLiteral("dangling"))));

    EXPECT_EQ(DataFolderSize::bytesUsed(data.path()), 117);
}

TEST(DataFolderSize, AnUnreadablePartGivesNoSizeButTheReason) {
    if (rerunWithoutRoot())
        return;
    QTemporaryDir data;
    const QString missing = data.filePath(QStringLiteral("not-there"));
    try {
        DataFolderSize::bytesUsed(missing);
        ADD_FAILURE() << "a missing folder measured";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(missing));
    }

    QDir root(data.path());
    root.mkdir(QStringLiteral("locked"));
    writeBytes(root.filePath(QStringLiteral("locked/inside.bin")), 10);
    QFile::setPermissions(root.filePath(QStringLiteral("locked")), QFileDevice::Permissions());
    EXPECT_THROW(DataFolderSize::bytesUsed(data.path()), std::exception);
    QFile::setPermissions(root.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
}

} // namespace
