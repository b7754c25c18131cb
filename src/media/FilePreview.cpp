/*
 * Builds what a preview shows of a file: name, type, size and date, and where possible a picture
 * or the start of its text. look() takes the type from the name, asks for the file's state, then
 * follows one branch for images, PDFs or text; a branch that yields nothing falls through to a
 * cached thumbnail. Its stat and reads run through FileProbe against the caller's deadline, so a
 * hung mount cannot hold it. PDF pages are drawn by a separate pdftoppm process with limits on
 * time, memory and output.
 */
#include "media/FilePreview.h"

#include "core/FileProbe.h"
#include "media/BlobStore.h"
#include "media/MediaFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QProcess>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FilePreview {
namespace {

struct Stat {
    FileProbe::Kind kind = FileProbe::Kind::missing;
    qint64 size = 0;
    qint64 mtime = 0;
};

Stat statOf(const QString& path) {
    Stat s;
    struct stat st {};
    // stat() follows links, so a link to a folder counts as a folder and a dangling link as
    // missing. Any other failure also leaves the kind at `missing`.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.kind = S_ISREG(st.st_mode) ? FileProbe::Kind::regular
             : S_ISDIR(st.st_mode) ? FileProbe::Kind::directory
                                   : FileProbe::Kind::other;
    s.size = st.st_size;
    s.mtime = st.st_mtime;
    return s;
}

// The first bytes of a regular file; a path swapped for a FIFO meanwhile is refused once open.
std::optional<QByteArray> head(const QString& path, qint64 bytes) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the type is then checked
    // on the descriptor, which a later swap of the path cannot change. O_CLOEXEC keeps the
    // descriptor out of child processes such as the PDF renderer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.read(bytes);
}

bool isText(const QMimeType& mime) {
    static const QStringList structured = {QStringLiteral("application/json"), QStringLiteral("application/xml")};
    // inherits() follows parent types, so source code types derived from text/plain pass here.
    // JSON and XML are tested by name as well, so they do not depend on that parentage.
    if (mime.inherits(QStringLiteral("text/plain")))
        return true;
    for (const QString& name : structured) {
        if (mime.inherits(name))
            return true;
    }
    return false;
}

bool isStructured(const QMimeType& mime) {
    return mime.inherits(QStringLiteral("application/json")) || mime.inherits(QStringLiteral("application/xml")) ||
           mime.inherits(QStringLiteral("text/xml"));
}

// An empty result means no answer in time, which is different from an answer that is itself empty
// or null.
template <typename T> std::optional<T> probe(std::function<T()> work, const QDeadlineTimer& deadline) {
    return FileProbe::run<T>(std::move(work), deadline);
}

} // namespace

QString utf8Prefix(const QByteArray& data, qint64 bytes) {
    qsizetype end = std::min<qsizetype>(data.size(), bytes);
    // Only a real cut needs care, and only then is there a byte at `end` to look at. With "aé" (61
    // C3 A9) and a limit of 2, the byte at 2 is a continuation, the one at 1 is not, so `end`
    // becomes 1 and the result is "a".
    if (end < data.size()) {
        // Back up over the continuation bytes of a character that does not fit whole.
        qsizetype lead = end;
        // A UTF-8 character has at most 4 bytes, so the search is bounded; data that is not UTF-8
        // cannot pull the cut far back.
        while (lead > 0 && lead > end - 4 && (uchar(data.at(lead)) & 0xC0) == 0x80)
            --lead;
        end = lead;
    }
    return QString::fromUtf8(data.constData(), end);
}

namespace {

// pdftoppm run on `source` (a path, or "-" with `input` on its standard input), under a time limit, an
// address-space limit and a bound on its output; the page it draws, or null.
QImage drawFirstPage(const QString& source, const QByteArray* input, int maxPixel, int timeoutMs, qint64 memoryBytes,
                     const QString& program) {
    QProcess process;
    process.setProgram(program);
    // Only page 1 is drawn, with its longer side scaled to maxPixel. No output name is given, so
    // the PNG goes to standard output.
    process.setArguments({QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                          QStringLiteral("-singlefile"), QStringLiteral("-png"), QStringLiteral("-scale-to"),
                          QString::number(maxPixel), source});
    if (!input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const rlim_t memory = rlim_t(memoryBytes);
    // The CPU limit counts whole seconds, so it is rounded up: 1500 ms gives 2. The minimum of 1
    // keeps a zero timeout from becoming a zero limit.
    const rlim_t seconds = rlim_t(std::max(1, (timeoutMs + 999) / 1000));
    // Runs in the child between fork and exec, so the limits bind the renderer and not this
    // process. Only async-signal-safe calls belong here, which is why the values are worked out
    // beforehand.
    process.setChildProcessModifier([memory, seconds] {
        const struct rlimit as {memory, memory};
        ::setrlimit(RLIMIT_AS, &as);
        const struct rlimit cpu {seconds, seconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
    });
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return {};
    if (input) {
        // Sent as the renderer takes it, by the waits below; a renderer that stops reading runs into the deadline.
        process.write(*input);
        // The end of input tells the renderer that the document is complete; without it, it would
        // go on waiting.
        process.closeWriteChannel();
    }
    QByteArray png;
    QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // At least 1 ms, since a negative wait would mean no limit at all. Output is drained on
        // each turn, so the renderer does not stall on a full pipe.
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        png += process.readAllStandardOutput();
        if (png.size() > MediaFiles::maxImageBytes)
            break;
    }
    // Still running here means that the deadline or the output bound was hit. The wait after
    // kill() lets the process be reaped before QProcess is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // Picks up what arrived between the last read and the exit.
    png += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return MediaFiles::downsampledImage(png, maxPixel);
}

} // namespace

QImage pdfFirstPage(const QString& path, int maxPixel, int timeoutMs, qint64 memoryBytes, const QString& program) {
    // The path is absolute, so it cannot be read as an option.
    return drawFirstPage(QFileInfo(path).absoluteFilePath(), nullptr, maxPixel, timeoutMs, memoryBytes, program);
}

QImage pdfFirstPageOfData(const QByteArray& pdf, int maxPixel, int timeoutMs, qint64 memoryBytes,
                          const QString& program) {
    if (pdf.isEmpty() || pdf.size() > MediaFiles::maxImageBytes)
        return {};
    return drawFirstPage(QStringLiteral("-"), &pdf, maxPixel, timeoutMs, memoryBytes, program);
}

bool isPdfData(const QByteArray& data) {
    // The marker must stand at the very first byte.
    return data.startsWith("%PDF-");
}

std::optional<Look> look(const QString& path, int maxPixel, const QDeadlineTimer& deadline) {
    Look out;
    const QFileInfo info(path);
    out.name = info.fileName();
    // By name only: telling the type by content would read a file that may never answer.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    out.typeName = mime.comment();
    out.iconName = mime.iconName();
    // The outcomes differ: no answer returns the name and type alone, while a missing file returns
    // nothing at all.
    const std::optional<Stat> stat = probe<Stat>([path] { return statOf(path); }, deadline);
    if (!stat)
        return out; // no answer in time: a hung mount gets the name alone
    if (stat->kind == FileProbe::Kind::missing)
        return std::nullopt;
    out.size = stat->size;
    out.modified = QDateTime::fromSecsSinceEpoch(stat->mtime);
    if (stat->kind == FileProbe::Kind::directory) {
        const QMimeType folder = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"));
        out.typeName = folder.comment();
        out.iconName = folder.iconName();
        // The size stat() gives for a folder is that of its directory entry, not of its contents,
        // so it is not shown.
        out.size.reset();
    }
    // Special files and files over the bound keep their name, size and date but get no picture,
    // not even a cached one.
    if (stat->kind != FileProbe::Kind::regular || stat->size > maxFileBytes)
        return out;

    if (mime.name().startsWith(QLatin1String("image/"))) {
        const std::optional<QImage> image = probe<QImage>(
            [path, maxPixel] {
                // The one extra byte shows that a file is over the bound, so it is refused instead
                // of being decoded cut short.
                const std::optional<QByteArray> bytes = head(path, MediaFiles::maxImageBytes + 1);
                if (!bytes || bytes->size() > MediaFiles::maxImageBytes)
                    return QImage();
                return MediaFiles::downsampledImage(*bytes, maxPixel);
            },
            deadline);
        if (image && !image->isNull()) {
            out.kind = Look::Kind::image;
            out.image = *image;
            return out;
        }
    } else if (mime.inherits(QStringLiteral("application/pdf"))) {
        // Needs no probe thread: the renderer is a process of its own that is killed at its own
        // time limit, which is separate from `deadline`.
        const QImage page = pdfFirstPage(path, maxPixel);
        if (!page.isNull()) {
            out.kind = Look::Kind::image;
            out.image = page;
            return out;
        }
    } else if (isText(mime)) {
        // The outer optional is empty when time ran out, the inner one when the file could not be
        // opened as a regular file. The 4 spare bytes let utf8Prefix() see that the text goes on
        // past the limit, so it does not leave half a character at the end.
        const std::optional<std::optional<QByteArray>> bytes =
            probe<std::optional<QByteArray>>([path] { return head(path, textBytes + 4); }, deadline);
        if (bytes && *bytes) {
            out.kind = Look::Kind::text;
            out.text = utf8Prefix(**bytes, textBytes);
            out.monospaced = isStructured(mime);
            return out;
        }
    }
    // Reached by other types, such as video, and by an image, PDF or text whose branch gave
    // nothing. Without a cached picture the result still carries the name, type, size and date.
    const std::optional<QImage> cached =
        probe<QImage>([path] { return BlobStore::cachedFileThumbnail(path); }, deadline);
    if (cached && !cached->isNull()) {
        out.kind = Look::Kind::image;
        out.image = *cached;
    }
    return out;
}

} // namespace FilePreview
