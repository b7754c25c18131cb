/*
 * Writes one pinboard with its clips and attachments as a single JSON text, and builds a new
 * pinboard from such a text. On the way in, readFile takes the bytes from disk under a size bound,
 * decode checks them and yields a Package without touching the store, and importPackage stores the
 * attachments as files before one database call adds the board. Structural errors refuse the whole
 * package, while an item with an overlong text or name is only left out and counted. Since files
 * are written before the rows that name them, a failure during import removes the recorded files
 * again.
 */
#include "services/interchange/PinboardPackage.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"
#include "core/text/JsonNesting.h"
#include "media/BlobStore.h"
#include "media/MediaFiles.h"
#include "services/interchange/InterchangeJson.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace PinboardPackage {

using InterchangeJson::qt;
using InterchangeJson::utf8;
using Json = nlohmann::json;

namespace {

// Returned rather than thrown, so the throw stands at the place where the check fails and the
// reader sees that the path ends there.
Error malformed(const QString& why) {
    return Error(Error::Kind::malformed, QStringLiteral("Not a pinboard package: ") + why);
}

// Base64 of at most maxPackageAttachmentBytes is at most this long; a longer text is not even decoded.
constexpr qint64 maxAttachmentBase64 = (InputLimits::maxPackageAttachmentBytes + 2) / 3 * 4;

// Nothing here is an error: a blob with no path, one that does not open and one over the bound all
// give no value, and exportPackage then writes the clip without its attachment.
std::optional<QByteArray> readBlob(Database& database, const QString& name) {
    const std::optional<QString> path = database.blobFilePath(name);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > InputLimits::maxPackageAttachmentBytes)
        return std::nullopt;
    // One byte more than the bound is asked for, so a file that grew after the size check shows up
    // as too long instead of being cut off silently.
    QByteArray bytes = file.read(InputLimits::maxPackageAttachmentBytes + 1);
    if (bytes.size() > InputLimits::maxPackageAttachmentBytes)
        return std::nullopt;
    return bytes;
}

// Null means that the key is absent; a JSON null comes back as a pointer to a null value, and the
// callers decide what that means. The pointer leads into the parsed tree and is valid only while
// that tree lives.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Unlike optionalString, this refuses null as well as an absent key. An empty text passes.
QString requiredString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        throw malformed(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    return qt(value->get<std::string>());
}

// Absent and null are both "no value"; any other type is an error.
std::optional<QString> optionalString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw malformed(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    return qt(value->get<std::string>());
}

// Takes the result of member, so absent and null both give no value. A number written as 1.0 is
// refused, because the parser holds it as a floating-point value.
std::optional<qint64> integer(const Json* value, const char* key) {
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number_integer())
        throw malformed(QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key)));
    return value->get<qint64>();
}

int requiredInt(const Json& object, const char* key) {
    const std::optional<qint64> value = integer(member(object, key), key);
    // Compared as 64-bit before the cast, so 3000000000 is refused here instead of turning into
    // some other int.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw malformed(QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key)));
    return int(*value);
}

Date requiredDate(const Json& object, const char* key) {
    const std::optional<Date> date = InterchangeJson::parseIsoDate(requiredString(object, key));
    if (!date)
        throw malformed(QStringLiteral("\"%1\" must be an ISO 8601 date").arg(QLatin1String(key)));
    return *date;
}

// The UTF-8 bytes of a text of the file, or nothing when absent or null; any other type is an error.
const std::string* optionalUtf8(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_string())
        throw malformed(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    // Hands out the parsed string itself without a copy, so callers can check its byte length
    // before they pay for a QString. It must not outlive the parsed tree.
    return &value->get_ref<const std::string&>();
}

// A title or name, or nothing when absent. One over maxNameCharacters sets `overLimit`; one far over it is never
// decoded.
std::optional<QString> boundedName(const Json& object, const char* key, bool& overLimit) {
    const std::string* bytes = optionalUtf8(object, key);
    if (!bytes)
        return std::nullopt;
    std::optional<QString> name;
    if (bytes->size() <= size_t(InputLimits::maxTextBytes))
        name = qt(*bytes);
    // Two stages: a text over the byte bound has no name at this point and counts as too long, and
    // a decoded one is measured in characters. The flag is only ever set, never cleared, so
    // decodeItem can pass the same one through several calls.
    if (!name || InputLimits::exceedsCharacters(*name, InputLimits::maxNameCharacters)) {
        overLimit = true;
        return std::nullopt;
    }
    return name;
}

// The item, or nothing when one of its texts is over its bound (the structure is still checked).
std::optional<Item> decodeItem(const Json& object) {
    if (!object.is_object())
        throw malformed(QStringLiteral("an item must be an object"));
    Item item;
    const std::optional<ClipKind> kind = ClipKinds::fromRawValue(requiredString(object, "kind"));
    if (!kind)
        throw malformed(QStringLiteral("unknown kind"));
    item.kind = *kind;
    const std::string* text = optionalUtf8(object, "text");
    if (!text)
        throw malformed(QStringLiteral("\"text\" must be a text"));
    // The file holds UTF-8: its length is the text's length in the bound's unit.
    bool overLimit = text->size() > size_t(InputLimits::maxTextBytes);
    // An overlong text is not converted, since the item is dropped at the end anyway. Reading goes
    // on so that the remaining fields are still checked.
    if (!overLimit)
        item.text = qt(*text);
    item.title = boundedName(object, "title", overLimit);
    item.meta = boundedName(object, "meta", overLimit);
    item.sourceAppName = boundedName(object, "sourceAppName", overLimit);
    item.createdAt = requiredDate(object, "createdAt");
    // An order outside the int range is moved to the nearest end rather than refused: 3000000000
    // becomes 2147483647. Absent or null leaves it unset.
    if (const std::optional<qint64> order = integer(member(object, "pinOrder"), "pinOrder"))
        item.pinOrder = int(std::clamp<qint64>(*order, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    item.attachmentExtension = optionalString(object, "attachmentExtension");
    // An attachment over its bound is dropped undecoded, as attachmentBytes would drop it.
    if (const std::string* base64 = optionalUtf8(object, "attachmentBase64");
        base64 && base64->size() <= size_t(maxAttachmentBase64))
        item.attachmentBase64 = qt(*base64);
    // Decided only after the last field was read, so a bad date or a wrong type in an overlong
    // item still refuses the package.
    if (overLimit)
        return std::nullopt;
    return item;
}

// The attachment's bytes when it decodes as strict standard Base64 within the bound; nothing otherwise.
std::optional<QByteArray> attachmentBytes(const Item& item) {
    // The length check comes before decoding, so an oversized text costs no second buffer. It
    // repeats decodeItem's check for items that were built in another way.
    if (!item.attachmentBase64 || item.attachmentBase64->size() > maxAttachmentBase64)
        return std::nullopt;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        item.attachmentBase64->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into "?", which the strict decoder refuses.
    if (!decoded || decoded.decoded.size() > InputLimits::maxPackageAttachmentBytes)
        return std::nullopt;
    // The check on the decoded size is needed besides the one on the text, because Base64 works in
    // groups of three bytes. With a bound of 4 bytes, 8 characters would be allowed, and those can
    // hold 6 bytes.
    return decoded.decoded;
}

} // namespace

// A slash would be read as a folder separator, so "Work/Home" becomes "Work-Home" before the
// extension is added.
QString defaultFileName(const QString& pinboardName) {
    QString name = pinboardName;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name + QLatin1Char('.') + fileExtension;
}

QByteArray exportPackage(const Pinboard& pinboard, Database& database, Date now) {
    // Concealed clips are filtered out by the query itself, so they never reach the package. The
    // largest int as the limit asks for the whole board.
    ClipAccessFilter filter;
    filter.excludesConcealed = true;
    const QList<ClipItem> clips =
        database.fetchClips(pinboard.id, SearchQuery{}, std::numeric_limits<int>::max(), filter);

    Json items = Json::array();
    // Walks the fetched list backwards: the clip fetched last is the first item of the file.
    // importPackage keeps the file's order when it hands the clips to the database.
    for (auto it = clips.crbegin(); it != clips.crend(); ++it) {
        const ClipItem& clip = *it;
        Json item = {{"kind", utf8(ClipKinds::rawValue(clip.kind))},
                     {"text", utf8(clip.text)},
                     {"createdAt", utf8(InterchangeJson::isoDate(clip.createdAt))}};
        if (clip.title)
            item["title"] = utf8(*clip.title);
        if (clip.meta)
            item["meta"] = utf8(*clip.meta);
        if (clip.sourceAppName)
            item["sourceAppName"] = utf8(*clip.sourceAppName);
        if (clip.pinOrder)
            item["pinOrder"] = *clip.pinOrder;
        // Only these three kinds have an attachment that importPackage can store; for text and
        // file clips even an existing blobPath is ignored.
        const bool carriesBlob =
            clip.kind == ClipKind::richText || clip.kind == ClipKind::image || clip.kind == ClipKind::link;
        if (carriesBlob && clip.blobPath && !clip.blobPath->isEmpty()) {
            // Without the bytes both attachment keys are missing. On import a link or rich text
            // then still arrives with its text, but an image is skipped.
            if (const std::optional<QByteArray> bytes = readBlob(database, *clip.blobPath)) {
                // The suffix is lowered, so "a.PNG" gives "png". importPackage chooses how to
                // store the bytes by the item's kind, not by this value.
                item["attachmentExtension"] = utf8(QFileInfo(*clip.blobPath).suffix().toLower());
                item["attachmentBase64"] = bytes->toBase64().toStdString();
            }
        }
        items.push_back(std::move(item));
    }
    Json root = {{"version", currentVersion},
                 {"name", utf8(pinboard.name)},
                 {"colorIndex", pinboard.colorIndex},
                 {"exportedAt", utf8(InterchangeJson::isoDate(now))},
                 {"items", std::move(items)}};
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw and lose the whole export.
    return QByteArray::fromStdString(root.dump(2, ' ', false, Json::error_handler_t::replace));
}

Package decode(const QByteArray& bytes) {
    // The checks run from cheap to costly: the byte count, then the nesting depth on the raw
    // bytes, and only then the parser, which builds a tree.
    if (bytes.size() > InputLimits::maxPackageBytes)
        throw Error(Error::Kind::tooLarge, QStringLiteral("The package is larger than 64 MB"));
    if (!JsonNesting::isWithin(bytes, maxNesting))
        throw malformed(QStringLiteral("nested too deeply"));
    // Every value counts against a bound while parsing, so a package of millions of tiny values is refused before
    // it has grown into millions of parsed values.
    qint64 values = 0;
    const Json::parser_callback_t count = [&values](int, Json::parse_event_t event, Json&) {
        // Containers count as well as plain values, but keys do not: [1,2] counts as 3 and {"a":1}
        // as 2.
        if (event == Json::parse_event_t::value || event == Json::parse_event_t::object_start ||
            event == Json::parse_event_t::array_start) {
            if (++values > maxValues)
                throw Error(Error::Kind::tooLarge, QStringLiteral("The package holds too many items"));
        }
        // True keeps the value in the tree; the callback only counts and filters nothing.
        return true;
    };
    // With exceptions switched off, a syntax error gives a discarded value, which the next check
    // turns into malformed. The error thrown by the callback still passes through, so tooLarge is
    // not mistaken for broken JSON.
    const Json root = Json::parse(bytes.constBegin(), bytes.constEnd(), count, false);
    if (root.is_discarded())
        throw malformed(QStringLiteral("not JSON"));
    if (!root.is_object())
        throw malformed(QStringLiteral("not an object"));
    Package package;
    // The version is looked at first, so a newer package is told apart from a broken one.
    const std::optional<qint64> version = integer(member(root, "version"), "version");
    if (!version)
        throw malformed(QStringLiteral("\"version\" is missing"));
    if (*version > currentVersion)
        throw Error(Error::Kind::newer, QStringLiteral("The package was made by a newer version"));
    package.version = int(std::max<qint64>(*version, std::numeric_limits<int>::min()));
    const std::string* name = optionalUtf8(root, "name");
    if (!name)
        throw malformed(QStringLiteral("\"name\" must be a text"));
    const auto nameTooLong = [] {
        return Error(Error::Kind::tooLarge, QStringLiteral("The pinboard's name is longer than 1,000 characters"));
    };
    // The byte length is tested before decoding, so a huge name is refused without being
    // converted.
    if (name->size() > size_t(InputLimits::maxTextBytes))
        throw nameTooLong();
    package.name = qt(*name);
    // The limit applies to the trimmed name, so surrounding spaces do not use it up; package.name
    // itself keeps them.
    if (InputLimits::exceedsCharacters(UnicodeText::trimmed(package.name), InputLimits::maxNameCharacters))
        throw nameTooLong();
    package.colorIndex = requiredInt(root, "colorIndex");
    package.exportedAt = requiredDate(root, "exportedAt");
    const Json* items = member(root, "items");
    if (!items || !items->is_array())
        throw malformed(QStringLiteral("\"items\" must be a list"));
    // Tested before the first item is decoded, so a list that is too long costs no conversions.
    if (items->size() > size_t(InputLimits::maxPackageClips))
        throw Error(Error::Kind::tooLarge, QStringLiteral("The package holds too many items"));
    // decodeItem has two ways to fail: no value leaves out this one item and is counted, while an
    // exception ends the whole decode.
    for (const Json& entry : *items) {
        if (std::optional<Item> item = decodeItem(entry))
            package.items.append(std::move(*item));
        else
            ++package.itemsLeftOut;
    }
    return package;
}

// Decoding finishes before the first file is written, so a package refused there leaves nothing
// behind. The pinboard is returned as importPinboard made it.
Pinboard importPackage(const QByteArray& bytes, Database& database) {
    const Package package = decode(bytes);
    if (package.itemsLeftOut > 0)
        Diagnostics::log(QStringLiteral("Pinboard package: %1 clips left out, a text or name over its limit")
                             .arg(package.itemsLeftOut));
    QString name = package.name.trimmed();
    // A name of nothing but whitespace is accepted and replaced with a translated default.
    if (name.isEmpty())
        name = L10n::t(QStringLiteral("Imported Pinboard"));

    QList<ClipItem> clips;
    QStringList written;
    // Captures by reference, so it sees the blobs added to the list after this point. Each name is
    // cleaned from both the blob and the thumbnail folder.
    const auto cleanUp = [&] {
        for (const QString& blob : std::as_const(written))
            BlobStore::clean(blob, database.blobsPath(), database.thumbsPath());
    };
    try {
        for (const Item& item : package.items) {
            ClipItem clip;
            // The package carries no UUIDs, so each clip gets a new one, which also goes to the
            // BlobStore calls below. Importing the same package twice therefore gives separate
            // clips.
            clip.uuid = Database::newUUIDString();
            // The default, which stays for texts, files and links, and for rich text whose
            // attachment could not be stored.
            clip.fingerprint = Fingerprint::text(item.text);
            clip.meta = item.meta;
            if (const std::optional<QByteArray> data = attachmentBytes(item)) {
                switch (item.kind) {
                case ClipKind::richText:
                    if (auto stored = BlobStore::storeRichText(*data, clip.uuid, database.blobsPath())) {
                        clip.blobPath = stored->blobPath;
                        // With an empty item text the fingerprint comes from the plain text of the
                        // stored rich text; otherwise clips without text would all share the
                        // fingerprint of an empty string.
                        clip.fingerprint = Fingerprint::text(item.text.isEmpty() ? stored->plainText : item.text);
                    }
                    break;
                case ClipKind::image:
                    // The declared size is checked against the pixel cap before anything is decoded.
                    if (auto stored = BlobStore::storeImage(*data, clip.uuid, std::nullopt, database.blobsPath(),
                                                            database.thumbsPath())) {
                        clip.blobPath = stored->blobPath;
                        // An image is identified by its stored content, not by its text.
                        clip.fingerprint = stored->fingerprint;
                        // The package's own meta wins; the value from storing only fills a gap.
                        if (!clip.meta)
                            clip.meta = stored->meta;
                    }
                    break;
                case ClipKind::link: {
                    const QImage preview = MediaFiles::downsampledImage(*data, BlobStore::linkPreviewSide);
                    // A preview that cannot be read or stored costs only the picture: the link is
                    // imported without a blobPath.
                    if (!preview.isNull()) {
                        if (auto blob = BlobStore::storeLinkPreviewImage(preview, clip.uuid, database.blobsPath(),
                                                                         database.thumbsPath()))
                            clip.blobPath = *blob;
                    }
                    break;
                }
                // An attachment on these kinds is ignored and the clip is imported from its text
                // alone.
                case ClipKind::text:
                case ClipKind::file:
                    break;
                }
                // Recorded right after storing, so an exception in a later item or in the database
                // call finds this blob in the list.
                if (clip.blobPath)
                    written.append(*clip.blobPath);
            }
            // An image without its file has nothing to show, so it is skipped. This covers a
            // missing attachment, one that does not decode and one that storeImage refused.
            if (item.kind == ClipKind::image && !clip.blobPath)
                continue;
            clip.kind = item.kind;
            clip.text = item.text;
            clip.sourceAppName = item.sourceAppName;
            clip.createdAt = item.createdAt;
            clip.title = item.title;
            clips.append(clip);
        }
        // Called last and inside the try, so that a database failure also removes the files
        // written for this import.
        return database.importPinboard(name, package.colorIndex, clips);
    } catch (...) {
        cleanUp();
        // Rethrows the original exception, so the caller still sees its type and message.
        throw;
    }
}

QByteArray readFile(const QString& path) {
    const auto unreadable = [&](int error) {
        return Error(Error::Kind::unreadable,
                     QStringLiteral("Could not read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    // O_NONBLOCK: a FIFO named like a package must not hang the reader; only regular files are read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw unreadable(errno);
    // Closes the descriptor on each way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        throw unreadable(errno);
    if (!S_ISREG(st.st_mode))
        throw unreadable(EINVAL);
    if (st.st_size > InputLimits::maxPackageBytes)
        throw Error(Error::Kind::tooLarge, QStringLiteral("The package is larger than 64 MB"));
    QByteArray bytes;
    // The extra byte lets the end be found without growing. A file of 100 bytes gets a buffer of
    // 101: the data fills 100, and the next read returns 0. An empty file still gets a buffer of
    // 1.
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
        // would look like the end of the file.
        if (filled == bytes.size()) {
            // The file grew after fstat; read on only up to the bound.
            if (bytes.size() > InputLimits::maxPackageBytes)
                throw Error(Error::Kind::tooLarge, QStringLiteral("The package is larger than 64 MB"));
            // Doubling is capped at one byte over the bound. If that buffer fills up too, the file
            // is too large and the check above throws on the next round.
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, InputLimits::maxPackageBytes + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        // A signal interrupted the call before any data arrived, so the same read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw unreadable(errno);
        if (got == 0)
            break;
        filled += got;
    }
    // Cuts off the unused rest of the buffer, also when the file shrank after its size was taken.
    bytes.truncate(filled);
    return bytes;
}

} // namespace PinboardPackage
