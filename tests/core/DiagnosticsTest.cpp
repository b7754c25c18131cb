/*
 * Drives Diagnostics against real files in temporary folders and reads the results back from disk,
 * so bytes and permission bits are checked rather than what the class says of itself. The cases
 * run from the first entry, through rotation into one backup file and links standing in the log's
 * place, to recent lines and the full report. Sizes are exact: messageOfLength yields messages
 * whose finished entry has a chosen byte count, so a limit of 100 can be met to the byte. The
 * tests that write use folders of their own and pass no state on.
 */
#include "core/Diagnostics.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {
// A file that cannot be opened reads as empty, so expectations on size or content fail on it, but
// one that text is absent would pass.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
// results compare directly with 0600 or 0700. A failed stat gives -1, which equals no mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The entry "[stamp] " + message + "\n" is 27 bytes longer than the message.
constexpr int entryOverhead = 27;

// For 50 this makes 23 characters, and 23 + 27 = 50 bytes on disk. That holds only for an ASCII
// fill, which takes one byte per character, and for entryBytes of at least 27.
QString messageOfLength(int entryBytes, char fill) {
    return QString(entryBytes - entryOverhead, QLatin1Char(fill));
}
} // namespace

TEST(Diagnostics, FirstEntryCreatesAPrivateLog) {
    QTemporaryDir dir;
    // Neither level exists yet, so both must have been made by the time the first entry is on
    // disk.
    const QString folder = dir.filePath(QStringLiteral("data/logs"));
    Diagnostics log(folder, Diagnostics::defaultMaxBytes);
    log.write(QStringLiteral("Started"));
    const QString line = QString::fromUtf8(readFile(log.logPath()));
    // The anchors make this one entry the whole content, so a header or a second entry would fail.
    const QRegularExpression form(QStringLiteral(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] Started\n$)"));
    const auto match = form.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    // The stamp is local time.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // A stamp written in UTC would be off by the zone's offset, which this margin catches in zones
    // an hour or more from UTC.
    EXPECT_LT(qAbs(stamp.secsTo(QDateTime::currentDateTime())), 3600);
    EXPECT_EQ(modeOf(log.logPath()), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(QFileInfo(log.logPath()).fileName(), QStringLiteral("sorvanta.log"));
}

TEST(Diagnostics, RotatesWhenTheNextEntryWouldPassTheLimit) {
    QTemporaryDir dir;
    Diagnostics log(dir.path(), 100);
    // Checks the helper's own arithmetic first, since every size below rests on it.
    ASSERT_EQ(messageOfLength(50, 'a').size() + entryOverhead, 50);
    log.write(messageOfLength(50, 'a'));
    log.write(messageOfLength(50, 'b')); // exactly 100: no rotation
    EXPECT_EQ(readFile(log.logPath()).size(), 100);
    EXPECT_FALSE(QFile::exists(log.backupPath()));

    // 100 + 60 = 160 passes the limit, so the full file becomes the backup and the new log starts
    // with this entry alone.
    log.write(messageOfLength(60, 'c'));
    EXPECT_EQ(readFile(log.backupPath()).size(), 100);
    EXPECT_EQ(readFile(log.logPath()).size(), 60);
    EXPECT_TRUE(readFile(log.logPath()).contains("ccc"));

    log.write(messageOfLength(50, 'd')); // 110 > 100: the older file is replaced
    // Only one backup is kept: the 60-byte file of c takes the place of the one holding a and b.
    EXPECT_TRUE(readFile(log.backupPath()).contains("ccc"));
    EXPECT_FALSE(readFile(log.backupPath()).contains("aaa"));
    EXPECT_EQ(modeOf(log.backupPath()), 0600);

    // An entry longer than the limit is written whole.
    log.write(messageOfLength(300, 'e'));
    // The log held 50 bytes, so it was rotated first and the long entry stands alone in the new
    // file. The limit decides when to rotate, not how long an entry may be.
    EXPECT_EQ(readFile(log.logPath()).size(), 300);
}

// The log never follows a link, whether planted as the log file or as its folder, and a log with an older,
// wider mode becomes private, as does the file it rotates into.
TEST(Diagnostics, NeverFollowsALinkAndKeepsBothFilesPrivate) {
    QTemporaryDir dir;
    // Stands for a place outside the log's folder that no write may reach.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    {
        // The inner block closes the file, so its content is on disk before the link to it is
        // made.
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    const QString linkedLog = dir.filePath(QStringLiteral("a"));
    ASSERT_TRUE(QDir().mkpath(linkedLog));
    // QFile::link takes the target first, so the log's own name is now a link to the victim.
    ASSERT_TRUE(QFile::link(victim, linkedLog + QStringLiteral("/sorvanta.log")));
    Diagnostics(linkedLog, 100).write(QStringLiteral("one"));
    EXPECT_EQ(readFile(victim), "untouched");

    const QString linkedFolder = dir.filePath(QStringLiteral("b"));
    ASSERT_TRUE(QFile::link(outside.path(), linkedFolder));
    Diagnostics(linkedFolder, 100).write(QStringLiteral("two"));
    // Had the folder link been followed, the log file would have appeared here.
    EXPECT_FALSE(QFile::exists(outside.filePath(QStringLiteral("sorvanta.log"))));

    const QString older = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QDir().mkpath(older));
    {
        QFile file(older + QStringLiteral("/sorvanta.log"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 90 bytes fit the limit of 100, but 90 + 50 = 140 do not, so the first write below
        // rotates this file.
        file.write(QByteArray(90, 'o'));
    }
    ::chmod(QFile::encodeName(older + QStringLiteral("/sorvanta.log")).constData(), 0644);
    Diagnostics log(older, 100);
    log.write(messageOfLength(50, 'n'));
    EXPECT_EQ(readFile(log.backupPath()), QByteArray(90, 'o'));
    // The rotated file was 0644 a moment ago. Renaming alone keeps a file's mode, so it has to be
    // tightened as well.
    EXPECT_EQ(modeOf(log.backupPath()), 0600);
    EXPECT_EQ(modeOf(log.logPath()), 0600);
}

TEST(Diagnostics, RecentLinesSpanBothFiles) {
    QTemporaryDir dir;
    // A limit of 1,048,576 bytes keeps the writes below from rotating, which would replace the
    // backup written by hand here.
    Diagnostics log(dir.path(), 1 << 20);
    QFile backup(log.backupPath());
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write("old one\n\nold two\n");
    backup.close();
    log.write(QStringLiteral("new one"));
    log.write(QStringLiteral("new two\nsecond line"));
    // The count is of lines, not entries: the second message has a line break and fills two of the
    // three, so nothing from the backup is returned.
    const QStringList lines = log.recentLines(3);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("new one")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("new two")));
    // Only the first line of an entry carries the stamp, so this one is compared whole.
    EXPECT_EQ(lines[2], QStringLiteral("second line"));
    // With room for all, the backup's lines come before the log's, oldest first.
    EXPECT_EQ(log.recentLines(100).first(), QStringLiteral("old one"));
    EXPECT_TRUE(log.recentLines(-1).isEmpty());

    // A file that is not UTF-8 is skipped, not half-read.
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. Opening for writing has already
    // dropped the old lines.
    backup.write("bad \xff\xfe\n");
    backup.close();
    // Just the three lines of the current log are left; even the readable word before the bad
    // bytes is gone.
    EXPECT_EQ(log.recentLines(100).size(), 3);
}

TEST(Diagnostics, Report) {
    QTemporaryDir dir;
    Diagnostics log(dir.path(), Diagnostics::defaultMaxBytes);
    // No fields and no entries: the headings must still be there, with a placeholder for the log.
    const QString empty = log.report({});
    const QRegularExpression emptyForm(QStringLiteral(
        R"(^Sorvanta diagnostics\nGenerated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n\n\nRecent log:\n\(empty\)\n$)"));
    EXPECT_TRUE(emptyForm.match(empty).hasMatch()) << empty.toStdString();

    for (int i = 0; i < 500; ++i)
        log.write(QStringLiteral("entry %1").arg(i));
    // Split up, the report has the title at 0, the time at 1, a blank at 2, the two fields at 3
    // and 4, a blank at 5 and the log's heading at 6.
    const QStringList lines = log.report({{QStringLiteral("Version"), QStringLiteral("1.0")},
                                          {QStringLiteral("OS"), QStringLiteral("Linux")}})
                                  .split(QLatin1Char('\n'));
    EXPECT_EQ(lines[3], QStringLiteral("Version: 1.0"));
    EXPECT_EQ(lines[4], QStringLiteral("OS: Linux"));
    EXPECT_EQ(lines[6], QStringLiteral("Recent log:"));
    // The report shows the last 300 of the 500 entries: 200 to 499, at indexes 7 to 306.
    EXPECT_TRUE(lines[7].endsWith(QStringLiteral("] entry 200")));
    EXPECT_TRUE(lines[306].endsWith(QStringLiteral("] entry 499")));
    EXPECT_EQ(lines.size(), 308); // the final "\n" leaves one empty piece
}

TEST(Diagnostics, DefaultFileNameUsesLocalTime) {
    // Built in the system's zone, so the digits expected below hold wherever the test runs.
    const QDateTime local(QDate(2024, 3, 5), QTime(7, 9, 30), QTimeZone::systemTimeZone());
    // Date takes seconds, hence the division of the milliseconds.
    const Date date{double(local.toMSecsSinceEpoch()) / 1000.0};
    EXPECT_EQ(Diagnostics::defaultFileName(date), QStringLiteral("sorvanta-diagnostics-20240305-0709.txt"));
}
