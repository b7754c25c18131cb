#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"
#include "core/InputLimits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

class Database;

// One pinboard with its clips in a single JSON file ("<name>.sorvantaboard"), to hand a pinboard to another
// person or computer. Packages come from other people: every size, count, text and image is bounded (InputLimits)
// before it is used, attachments are decoded strictly, and blob names are always made here, never taken from the
// file. What breaks a bound is refused, never cut, as capture does with a copy: a package over a size or count or
// with a pinboard name over InputLimits::maxNameCharacters is refused whole; a clip whose text is over
// InputLimits::maxTextBytes, or whose title, application name or meta is over maxNameCharacters, is left out.
// Everything blocks: run it off the main thread.
namespace PinboardPackage {

inline const QString fileExtension = QStringLiteral("sorvantaboard");
inline const QString mimeType = QStringLiteral("application/x-sorvanta-pinboard");
constexpr int currentVersion = 1;
// How deeply a package's JSON may nest (a package needs three levels).
constexpr int maxNesting = 16;
// JSON values of all kinds one package may hold: room for the most clips with every key they know.
constexpr qint64 maxValues = qint64(InputLimits::maxPackageClips) * 12;

class Error : public std::runtime_error {
public:
    enum class Kind {
        tooLarge,   // over a size or count, or a pinboard name over its length
        newer,      // a version this program does not know
        malformed,  // not JSON, a required key missing or of the wrong type, an unknown kind
        unreadable, // the file cannot be opened or read, or is not a regular file
    };
    Error(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), which(kind) {}
    Kind kind() const { return which; }

private:
    Kind which;
};

struct Item {
    ClipKind kind = ClipKind::text;
    QString text;
    std::optional<QString> title;
    std::optional<QString> meta;
    std::optional<QString> sourceAppName;
    Date createdAt;
    std::optional<int> pinOrder;
    std::optional<QString> attachmentExtension;
    std::optional<QString> attachmentBase64;
};

struct Package {
    int version = currentVersion;
    QString name;
    int colorIndex = 0;
    Date exportedAt;
    QList<Item> items;
    int itemsLeftOut = 0; // clips over a text or name bound
};

// The pinboard's clips, concealed ones left out, from the pinboard's end to its start, with rich text, image
// and link blobs up to InputLimits::maxPackageAttachmentBytes; pretty-printed with sorted keys.
QByteArray exportPackage(const Pinboard& pinboard, Database& database, Date now = Date::now());

// Checks and decodes the bytes without touching the store. Throws Error.
Package decode(const QByteArray& bytes);

// Stores the package as a new pinboard after the last one; its clips never merge with stored ones. Throws
// Error, or the store's error (blobs written by this import are removed again).
Pinboard importPackage(const QByteArray& bytes, Database& database);

// The whole regular file at `path`, its size checked before anything is read. Throws Error.
QByteArray readFile(const QString& path);

// The name a save dialog proposes: the pinboard's name with "/" made "-", and the extension.
QString defaultFileName(const QString& pinboardName);

} // namespace PinboardPackage
