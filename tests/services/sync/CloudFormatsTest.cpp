/*
 * Checks the byte formats for a record's system fields, for change tokens and for field values,
 * and the archive that rebuilds a record from its system fields. Two builders supply samples that
 * are encoded, decoded and compared, then cut short at each length. Hand-built CBOR covers what
 * the encoders would not write: other versions, wrong types, extra keys and excessive sizes.
 * Tokens and system fields are refused whole on such input, while a field map with a sound
 * envelope gives up just the bad fields.
 */
#include "services/sync/CloudRecord.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <gtest/gtest.h>

namespace {

// The names and times differ from one another, so a decoder that swapped two of them would fail
// the comparison.
CloudSystemFields sampleFields() {
    CloudSystemFields f;
    f.recordType = "Clip";
    f.recordName = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";
    f.zoneName = "SorvantaZone";
    f.owner = cloudDefaultOwner;
    f.changeTag = "t7";
    f.zoneIncarnation = QByteArray(16, '\x2a');
    // The last digits, 456 microseconds, are lost if a format rounds to milliseconds, so the round
    // trip proves full precision.
    f.createdMicros = 1'700'000'000'123'456;
    f.modifiedMicros = 1'700'000'001'000'000;
    return f;
}

// Covers each kind of value the tests here store: text, integer, fraction, time, bytes, asset and
// the three list types. The text is not plain ASCII, and the bytes hold a zero and 0xff, which is
// why their length is given explicitly: a C string would end at the zero.
std::map<QString, CloudFieldValue> sampleValues() {
    CloudAsset asset;
    // 32 bytes is the length of a SHA-256 digest; a digest of 31 makes the field drop out in the
    // malformed-field test below.
    asset.sha256 = QByteArray(32, '\x01');
    return {
        {"text", QString::fromUtf8("héllo")},
        {"position", qint64(-42)},
        {"ratio", 0.25},
        {"createdAt", CloudTimestamp{1'700'000'000'000'001}},
        {"raw", QByteArray("\x00\xff", 2)},
        {"blob", asset},
        {"tags", QStringList{"a", "b"}},
        {"chunks", QList<QByteArray>{"x", "yz"}},
        {"files", QList<CloudAsset>{asset, asset}},
    };
}

// The decoders return optionals, so comparing them with the plain value also fails when nothing
// was decoded.
TEST(CloudFormats, RoundTripsEveryFormat) {
    const auto fields = sampleFields();
    EXPECT_EQ(CloudFormats::decodeSystemFields(CloudFormats::archiveSystemFields(fields)), fields);

    const CloudFormats::ChangeToken token{QByteArray(16, '\x07'), 123456789};
    const QByteArray tokenBytes = CloudFormats::archiveToken(token);
    EXPECT_FALSE(tokenBytes.isEmpty());
    EXPECT_EQ(CloudFormats::decodeToken(tokenBytes), token);

    const auto values = sampleValues();
    EXPECT_EQ(CloudFormats::decodeFields(CloudFormats::encodeFields(values)), values);
}

// Every prefix of a valid encoding is refused: a torn write never decodes to something else.
TEST(CloudFormats, RefusesEveryTruncation) {
    const QByteArray sf = CloudFormats::archiveSystemFields(sampleFields());
    const QByteArray token = CloudFormats::archiveToken({QByteArray(16, '\x07'), 99});
    const QByteArray blob = CloudFormats::encodeFields(sampleValues());
    // The lengths run from 0 to one less than the full size, so the empty input is tried and the
    // complete, valid one is not.
    for (qsizetype n = 0; n < sf.size(); ++n)
        EXPECT_FALSE(CloudFormats::decodeSystemFields(sf.left(n))) << n;
    for (qsizetype n = 0; n < token.size(); ++n)
        EXPECT_FALSE(CloudFormats::decodeToken(token.left(n))) << n;
    for (qsizetype n = 0; n < blob.size(); ++n)
        EXPECT_FALSE(CloudFormats::decodeFields(blob.left(n))) << n;
}

TEST(CloudFormats, RefusesWhatItDoesNotKnow) {
    auto cbor = [](const QCborMap& m) { return m.toCborValue().toCbor(); };
    // This is the bare map, without a header: key 1 holds a 16-byte incarnation and key 2 the
    // sequence. The cases put the four-letter magic and a version byte in front of it. The system
    // fields in the next line already carry their header, which is why a case below cuts off five
    // bytes first.
    const QByteArray goodToken = cbor(QCborMap{{1, QByteArray(16, 'i')}, {2, 5}});
    const QByteArray goodFields = CloudFormats::archiveSystemFields(sampleFields());
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Most entries differ from a valid token in one respect, so the label names the check that
    // failed. The last one puts the five header bytes before a body that already fills the limit,
    // and so ends up five bytes too long.
    const Case tokens[] = {
        {"empty", QByteArray()},
        {"another magic", "SVXX\x01" + goodToken},
        {"a later version", "SVCT\x02" + goodToken},
        {"trailing bytes", "SVCT\x01" + goodToken + "x"},
        {"not a map", "SVCT\x01" + QCborValue(QCborArray{1, 2}).toCbor()},
        {"short incarnation", "SVCT\x01" + cbor(QCborMap{{1, QByteArray(15, 'i')}, {2, 5}})},
        {"negative sequence", "SVCT\x01" + cbor(QCborMap{{1, QByteArray(16, 'i')}, {2, -1}})},
        {"sequence as text", "SVCT\x01" + cbor(QCborMap{{1, QByteArray(16, 'i')}, {2, "5"}})},
        {"extra key", "SVCT\x01" + cbor(QCborMap{{1, QByteArray(16, 'i')}, {2, 5}, {3, 1}})},
        {"system fields", goodFields},
        // A header that announces four gigabytes of text in a few bytes.
        {"huge declared length", QByteArray("SVCT\x01\xa2\x01\x5a\xff\xff\xff\xff", 12)},
        {"oversized", "SVCT\x01" + QByteArray(CloudFormats::maxTokenBytes, '\0')},
    };
    for (const auto& c : tokens)
        EXPECT_FALSE(CloudFormats::decodeToken(c.bytes)) << c.what;

    // Keys 1, 2 and 5 stand for type, name and change tag. In the nesting case each 0x81 opens a
    // CBOR array of one element, so 5000 of them would drive a decoder that recurses without a
    // bound very deep into its stack.
    const Case systemFields[] = {
        {"token", "SVCT\x01" + goodToken},
        {"a later version", "SVSF\x02" + goodFields.mid(5)},
        {"type missing", "SVSF\x01" + cbor(QCborMap{{2, "n"}})},
        {"name not text", "SVSF\x01" + cbor(QCborMap{{1, "Clip"}, {2, 7}})},
        {"tag not text", "SVSF\x01" + cbor(QCborMap{{1, "Clip"}, {2, "n"}, {5, 1}})},
        {"deep nesting", "SVSF\x01" + QByteArray(5000, '\x81') + QByteArray(1, '\x01')},
    };
    for (const auto& c : systemFields)
        EXPECT_FALSE(CloudFormats::decodeSystemFields(c.bytes)) << c.what;

    // A field map has no magic in front. Its envelope is a CBOR map with the version, 1, under key
    // 0 and the fields under key 1, and a fault at this level refuses the whole blob.
    const Case fieldBlobs[] = {
        {"later envelope", cbor(QCborMap{{0, 2}, {1, QCborMap{}}})},
        {"fields not a map", cbor(QCborMap{{0, 1}, {1, QCborArray{}}})},
        {"not CBOR", QByteArray("\xff\xff\xff", 3)},
    };
    for (const auto& c : fieldBlobs)
        EXPECT_FALSE(CloudFormats::decodeFields(c.bytes)) << c.what;
}

// A field type added by a later version, or a malformed value, loses only that field.
TEST(CloudFormats, FieldsBlobSkipsUnknownAndMalformedFields) {
    // Each value is a pair of type code and payload. Seven entries go in and one comes out: code
    // 42 is unknown, "yesterday" is no time, the digest is a byte short, the list mixes text with
    // a number, one name has 300 characters and one key is an integer.
    QCborMap inner;
    inner.insert(QStringLiteral("uuid"), QCborArray{1, "abc"});
    inner.insert(QStringLiteral("future"), QCborArray{42, "whatever"});
    inner.insert(QStringLiteral("badDate"), QCborArray{4, "yesterday"});
    inner.insert(QStringLiteral("shortDigest"), QCborArray{6, QCborArray{QByteArray(31, 'd'), 10}});
    inner.insert(QStringLiteral("mixedList"), QCborArray{7, QCborArray{"a", 1}});
    inner.insert(QStringLiteral("k").repeated(300), QCborArray{1, "long key"});
    inner.insert(5, QCborArray{1, "integer key"});
    const QByteArray blob = QCborMap{{0, 1}, {1, inner}}.toCborValue().toCbor();
    const auto decoded = CloudFormats::decodeFields(blob);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(std::get<QString>(decoded->at("uuid")), "abc");
}

// The caller states the type and name it expects. Valid bytes that belong to another record are
// refused just like garbage, so an archive filed under the wrong name cannot pass for the right
// one.
TEST(CloudFormats, ArchiveDecodesOnlyTheExpectedRecord) {
    const QByteArray archive = CloudFormats::archiveSystemFields(sampleFields());
    const QString name = sampleFields().recordName;
    const auto record = SyncRecordArchive::decode(archive, "Clip", name);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->systemFields().changeTag, "t7");
    EXPECT_EQ(record->recordId().zone, (CloudZoneId{"SorvantaZone", cloudDefaultOwner}));
    EXPECT_FALSE(SyncRecordArchive::decode(archive, "Pinboard", name));
    EXPECT_FALSE(SyncRecordArchive::decode(archive, "Clip", "another"));
    EXPECT_FALSE(SyncRecordArchive::decode(QByteArray("garbage"), "Clip", name));
}

} // namespace
