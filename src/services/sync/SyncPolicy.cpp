/*
 * Measures a clip for upload and combines a refused save with the server's copy. merge() starts
 * from the server's record and overwrites the fields in which the local record differs from the
 * ancestor. For clips, attachmentChanged() then decides on the file, by fingerprint for images
 * where possible and otherwise by comparing digests. No state is kept between calls, but a merge
 * may read both attachment files in full.
 */
#include "services/sync/SyncPolicy.h"

#include "services/sync/SyncRecords.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace SyncPolicy {
namespace {
// Counts encoded bytes, not characters: "é" is 2 bytes.
qint64 utf8(const QString& s) {
    return s.toUtf8().size();
}
qint64 utf8(const std::optional<QString>& s) {
    return s ? utf8(*s) : 0;
}

// blob and blobPath are not listed because merge() decides them as a pair. A field missing from
// this list keeps the server's value.
const QStringList& clipFields() {
    static const QStringList keys{"uuid",           "kind",          "text",      "title",       "meta",
                                  "sourceBundleID", "sourceAppName", "createdAt", "fingerprint", "pinboardUUID"};
    return keys;
}

const QStringList& pinboardFields() {
    static const QStringList keys{"uuid", "name", "position", "colorIndex"};
    return keys;
}

// Gives nullopt for a field the local record lacks, so merge() passes a local removal on to the
// server's copy too.
std::optional<CloudFieldValue> localValue(const CloudRecord& local, const QString& key) {
    if (const auto* v = local.value(key))
        return *v;
    return std::nullopt;
}

bool attachmentChanged(const CloudRecord& local, const CloudRecord& ancestor) {
    const QString blob = QStringLiteral("blob");
    if (!ancestor.value(blob))
        return local.value(blob) != nullptr;
    if (!local.value(blob))
        return true;
    const auto localKind = local.string(QStringLiteral("kind"));
    const auto ancestorKind = ancestor.string(QStringLiteral("kind"));
    const QString image = QStringLiteral("image");
    // Images are compared without reading files. Equal fingerprints mean unchanged, a single one
    // means changed, and only when both are missing do the digests below decide.
    if (localKind == image || ancestorKind == image) {
        if (!localKind || !ancestorKind || *localKind != *ancestorKind)
            return true;
        const QString fp = QStringLiteral("fingerprint");
        const auto* lf = local.value(fp);
        const auto* af = ancestor.value(fp);
        if (lf && af)
            return !(*lf == *af);
        if (lf || af)
            return true;
    }
    // Content decides: an attachment we cannot read counts as unchanged, so the server's stays
    // rather than being replaced by something unverified.
    const auto a = assetDigest(local.asset(blob));
    const auto b = assetDigest(ancestor.asset(blob));
    if (!a || !b)
        return false;
    return *a != *b;
}
} // namespace

qint64 clipPayloadBytes(const ClipItem& clip) {
    return utf8(clip.text) + utf8(clip.title) + utf8(clip.meta) + utf8(clip.sourceBundleID) + utf8(clip.sourceAppName) +
           utf8(clip.fingerprint) + utf8(clip.blobPath);
}

CloudRecord merge(const CloudRecord& local, CloudRecord server, const std::optional<CloudRecord>& ancestor) {
    const bool isClip = local.recordType() == SyncRecords::clipType;
    if (!isClip && local.recordType() != SyncRecords::pinboardType)
        return server;
    for (const QString& key : isClip ? clipFields() : pinboardFields()) {
        // Without an ancestor nobody can tell which side changed a field, so the local value is
        // taken for each one.
        if (!ancestor) {
            server.set(key, localValue(local, key));
            continue;
        }
        const auto* mine = local.value(key);
        const auto* base = ancestor->value(key);
        if (!mine && !base)
            continue;
        // Ancestor "A", local "A", server "B": nothing changed locally and "B" stays. With local
        // "C" the result is "C".
        if (mine && base && *mine == *base)
            continue;
        server.set(key, localValue(local, key));
    }
    if (isClip && (!ancestor || attachmentChanged(local, *ancestor))) {
        // Both are set together, so the file and its name come from the same side.
        server.set(QStringLiteral("blob"), localValue(local, QStringLiteral("blob")));
        server.set(QStringLiteral("blobPath"), localValue(local, QStringLiteral("blobPath")));
    }
    return server;
}

std::optional<QByteArray> assetDigest(const CloudAsset* asset) {
    if (!asset || asset->path.isEmpty())
        return std::nullopt;
    const QFileInfo info(asset->path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    QFile file(asset->path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        // A read error gives no digest, since the hash of a partial read would pass for different
        // content.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), n));
    }
    return hash.result();
}
} // namespace SyncPolicy
