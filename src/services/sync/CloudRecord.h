#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <variant>

// The record model of the cloud: what a clip or a pinboard looks like on the server, and the
// byte formats that the store and the server keep of it.

inline const QString cloudDefaultOwner = QStringLiteral("__defaultOwner__");

struct CloudZoneId {
    QString name;
    QString owner = cloudDefaultOwner;
    bool operator==(const CloudZoneId&) const = default;
    bool operator<(const CloudZoneId& o) const { return std::tie(name, owner) < std::tie(o.name, o.owner); }
};

struct CloudRecordId {
    QString name;
    CloudZoneId zone;
    bool operator==(const CloudRecordId&) const = default;
    bool operator<(const CloudRecordId& o) const { return std::tie(zone, name) < std::tie(o.zone, o.name); }
};

// A file attached to a record. It is a real local file so that sizes, copies and digests read it;
// `keepAlive` holds whatever owns a temporary file (it goes when the last record holding it goes).
struct CloudAsset {
    CloudAsset(QString path = {}, std::shared_ptr<void> keepAlive = {}, std::optional<QByteArray> sha256 = {},
               std::optional<qint64> declaredSize = {})
        : path(std::move(path)), keepAlive(std::move(keepAlive)), sha256(std::move(sha256)),
          declaredSize(declaredSize) {}

    QString path;
    std::shared_ptr<void> keepAlive;
    std::optional<QByteArray> sha256;   // 32 raw bytes when known
    std::optional<qint64> declaredSize; // bytes the record says the file has, when it was decoded from one
    bool operator==(const CloudAsset& o) const { return path == o.path && sha256 == o.sha256; }
};

// Microseconds since 1970-01-01 UTC.
struct CloudTimestamp {
    qint64 micros = 0;
    auto operator<=>(const CloudTimestamp&) const = default;
    bool operator==(const CloudTimestamp&) const = default;
};

using CloudFieldValue = std::variant<QString, qint64, double, CloudTimestamp, QByteArray, CloudAsset, QStringList,
                                     QList<QByteArray>, QList<CloudAsset>>;

// The server's bookkeeping of one record: the change tag is what a save compares against.
struct CloudSystemFields {
    QString recordType;
    QString recordName;
    QString zoneName;
    QString owner;
    QString changeTag;
    QByteArray zoneIncarnation; // 16 bytes
    qint64 createdMicros = 0;
    qint64 modifiedMicros = 0;
    bool operator==(const CloudSystemFields&) const = default;
};

class CloudRecord {
public:
    CloudRecord() = default;
    CloudRecord(QString type, CloudRecordId id) : recordType_(std::move(type)), id_(std::move(id)) {}

    const QString& recordType() const { return recordType_; }
    const CloudRecordId& recordId() const { return id_; }
    const QString& recordName() const { return id_.name; }

    const CloudFieldValue* value(const QString& key) const;
    // nullopt removes the field, so a value cleared locally is cleared on the server too.
    void set(const QString& key, std::optional<CloudFieldValue> value);
    void set(const QString& key, const QString& text) { set(key, std::optional<CloudFieldValue>(text)); }
    QStringList allKeys() const;
    const std::map<QString, CloudFieldValue>& fields() const { return fields_; }

    std::optional<QString> string(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<CloudTimestamp> date(const QString& key) const;
    const CloudAsset* asset(const QString& key) const;

    // Empty change tag: the server has not seen this record yet.
    const CloudSystemFields& systemFields() const { return system_; }
    void setSystemFields(CloudSystemFields s) { system_ = std::move(s); }

    bool operator==(const CloudRecord&) const = default;

private:
    QString recordType_;
    CloudRecordId id_;
    std::map<QString, CloudFieldValue> fields_;
    CloudSystemFields system_;
};

// Versioned byte formats. Every decoder is bounded by its input and answers nullopt for anything it
// does not know (another magic, another version, a wrong shape) rather than guessing.
namespace CloudFormats {
constexpr qsizetype maxSystemFieldsBytes = 64 * 1024;
constexpr qsizetype maxTokenBytes = 1024;
constexpr qsizetype maxFieldsBytes = 64 * 1024 * 1024;
constexpr qsizetype maxKeyBytes = 255;

// "SVSF" 0x01 + CBOR map of the system fields.
QByteArray archiveSystemFields(const CloudSystemFields& fields);
std::optional<CloudSystemFields> decodeSystemFields(const QByteArray& data);

// "SVCT" 0x01 + CBOR {1: zone incarnation, 2: change sequence}.
struct ChangeToken {
    QByteArray zoneIncarnation;
    quint64 seq = 0;
    bool operator==(const ChangeToken&) const = default;
};
QByteArray archiveToken(const ChangeToken& token);
std::optional<ChangeToken> decodeToken(const QByteArray& data);

// CBOR {0: 1, 1: {key: [type, payload]}}. An asset travels as its digest and size; the decoded asset
// has no path until its owner resolves the digest. A field of an unknown type or with a malformed
// payload is skipped, so a field type added later cannot poison older readers; an envelope that is
// not this one decodes to nullopt.
QByteArray encodeFields(const std::map<QString, CloudFieldValue>& fields);
std::optional<std::map<QString, CloudFieldValue>> decodeFields(const QByteArray& data);
} // namespace CloudFormats

// The record a stored archive describes, when it is one of `expectedType` named `expectedName`; the
// writers start from it so that the server sees the change tag the local change was based on.
namespace SyncRecordArchive {
std::optional<CloudRecord> decode(const QByteArray& archive, const QString& expectedType, const QString& expectedName);
}
