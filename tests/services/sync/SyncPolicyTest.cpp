/*
 * Checks how conflicting edits of one record are settled, using in-memory records and small
 * temporary files. Most tests build a local record, a server record and an optional ancestor,
 * merge them and compare chosen keys of the result. The ancestor is what tells a local edit from a
 * stale local value, so the same pair can merge differently with and without it. Attachments need
 * real files, because outside images their contents are compared rather than their names.
 */
#include "services/sync/SyncPolicy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const CloudRecordId id{"C-1", CloudZoneId{"SorvantaZone"}};

// The file is flushed and closed when f is destroyed on return, so a caller can hash the path
// straight away. A fatal ASSERT would not compile here, since it returns void from a function that
// has a result.
QString fileWith(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// Keys left out stay absent rather than empty; the merge cases use that to express a removed
// field.
CloudRecord clip(std::initializer_list<std::pair<QString, QString>> fields) {
    CloudRecord r("Clip", id);
    for (const auto& [k, v] : fields)
        r.set(k, v);
    return r;
}

// Text counts in UTF-8 bytes, not QString units: "abcdé" is 4 + 2 = 6 bytes, and the 64 of the
// fingerprint make 70. The uuid adds nothing to the total.
TEST(SyncPolicy, ClipPayloadBytes) {
    ClipItem c;
    c.text = QString::fromUtf8("abcdé");
    c.fingerprint = QString(64, 'f');
    EXPECT_EQ(SyncPolicy::clipPayloadBytes(c), 70);
    c.text = QString(900'000, 'x');
    EXPECT_EQ(SyncPolicy::clipPayloadBytes(c), 900'064);
    c.title = "ab";
    c.meta = "m";
    c.sourceBundleID = "b";
    c.sourceAppName = "n";
    c.blobPath = "x.png";
    c.uuid = "not counted";
    EXPECT_EQ(SyncPolicy::clipPayloadBytes(c), 900'064 + 2 + 1 + 1 + 1 + 5);
}

TEST(SyncPolicy, MergesFieldByField) {
    const CloudRecord ancestor = clip({{"title", "old"}, {"text", "base"}, {"meta", "m"}});
    struct Case {
        const char* what;
        CloudRecord local, server;
        std::optional<CloudRecord> ancestor;
        std::map<QString, std::optional<QString>> expected;
    };
    // With the ancestor's title "old", a local "mine" differs and wins, while a local "old" is
    // unchanged and lets the server's "theirs" through. In the first case both "meta" and "extra"
    // are absent locally, yet only "meta" is removed: a key the merge does not know stays as the
    // server has it.
    const std::vector<Case> cases = {
        {"no ancestor: local wins every field, absent removes",
         clip({{"title", "mine"}}),
         clip({{"title", "theirs"}, {"meta", "server meta"}, {"extra", "kept"}}),
         std::nullopt,
         {{"title", "mine"}, {"meta", std::nullopt}, {"extra", "kept"}}},
        {"both changed the title: local",
         clip({{"title", "mine"}, {"text", "base"}, {"meta", "m"}}),
         clip({{"title", "theirs"}, {"text", "base"}, {"meta", "m"}}),
         ancestor,
         {{"title", "mine"}}},
        {"only the server changed the title",
         clip({{"title", "old"}, {"text", "base"}, {"meta", "m"}}),
         clip({{"title", "theirs"}, {"text", "server text"}, {"meta", "m"}}),
         ancestor,
         {{"title", "theirs"}, {"text", "server text"}}},
        {"local removed the title",
         clip({{"text", "base"}, {"meta", "m"}}),
         clip({{"title", "theirs"}, {"text", "base"}, {"meta", "m"}}),
         ancestor,
         {{"title", std::nullopt}}},
        {"both lack a field: the server's stays",
         clip({{"text", "base"}, {"meta", "m"}, {"title", "old"}}),
         clip({{"sourceAppName", "server app"}}),
         ancestor,
         {{"sourceAppName", "server app"}}},
    };
    for (const auto& c : cases) {
        const CloudRecord merged = SyncPolicy::merge(c.local, c.server, c.ancestor);
        // Only the listed keys are checked. An expected nullopt demands that the field is absent,
        // so an empty string would fail.
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(merged.string(key), value) << c.what << " / " << key.toStdString();
    }
}

TEST(SyncPolicy, PinboardsAndForeignTypes) {
    CloudRecord ancestor("Pinboard", id), local("Pinboard", id), server("Pinboard", id);
    for (auto* r : {&ancestor, &local, &server}) {
        r->set("name", "Work");
        r->set("colorIndex", qint64(1));
    }
    // Each side changes a different field, so both edits must survive: colour 4 from local and the
    // name "Job" from the server.
    local.set("colorIndex", qint64(4));
    server.set("name", "Job");
    const CloudRecord merged = SyncPolicy::merge(local, server, ancestor);
    EXPECT_EQ(merged.string("name"), "Job");
    EXPECT_EQ(merged.integer("colorIndex"), 4);

    CloudRecord other("Note", id), otherServer("Note", id);
    other.set("name", "mine");
    otherServer.set("name", "theirs");
    // The comparison below covers the whole record, so these system fields make sure the server's
    // record comes back complete for a type without merge rules.
    otherServer.setSystemFields(CloudSystemFields{"Note", "C-1", "z", "o", "t9", {}, 1, 2});
    EXPECT_EQ(SyncPolicy::merge(other, otherServer, std::nullopt), otherServer);
}

// The attachment is decided by content or, for images, by fingerprint; never by file name.
TEST(SyncPolicy, AttachmentDecidedByContent) {
    QTemporaryDir dir;
    const CloudAsset same1{fileWith(dir, "a.rtf", "same"), {}, {}};
    const CloudAsset same2{fileWith(dir, "b.rtf", "same"), {}, {}};
    const CloudAsset other{fileWith(dir, "c.rtf", "other"), {}, {}};
    const CloudAsset serverAsset{fileWith(dir, "s.rtf", "server"), {}, {}};
    // Opening a folder for reading fails, so this asset has a path but yields no digest.
    const CloudAsset unreadable{dir.path(), {}, {}}; // a folder, not a regular file
    const CloudAsset noFile{};

    // The blob and its path are set together or not at all; without a blob the path argument is
    // ignored.
    auto rec = [](const QString& kind, std::optional<CloudAsset> blob, const QString& path,
                  std::optional<QString> fingerprint) {
        CloudRecord r("Clip", id);
        r.set("kind", kind);
        if (blob) {
            r.set("blob", *blob);
            r.set("blobPath", path);
        }
        if (fingerprint)
            r.set("fingerprint", *fingerprint);
        return r;
    };
    struct Case {
        const char* what;
        CloudRecord local, ancestor;
        bool localWins;
    };
    // The first case gives local different bytes from the ancestor but the same fingerprint F1, so
    // it counts as unchanged. An ancestor asset that cannot be read proves no local change and the
    // server's attachment stays, whereas an ancestor with no blob at all makes the local one an
    // addition.
    const std::vector<Case> cases = {
        {"images with equal fingerprints", rec("image", other, "l.png", "F1"), rec("image", same1, "a.png", "F1"),
         false},
        {"image with another fingerprint", rec("image", same1, "l.png", "F2"), rec("image", same1, "a.png", "F1"),
         true},
        {"image fingerprint on one side only", rec("image", same1, "l.png", "F1"),
         rec("image", same1, "a.png", std::nullopt), true},
        {"kind changed to image", rec("image", same1, "l.png", "F1"), rec("richText", same1, "a.rtf", "F1"), true},
        {"rich text with other content", rec("richText", other, "l.rtf", "F"), rec("richText", same1, "a.rtf", "F"),
         true},
        {"rich text, same content, other name", rec("richText", same2, "b.rtf", "F"),
         rec("richText", same1, "a.rtf", "F"), false},
        {"ancestor asset unreadable", rec("richText", other, "l.rtf", "F"), rec("richText", unreadable, "a.rtf", "F"),
         false},
        {"ancestor asset without file", rec("richText", other, "l.rtf", "F"), rec("richText", noFile, "a.rtf", "F"),
         false},
        {"ancestor had no blob", rec("richText", same1, "l.rtf", "F"), rec("richText", std::nullopt, "", "F"), true},
        {"local dropped the blob", rec("richText", std::nullopt, "", "F"), rec("richText", same1, "a.rtf", "F"), true},
    };
    for (const auto& c : cases) {
        // The server copies the local kind and fingerprint, so the attachment is the only thing
        // the two sides can disagree on.
        const CloudRecord server =
            rec(c.local.string("kind").value_or(""), serverAsset, "server.rtf", c.local.string("fingerprint"));
        const CloudRecord merged = SyncPolicy::merge(c.local, server, c.ancestor);
        const auto& from = c.localWins ? c.local : server;
        // Path and asset must come from the same side; a mix would pair one side's file name with
        // the other's bytes.
        EXPECT_EQ(merged.string("blobPath"), from.string("blobPath")) << c.what;
        EXPECT_EQ(merged.asset("blob") != nullptr, from.asset("blob") != nullptr) << c.what;
        if (merged.asset("blob") && from.asset("blob"))
            EXPECT_EQ(merged.asset("blob")->path, from.asset("blob")->path) << c.what;
    }

    // Without an ancestor the local attachment replaces the server's.
    const CloudRecord merged = SyncPolicy::merge(rec("richText", same1, "l.rtf", "F"),
                                                 rec("richText", serverAsset, "s.rtf", "F"), std::nullopt);
    EXPECT_EQ(merged.string("blobPath"), "l.rtf");
}

TEST(SyncPolicy, AssetDigestStreamsTheFile) {
    QTemporaryDir dir;
    const QByteArray big(200'000, 'z'); // several pieces
    const CloudAsset asset{fileWith(dir, "big", big), {}, {}};
    // The digest is the raw 32-byte SHA-256, not its hex text, and must equal a hash taken over
    // the bytes in one go.
    EXPECT_EQ(SyncPolicy::assetDigest(&asset), QCryptographicHash::hash(big, QCryptographicHash::Sha256));
    EXPECT_EQ(SyncPolicy::assetDigest(&asset)->size(), 32);
    EXPECT_FALSE(SyncPolicy::assetDigest(nullptr));
    // A path with no file behind it gives no digest, just as a null asset does.
    const CloudAsset gone{dir.filePath("gone"), {}, {}};
    EXPECT_FALSE(SyncPolicy::assetDigest(&gone));
}

} // namespace
