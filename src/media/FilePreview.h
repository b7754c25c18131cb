#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <optional>

// What the preview shows of a file on disk, read without ever running the file or a thumbnailer:
// an image decoded at the size shown, a PDF's first page drawn by pdftoppm in a child process with
// time and memory limits, the first megabyte of a text, the freedesktop cache's thumbnail, or else
// only the facts for an icon (name, type, size, date). Everything here blocks; run it off the main
// thread. The file system is only touched through probe threads with a deadline, so a hung mount
// costs a thread, never the caller.
namespace FilePreview {

// The beginning of a text shown; the rest is left unread.
constexpr qint64 textBytes = 1'048'576;
// Larger files are only described.
constexpr qint64 maxFileBytes = 2'147'483'648;
constexpr int pdfTimeoutMs = 4000;
constexpr qint64 pdfMemoryBytes = 536'870'912;

struct Look {
    enum class Kind { icon, image, text };
    Kind kind = Kind::icon;
    QImage image;
    QString text;
    bool monospaced = false; // JSON, XML and other structured texts
    QString name;            // the file's name
    QString typeName;        // the type's description ("PDF document")
    QString iconName;        // the type's icon in the desktop's theme
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
};

// The look of the file at `path`, images and pages at most `maxPixel` on their longer side. Absent only
// when the file does not exist.
std::optional<Look> look(const QString& path, int maxPixel, const QDeadlineTimer& deadline);

// The first page of a PDF as pdftoppm draws it, or null: missing program, a broken file, or a run
// that outlived `timeoutMs` (it is killed) or asked for more than `memoryBytes`. `program` is replaced
// by tests.
QImage pdfFirstPage(const QString& path, int maxPixel, int timeoutMs = pdfTimeoutMs,
                    qint64 memoryBytes = pdfMemoryBytes, const QString& program = QStringLiteral("pdftoppm"));

// The same for a PDF held in memory (a copy offered only as PDF), handed to pdftoppm on its standard input.
// Null also for more than MediaFiles::maxImageBytes of PDF.
QImage pdfFirstPageOfData(const QByteArray& pdf, int maxPixel, int timeoutMs = pdfTimeoutMs,
                          qint64 memoryBytes = pdfMemoryBytes, const QString& program = QStringLiteral("pdftoppm"));
// Whether the bytes begin as a PDF document does.
bool isPdfData(const QByteArray& data);

// At most `bytes` of UTF-8 without a character cut in half at the end.
QString utf8Prefix(const QByteArray& data, qint64 bytes);

} // namespace FilePreview
