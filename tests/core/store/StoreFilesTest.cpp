// Blob names and file moves that must never escape the store folder or replace a file.
#include "StoreTestSupport.h"

#include "core/store/SafeName.h"
#include "core/store/StoreFiles.h"

#include <QFile>

namespace {

// A file that cannot be opened fails the test through ASSERT_TRUE, which leaves this helper but
// not the calling test.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as "<missing>", so it differs from an empty file and shows up
// clearly in a failed comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(SafeName, AcceptsOnlyOnePathComponent) {
    struct Case {
        QString name;
        bool safe;
    };
    // The length limit counts bytes, not characters: U+00E9 takes two bytes in UTF-8, so 120 of
    // them make 240 and pass, while 121 make 242 and fail. Three dots pass because the file system
    // gives a special meaning to "." and ".." alone.
    const std::vector<Case> cases = {
        {"A1B2-link.png", true},
        {QString(240, 'a'), true},
        {QString(241, 'a'), false},
        {QString(120, QChar(0x00e9)), true}, // 240 bytes of UTF-8
        {QString(121, QChar(0x00e9)), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a/b", false},
        {"../x.png", false},
        {"a\\b", false},
        {QString("a") + QChar(0) + "b", false},
        {".probe-x", true},
    };
    for (const Case& c : cases) {
        // Cut to 20 characters so that the names of 240 and more do not flood the trace.
        SCOPED_TRACE(c.name.left(20).toStdString());
        EXPECT_EQ(SafeName::isSafe(c.name), c.safe);
    }
}

using StoreFilesTest = StoreTest;

TEST_F(StoreFilesTest, RowNamesAreJoinedOnlyWhenSafe) {
    Database& db = store();
    EXPECT_EQ(db.blobFilePath("x.png"), root() + "/blobs/x.png");
    EXPECT_EQ(db.thumbFilePath("x.png"), root() + "/thumbs/x.png");
    // Joined to the blob folder, this name would lead one level up to the database file itself.
    EXPECT_EQ(db.blobFilePath("../sorvanta.sqlite"), std::nullopt);
    EXPECT_EQ(db.thumbFilePath(".."), std::nullopt);
    EXPECT_EQ(db.blobFilePath(""), std::nullopt);
}

TEST_F(StoreFilesTest, MovesNeverReplaceAFile) {
    const QString from = folder.path() + "/staged";
    const QString to = folder.path() + "/kept";
    writeAll(from, "new");
    writeAll(to, "precious");

    QString error;
    EXPECT_FALSE(StoreFiles::moveWithoutReplacing(from, to, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(to), "precious");
    EXPECT_EQ(readAll(from), "new") << "a refused move keeps the source";

    const QString free = folder.path() + "/free";
    EXPECT_TRUE(StoreFiles::moveWithoutReplacing(from, free));
    EXPECT_EQ(readAll(free), "new");
    EXPECT_FALSE(QFile::exists(from));
    // A source that does not exist gives false as well, here without an error string to fill.
    EXPECT_FALSE(StoreFiles::moveWithoutReplacing(folder.path() + "/missing", folder.path() + "/other"));
}
