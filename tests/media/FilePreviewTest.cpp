/*
 * Writes sample files into a temporary folder and checks what FilePreview offers for each: text, a
 * picture, or an icon with the file's details when the content cannot be shown. Most cases go
 * through the local look() helper, which fixes the size and the deadline. PDF pages are drawn by a
 * child process, so those tests swap in small scripts to check its time and memory limits. The
 * last test covers the cutting of UTF-8 text on which long text previews depend.
 */
#include "media/FilePreview.h"
#include "support/GuiTestApplication.h"
#include "support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Kind = FilePreview::Look::Kind;

// The file is closed when the function returns, so its bytes are on disk before the path is used.
// The scripts need this too: Linux refuses to run a file that is still open for writing.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A one-page PDF with a red square, written by hand.
QByteArray onePagePdf() {
    // Position fixes the object number: the first entry is object 1, and references such as "4 0
    // R" rely on that order. The drawing commands are exactly 25 bytes, as /Length states, so
    // changing them means changing that number.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length 25 >>\nstream\n1 0 0 rg 0 0 100 100 re f\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Must be taken before the object is appended, since the table needs the position where it
        // starts; the first one is 9, the length of the header line.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Five entries: the fixed free entry 0 and the four objects. Each entry must be exactly 20
    // bytes long, hence the padding to ten digits and the space before the line break; the first
    // object reads "0000000009 00000 n".
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Asks for at most 560 pixels and gives the preview five seconds, after which the deadline has
// expired.
std::optional<FilePreview::Look> look(const QString& path) {
    return FilePreview::look(path, 560, QDeadlineTimer(5000));
}

} // namespace

TEST(FilePreview, EachKindOfFileShowsWhatCanBeShownOfIt) {
    testApp();
    QTemporaryDir dir;
    // A 4,000,000-byte text whose first megabyte ends inside a two-byte letter.
    QByteArray longText(FilePreview::textBytes - 1, 'a');
    longText += "\xC3\xA9";
    longText += QByteArray(4'000'000 - longText.size(), 'b');
    const QString text = write(dir, QStringLiteral("notes.txt"), longText);
    const QString json = write(dir, QStringLiteral("data.json"), R"({"a": 1})");
    const QString photo = write(dir, QStringLiteral("photo.png"), ImageFixtures::png(3000, 2000));
    const QString broken = write(dir, QStringLiteral("broken.png"), "not a picture at all");
    const QString bomb = write(dir, QStringLiteral("bomb.png"), ImageFixtures::bombPng(60000, 60000));
    // Zero bytes are not text, so this file has to end up with an icon.
    const QString binary = write(dir, QStringLiteral("archive.bin"), QByteArray(1000, '\0'));

    const auto textLook = look(text);
    ASSERT_TRUE(textLook);
    EXPECT_EQ(textLook->kind, Kind::text);
    EXPECT_EQ(textLook->text.size(), FilePreview::textBytes - 1) << "the cut letter is left out whole";
    EXPECT_FALSE(textLook->monospaced);
    // The size told is that of the whole file, not of the part that was read.
    EXPECT_EQ(textLook->size, 4'000'000);

    const auto jsonLook = look(json);
    ASSERT_TRUE(jsonLook);
    EXPECT_EQ(jsonLook->kind, Kind::text);
    EXPECT_TRUE(jsonLook->monospaced);

    // Decoded at the size shown, not at full size.
    const auto photoLook = look(photo);
    ASSERT_TRUE(photoLook);
    EXPECT_EQ(photoLook->kind, Kind::image);
    // 2000 x 560/3000 = 373.3, which gives 373 rows.
    EXPECT_EQ(photoLook->image.size(), QSize(560, 373));

    for (const QString& path : {broken, bomb, binary}) {
        const auto described = look(path);
        ASSERT_TRUE(described) << path.toStdString();
        EXPECT_EQ(described->kind, Kind::icon) << path.toStdString();
        EXPECT_EQ(described->name, QFileInfo(path).fileName());
        EXPECT_TRUE(described->size && described->modified) << "size and date are told";
    }
    EXPECT_FALSE(look(dir.filePath(QStringLiteral("gone.txt")))) << "a missing file has no look";
}

TEST(FilePreview, OnlyRegularFilesAreRead) {
    testApp();
    QTemporaryDir dir;
    // A FIFO with no writer would block a reader for ever.
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    // The .txt name makes the pipe look like a text file, so only a check of the file type can
    // keep it from being opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = look(fifo);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->kind, Kind::icon);
    EXPECT_TRUE(pipe->text.isEmpty());

    const auto folder = look(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, Kind::icon);
    // A folder gets an icon but no size.
    EXPECT_FALSE(folder->size);
}

TEST(FilePreview, APdfsFirstPageComesFromAChildProcessThatIsKeptOnALeash) {
    testApp();
    QTemporaryDir dir;
    const QString pdf = write(dir, QStringLiteral("page.pdf"), onePagePdf());
    const QImage page = FilePreview::pdfFirstPage(pdf, 300);
    ASSERT_FALSE(page.isNull()) << "pdftoppm (poppler-utils) draws the page";
    EXPECT_EQ(std::max(page.width(), page.height()), 300);
    // The page is 200 x 100 and comes out as 300 x 150. PDF counts from the bottom left, so the
    // square fills the left half and a point near the lower left corner is red; a flipped or blank
    // page would be caught in the right half or by the colour.
    EXPECT_EQ(QColor(page.pixel(10, page.height() - 10)), QColor(Qt::red));
    const auto pdfLook = look(pdf);
    ASSERT_TRUE(pdfLook);
    EXPECT_EQ(pdfLook->kind, Kind::image);

    // Stand-ins for the renderer that print a page: at once, only after a long wait, or only after taking
    // 400 MB. The slow one is killed and the greedy one refused its memory: neither gives a page.
    const QByteArray red = write(dir, QStringLiteral("red.png"), ImageFixtures::png(40, 20)).toUtf8();
    const QString prints = write(dir, QStringLiteral("prints.sh"), "#!/bin/sh\nexec cat '" + red + "'\n");
    // One process each, so the kill reaches the whole stand-in.
    auto python = [&](const QByteArray& name, const QByteArray& before) {
        return write(dir, QString::fromUtf8(name),
                     "#!/bin/sh\nexec python3 -c '" + before + "; import sys; sys.stdout.buffer.write(open(\"" + red +
                         "\", \"rb\").read())'\n");
    };
    const QString hangs = python("hangs.sh", "import time; time.sleep(60)");
    const QString greedy = python("greedy.sh", "b = bytearray(400 * 1024 * 1024)");
    // Without the execute permission the scripts could not start, and the two expected failures
    // would pass for the wrong reason.
    for (const QString& script : {prints, hangs, greedy})
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The arguments after the size are the time limit in milliseconds, the memory limit in bytes
    // and the program. This call has to succeed, or the nulls below would prove nothing about the
    // limits.
    EXPECT_FALSE(FilePreview::pdfFirstPage(pdf, 300, 4000, FilePreview::pdfMemoryBytes, prints).isNull());
    // Half a second against a sleep of 60 seconds: the page would come far too late.
    EXPECT_TRUE(FilePreview::pdfFirstPage(pdf, 300, 500, FilePreview::pdfMemoryBytes, hangs).isNull());
    // Asking for 400 MiB under a limit of 128 MiB fails, so the script ends before it prints its
    // picture.
    EXPECT_TRUE(FilePreview::pdfFirstPage(pdf, 300, 4000, 128 * 1024 * 1024, greedy).isNull());
    // A renderer that is not installed gives a null image like any other failure.
    EXPECT_TRUE(FilePreview::pdfFirstPage(pdf, 300, 4000, FilePreview::pdfMemoryBytes,
                                          dir.filePath(QStringLiteral("no-such-program")))
                    .isNull());

    // The same page held in memory, as a copy offered only as PDF is, goes in on standard input under the same leash.
    const QByteArray bytes = onePagePdf();
    const QImage fromBytes = FilePreview::pdfFirstPageOfData(bytes, 300);
    ASSERT_FALSE(fromBytes.isNull());
    EXPECT_EQ(fromBytes.size(), page.size());
    EXPECT_EQ(QColor(fromBytes.pixel(10, fromBytes.height() - 10)), QColor(Qt::red));
    EXPECT_TRUE(FilePreview::pdfFirstPageOfData(bytes, 300, 500, FilePreview::pdfMemoryBytes, hangs).isNull());
    EXPECT_TRUE(FilePreview::pdfFirstPageOfData(bytes, 300, 4000, 128 * 1024 * 1024, greedy).isNull());
    // The header alone looks like a PDF, but there is no page to draw.
    EXPECT_TRUE(FilePreview::pdfFirstPageOfData("%PDF-1.4\nnot a document", 300).isNull());
}

TEST(FilePreview, Utf8PrefixNeverSplitsACharacter) {
    const QByteArray euro = "ab\xE2\x82\xAC"; // "ab€": the euro sign takes three bytes
    EXPECT_EQ(FilePreview::utf8Prefix(euro, 5), QString::fromUtf8(euro));
    // The euro sign fills bytes 3 to 5. A limit of 4 keeps two of its three bytes and a limit of 3
    // keeps one; in both cases the partial sign is dropped and "ab" remains.
    EXPECT_EQ(FilePreview::utf8Prefix(euro, 4), QStringLiteral("ab"));
    EXPECT_EQ(FilePreview::utf8Prefix(euro, 3), QStringLiteral("ab"));
    EXPECT_EQ(FilePreview::utf8Prefix(euro, 2), QStringLiteral("ab"));
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(FilePreview::utf8Prefix(euro, 6), QString::fromUtf8(euro));
    // The cut falls exactly between two characters, so the complete euro sign must stay although
    // more text follows.
    EXPECT_EQ(FilePreview::utf8Prefix(euro + "c", 5), QString::fromUtf8(euro));
}
