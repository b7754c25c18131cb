/*
 * Turns the stored clips and pinboards into one JSON text and puts it on disk. write drives the
 * other steps: it fetches from the database, document copies the rows into a plain value, encode
 * renders that value as bytes, and Paths writes them. document and encode touch neither the store
 * nor the disk, so they also work on lists built by hand.
 */
#include "services/interchange/HistoryExport.h"

#include "core/Paths.h"
#include "core/store/Database.h"
#include "services/interchange/InterchangeJson.h"

#include <QDateTime>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace HistoryExport {

using InterchangeJson::utf8;

Document document(const QList<ClipItem>& clips, const QList<Pinboard>& pinboards, const QString& appVersion,
                  const QSet<qint64>& concealedIDs, Date exportedAt) {
    Document result;
    result.exportedAt = exportedAt;
    result.appVersion = appVersion;
    result.pinboards = pinboards;
    for (const ClipItem& clip : clips) {
        // A skipped clip leaves no trace in the result, while its pinboard stays listed, so a
        // board can appear without clips.
        if (concealedIDs.contains(clip.id))
            continue;
        // Filled by position, so the order must follow ClipRow's fields. blobPath, sourceBundleID
        // and sourceAppName share one type, and swapping them would still compile.
        result.clips.append({clip.id, ClipKinds::rawValue(clip.kind), clip.text, clip.blobPath, clip.sourceBundleID,
                             clip.sourceAppName, clip.createdAt, clip.pinboardID, clip.fingerprint, clip.meta,
                             clip.title, clip.uuid, clip.pinOrder});
    }
    return result;
}

QString defaultFileName(Date now) {
    // Seconds become whole milliseconds, so 1.2345 gives 1234. The name stops at minutes: two
    // exports within one minute get the same default.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(now.secondsSince1970 * 1000), Qt::LocalTime);
    // The format string overload uses the C locale: ASCII digits whatever the user's locale.
    return QStringLiteral("sorvanta-history-") + local.toString(QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".json");
}

namespace {

template <class T> void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (!value)
        return;
    // The JSON library has no conversion for QString, so text goes through UTF-8 while numbers are
    // stored directly.
    if constexpr (std::is_same_v<T, QString>)
        object[key] = utf8(*value);
    else
        object[key] = *value;
}

} // namespace

QByteArray encode(const Document& document) {
    // nlohmann::json keeps object keys in a sorted map: the sorted-keys layout comes with it.
    nlohmann::json root = nlohmann::json::object();
    root["formatVersion"] = document.formatVersion;
    root["exportedAt"] = utf8(InterchangeJson::isoDate(document.exportedAt));
    root["appVersion"] = utf8(document.appVersion);
    nlohmann::json boards = nlohmann::json::array();
    for (const Pinboard& board : document.pinboards) {
        boards.push_back({{"id", board.id},
                          {"name", utf8(board.name)},
                          {"position", board.position},
                          {"colorIndex", board.colorIndex},
                          {"uuid", utf8(board.uuid)}});
    }
    root["pinboards"] = std::move(boards);
    nlohmann::json clips = nlohmann::json::array();
    for (const ClipRow& clip : document.clips) {
        // These keys are in each row, even when a text is empty; the optional ones follow only
        // when they hold a value.
        nlohmann::json row = {{"id", clip.id},
                              {"kind", utf8(clip.kind)},
                              {"text", utf8(clip.text)},
                              {"createdAt", utf8(InterchangeJson::isoDate(clip.createdAt))},
                              {"fingerprint", utf8(clip.fingerprint)},
                              {"uuid", utf8(clip.uuid)}};
        putOptional(row, "blobPath", clip.blobPath);
        putOptional(row, "sourceBundleID", clip.sourceBundleID);
        putOptional(row, "sourceAppName", clip.sourceAppName);
        putOptional(row, "pinboardID", clip.pinboardID);
        putOptional(row, "meta", clip.meta);
        putOptional(row, "title", clip.title);
        putOptional(row, "pinOrder", clip.pinOrder);
        clips.push_back(std::move(row));
    }
    root["clips"] = std::move(clips);
    // A lone surrogate in a stored text must not abort the whole export.
    const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

void write(Database& database, const QString& path, const QString& appVersion, Date now) {
    // No IDs are passed as concealed, so document drops nothing and the file holds exactly the
    // clips fetchAllClips returns.
    const Document doc =
        document(database.fetchAllClips(true), database.fetchPinboards(), appVersion, {}, now);
    // Cleared first, so that a value left by an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    if (!Paths::writeFileAtomically(path, encode(doc))) {
        // Saved before the message is built, because the string calls may change errno. If it is
        // still 0, the message uses EIO's text.
        const int error = errno;
        throw std::runtime_error(QStringLiteral("Could not write %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(error ? error : EIO)))
                                     .toStdString());
    }
}

} // namespace HistoryExport
