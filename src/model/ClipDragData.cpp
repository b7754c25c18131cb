/*
 * Holds representations in the order they were added and runs a loader only when bytes are asked
 * for, by type identifier through load() or by MIME type through retrieveData(), which Qt calls.
 * formats() and hasFormat() answer from the MIME lists fixed in addRepresentation(), so asking
 * what is offered loads nothing. Bytes are not cached: each request runs the loader again.
 */
#include "model/ClipDragData.h"

#include "platform/Pasteboard.h"

QStringList ClipDragData::mimeTypes(const QString& typeIdentifier) {
    static const QList<std::pair<QString, QStringList>> table = {
        {ClipDragTypes::clipIDs, {QStringLiteral("application/x-sorvanta-clip-ids")}},
        {PasteboardTypes::string, {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}},
        {PasteboardTypes::rtf, {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")}},
        {PasteboardTypes::png, {QStringLiteral("image/png")}},
        {PasteboardTypes::fileURL, {QStringLiteral("text/uri-list")}},
    };
    for (const auto& [type, mimes] : table) {
        if (type == typeIdentifier)
            return mimes;
    }
    // A type outside the table, such as ClipDragTypes::pinboardID, is still reachable through
    // load() but is not announced to drop targets.
    return {};
}

void ClipDragData::addRepresentation(const QString& typeIdentifier, Loader loader) {
    representations.append({typeIdentifier, mimeTypes(typeIdentifier), std::move(loader)});
}

QStringList ClipDragData::typeIdentifiers() const {
    QStringList types;
    for (const Representation& r : representations)
        types << r.type;
    return types;
}

std::optional<QByteArray> ClipDragData::load(const QString& typeIdentifier) const {
    for (const Representation& r : representations) {
        // The first match decides: when its loader is unset or fails, a later representation of
        // the same type is not tried.
        if (r.type == typeIdentifier)
            return r.loader ? r.loader() : std::nullopt;
    }
    return std::nullopt;
}

QStringList ClipDragData::formats() const {
    QStringList all;
    for (const Representation& r : representations)
        all << r.mimes;
    return all;
}

bool ClipDragData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType, Qt::CaseInsensitive);
}

QVariant ClipDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    for (const Representation& r : representations) {
        if (!r.mimes.contains(mimeType, Qt::CaseInsensitive))
            continue;
        const std::optional<QByteArray> bytes = r.loader ? r.loader() : std::nullopt;
        if (!bytes)
            return {};
        // Text is always decoded as UTF-8, so a loader behind a text type has to deliver that
        // encoding.
        if (type.id() == QMetaType::QString)
            return QString::fromUtf8(*bytes);
        return *bytes;
    }
    return {};
}
