/*
 * Holds a record's typed fields and turns records' parts into bytes and back. System fields and
 * change tokens share one path: a magic prefix plus a CBOR map, which envelope() checks and
 * unwraps before the decoder looks at single keys. Record fields travel without a magic, as a
 * versioned map whose values encodeValue and decodeValue tag with a type number. SyncRecordArchive
 * builds on the system-fields decoder to recreate a record that carries its identity and change
 * tag but no fields yet.
 */
#include "services/sync/CloudRecord.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFileInfo>

// The pointer refers into the record's map, so removing that field or destroying the record
// invalidates it.
const CloudFieldValue* CloudRecord::value(const QString& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

void CloudRecord::set(const QString& key, std::optional<CloudFieldValue> value) {
    if (value)
        fields_[key] = std::move(*value);
    else
        fields_.erase(key);
}

// Keys come out sorted, since the map orders them; insertion order is not kept.
QStringList CloudRecord::allKeys() const {
    QStringList keys;
    for (const auto& [k, v] : fields_)
        keys << k;
    return keys;
}

// The typed getters never convert: a field holding another type reads the same as a missing one,
// so an integer field gives nullopt here.
std::optional<QString> CloudRecord::string(const QString& key) const {
    const auto* v = value(key);
    if (const auto* s = v ? std::get_if<QString>(v) : nullptr)
        return *s;
    return std::nullopt;
}

std::optional<qint64> CloudRecord::integer(const QString& key) const {
    const auto* v = value(key);
    if (const auto* i = v ? std::get_if<qint64>(v) : nullptr)
        return *i;
    return std::nullopt;
}

std::optional<CloudTimestamp> CloudRecord::date(const QString& key) const {
    const auto* v = value(key);
    if (const auto* d = v ? std::get_if<CloudTimestamp>(v) : nullptr)
        return *d;
    return std::nullopt;
}

const CloudAsset* CloudRecord::asset(const QString& key) const {
    const auto* v = value(key);
    return v ? std::get_if<CloudAsset>(v) : nullptr;
}

namespace CloudFormats {
namespace {

// The last byte of each magic is the format version, so changing a layout means changing that
// byte, or older data would be read by the new rules.
const QByteArray systemFieldsMagic = QByteArrayLiteral("SVSF\x01");
const QByteArray tokenMagic = QByteArrayLiteral("SVCT\x01");

// The whole input must be one CBOR item; trailing bytes mean it is not ours.
std::optional<QCborValue> parseWhole(const QByteArray& data, qsizetype offset) {
    QCborParserError error;
    const QByteArray body = data.mid(offset);
    QCborValue value = QCborValue::fromCbor(body, &error);
    // The parser's offset counts from the start of body, not of data, so it equals body.size()
    // exactly when the item used up every byte.
    if (error.error != QCborError::NoError || error.offset != body.size())
        return std::nullopt;
    return value;
}

// Size and magic are tested before parsing, so oversized or foreign input costs no CBOR work. The
// limit covers the magic too: with maxBytes 1024 and a five-byte magic, 1019 bytes remain for the
// map.
std::optional<QCborMap> envelope(const QByteArray& data, const QByteArray& magic, qsizetype maxBytes) {
    if (data.size() > maxBytes || !data.startsWith(magic))
        return std::nullopt;
    auto value = parseWhole(data, magic.size());
    if (!value || !value->isMap())
        return std::nullopt;
    return value->toMap();
}

// A missing key counts as success and leaves out at its default; false means the key is there with
// another type, and a CBOR null is such a type.
bool optionalText(const QCborMap& map, int key, QString& out) {
    const QCborValue v = map.value(key);
    if (v.isUndefined())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool optionalInt(const QCborMap& map, int key, qint64& out) {
    const QCborValue v = map.value(key);
    if (v.isUndefined())
        return true;
    if (!v.isInteger())
        return false;
    out = v.toInteger();
    return true;
}

// These numbers are written into the encoded bytes, so existing ones must keep their meaning; a
// new type needs a new number and a branch in both encodeValue and decodeValue.
enum FieldType {
    text = 1,
    int64 = 2,
    float64 = 3,
    date = 4,
    bytes = 5,
    asset = 6,
    textList = 7,
    bytesList = 8,
    assetList = 9
};

// No digest is computed here. An asset without one gets an empty byte string, which decodeAsset
// refuses, so sha256 must be set beforehand for the field to survive a round trip.
QCborValue encodeAsset(const CloudAsset& a) {
    const qint64 size = a.path.isEmpty() ? 0 : std::max<qint64>(0, QFileInfo(a.path).size());
    return QCborArray{QCborValue(a.sha256.value_or(QByteArray())), QCborValue(size)};
}

std::optional<CloudAsset> decodeAsset(const QCborValue& v) {
    if (!v.isArray())
        return std::nullopt;
    const QCborArray a = v.toArray();
    // Demands exactly a 32-byte digest and a non-negative size, so code that gets a decoded asset
    // can rely on sha256 and declaredSize being set.
    if (a.size() != 2 || !a.at(0).isByteArray() || a.at(0).toByteArray().size() != 32 || !a.at(1).isInteger() ||
        a.at(1).toInteger() < 0)
        return std::nullopt;
    CloudAsset asset;
    asset.sha256 = a.at(0).toByteArray();
    asset.declaredSize = a.at(1).toInteger();
    return asset;
}

QCborValue encodeValue(const CloudFieldValue& value) {
    return std::visit(
        [](const auto& v) -> QCborValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return QCborArray{text, v};
            else if constexpr (std::is_same_v<T, qint64>)
                return QCborArray{int64, v};
            else if constexpr (std::is_same_v<T, double>)
                return QCborArray{float64, v};
            else if constexpr (std::is_same_v<T, CloudTimestamp>)
                return QCborArray{date, v.micros};
            else if constexpr (std::is_same_v<T, QByteArray>)
                return QCborArray{bytes, v};
            else if constexpr (std::is_same_v<T, CloudAsset>)
                return QCborArray{asset, encodeAsset(v)};
            else if constexpr (std::is_same_v<T, QStringList>) {
                QCborArray list;
                for (const auto& s : v)
                    list.append(s);
                return QCborArray{textList, list};
            } else if constexpr (std::is_same_v<T, QList<QByteArray>>) {
                QCborArray list;
                for (const auto& b : v)
                    list.append(b);
                return QCborArray{bytesList, list};
            } else {
                // Reached only by the last alternative, the asset list; a type added to
                // CloudFieldValue needs its own branch above.
                QCborArray list;
                for (const auto& a : v)
                    list.append(encodeAsset(a));
                return QCborArray{assetList, list};
            }
        },
        value);
}

// Gives nullopt unless the value is a two-element array whose payload matches its type number;
// decodeFields then drops just that field.
std::optional<CloudFieldValue> decodeValue(const QCborValue& v) {
    if (!v.isArray())
        return std::nullopt;
    const QCborArray a = v.toArray();
    if (a.size() != 2 || !a.at(0).isInteger())
        return std::nullopt;
    const QCborValue p = a.at(1);
    switch (a.at(0).toInteger()) {
    case text:
        if (p.isString())
            return CloudFieldValue(p.toString());
        break;
    case int64:
        if (p.isInteger())
            return CloudFieldValue(qint64(p.toInteger()));
        break;
    case float64:
        // An integer payload is not accepted as a double: [3, 2.0] decodes, while [3, 2] does not.
        if (p.isDouble())
            return CloudFieldValue(p.toDouble());
        break;
    case date:
        if (p.isInteger())
            return CloudFieldValue(CloudTimestamp{p.toInteger()});
        break;
    case bytes:
        if (p.isByteArray())
            return CloudFieldValue(p.toByteArray());
        break;
    case asset:
        if (auto decoded = decodeAsset(p))
            return CloudFieldValue(*decoded);
        break;
    case textList: {
        if (!p.isArray())
            break;
        QStringList list;
        for (const auto& item : p.toArray()) {
            // One wrong element rejects the whole list, because a shortened list would look like a
            // valid value; the other list types do the same.
            if (!item.isString())
                return std::nullopt;
            list << item.toString();
        }
        return CloudFieldValue(list);
    }
    case bytesList: {
        if (!p.isArray())
            break;
        QList<QByteArray> list;
        for (const auto& item : p.toArray()) {
            if (!item.isByteArray())
                return std::nullopt;
            list << item.toByteArray();
        }
        return CloudFieldValue(list);
    }
    case assetList: {
        if (!p.isArray())
            break;
        QList<CloudAsset> list;
        for (const auto& item : p.toArray()) {
            auto decoded = decodeAsset(item);
            if (!decoded)
                return std::nullopt;
            list << *decoded;
        }
        return CloudFieldValue(list);
    }
    default:
        break;
    }
    // Unknown type numbers and mismatched payloads all end here through break.
    return std::nullopt;
}

} // namespace

// The integer keys are the stored format and must match those read in decodeSystemFields.
QByteArray archiveSystemFields(const CloudSystemFields& f) {
    QCborMap map;
    map.insert(1, f.recordType);
    map.insert(2, f.recordName);
    map.insert(3, f.zoneName);
    map.insert(4, f.owner);
    map.insert(5, f.changeTag);
    map.insert(6, f.zoneIncarnation);
    map.insert(7, f.createdMicros);
    map.insert(8, f.modifiedMicros);
    return systemFieldsMagic + map.toCborValue().toCbor();
}

std::optional<CloudSystemFields> decodeSystemFields(const QByteArray& data) {
    auto map = envelope(data, systemFieldsMagic, maxSystemFieldsBytes);
    if (!map)
        return std::nullopt;
    CloudSystemFields f;
    const QCborValue type = map->value(1), name = map->value(2);
    // Type and name are the only required keys, since a record cannot be identified without them.
    if (!type.isString() || !name.isString())
        return std::nullopt;
    f.recordType = type.toString();
    f.recordName = name.toString();
    const QCborValue incarnation = map->value(6);
    if (!incarnation.isUndefined()) {
        // Empty until the server has seen the record.
        const qsizetype size = incarnation.isByteArray() ? incarnation.toByteArray().size() : -1;
        if (size != 0 && size != 16)
            return std::nullopt;
        f.zoneIncarnation = incarnation.toByteArray();
    }
    if (!optionalText(*map, 3, f.zoneName) || !optionalText(*map, 4, f.owner) || !optionalText(*map, 5, f.changeTag) ||
        !optionalInt(*map, 7, f.createdMicros) || !optionalInt(*map, 8, f.modifiedMicros))
        return std::nullopt;
    return f;
}

QByteArray archiveToken(const ChangeToken& token) {
    QCborMap map;
    map.insert(1, token.zoneIncarnation);
    map.insert(2, qint64(token.seq));
    return tokenMagic + map.toCborValue().toCbor();
}

std::optional<ChangeToken> decodeToken(const QByteArray& data) {
    auto map = envelope(data, tokenMagic, maxTokenBytes);
    // Stricter than the system fields: an extra key makes the token invalid instead of being
    // ignored.
    if (!map || map->size() != 2)
        return std::nullopt;
    const QCborValue incarnation = map->value(1), seq = map->value(2);
    // A negative sequence has to be refused before the cast to unsigned, which would turn -1 into
    // 18446744073709551615.
    if (!incarnation.isByteArray() || incarnation.toByteArray().size() != 16 || !seq.isInteger() || seq.toInteger() < 0)
        return std::nullopt;
    return ChangeToken{incarnation.toByteArray(), quint64(seq.toInteger())};
}

QByteArray encodeFields(const std::map<QString, CloudFieldValue>& fields) {
    QCborMap inner;
    for (const auto& [key, value] : fields)
        inner.insert(key, encodeValue(value));
    QCborMap outer;
    outer.insert(0, 1);
    outer.insert(1, inner);
    return outer.toCborValue().toCbor();
}

// Failures have two levels: a bad envelope loses everything and gives nullopt, while a bad entry
// loses only itself, so a valid envelope may yield an empty map.
std::optional<std::map<QString, CloudFieldValue>> decodeFields(const QByteArray& data) {
    if (data.size() > maxFieldsBytes)
        return std::nullopt;
    auto value = parseWhole(data, 0);
    if (!value || !value->isMap())
        return std::nullopt;
    const QCborMap outer = value->toMap();
    // A missing version key reads as undefined, which differs from 1, so it is refused like an
    // unknown version.
    if (outer.value(0) != QCborValue(1) || !outer.value(1).isMap())
        return std::nullopt;
    std::map<QString, CloudFieldValue> fields;
    const QCborMap inner = outer.value(1).toMap();
    for (auto it = inner.constBegin(); it != inner.constEnd(); ++it) {
        // The key limit counts UTF-8 bytes, not characters: 200 letters "é" take 400 bytes and
        // exceed 255.
        if (!it.key().isString() || it.key().toString().toUtf8().size() > maxKeyBytes)
            continue;
        if (auto decoded = decodeValue(it.value()))
            fields[it.key().toString()] = std::move(*decoded);
    }
    return fields;
}

} // namespace CloudFormats

std::optional<CloudRecord> SyncRecordArchive::decode(const QByteArray& archive, const QString& expectedType,
                                                     const QString& expectedName) {
    auto fields = CloudFormats::decodeSystemFields(archive);
    // Comparing type and name keeps an archive stored for one record from lending its change tag
    // to another.
    if (!fields || fields->recordType != expectedType || fields->recordName != expectedName)
        return std::nullopt;
    // The zone comes from the archive, not from the caller, so the record stays in the zone it was
    // archived with.
    CloudRecord record(expectedType, CloudRecordId{expectedName, CloudZoneId{fields->zoneName, fields->owner}});
    record.setSystemFields(*fields);
    return record;
}
