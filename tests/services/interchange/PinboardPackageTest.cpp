/*
 * Checks how a pinboard becomes a package and how a package becomes a new pinboard. Small helpers
 * build a valid package as JSON, a test changes one part of it, and the import is judged both by
 * the error it throws and by what the store and its blob folder hold afterwards. Two outcomes must
 * be kept apart: a refused package leaves no pinboard behind, while an accepted one may still lose
 * single clips or attachments that cannot be used.
 */
#include "services/interchange/PinboardPackage.h"

#include "core/store/StoreTestSupport.h"
#include "services/interchange/InterchangeTestSupport.h"
#include "support/ImageFixtures.h"
#include "support/StoreFixture.h"

#include <QDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
using Kind = PinboardPackage::Error::Kind;

// Empty means that the call returned normally. Only the package's own error type is caught, so an
// exception of another type escapes and fails the test instead of passing for a refusal.
std::optional<Kind> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PinboardPackage::Error& error) {
        return error.kind();
    }
    return std::nullopt;
}

// dump() writes well-formed JSON, so input that must not parse is written as raw bytes in the
// tables below.
QByteArray bytesOf(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// A complete, valid package from which tests remove or replace one member at a time. The items are
// not checked here, so they may be of the wrong type on purpose. The library reads a braced list
// of pairs that begin with a string as an object.
Json package(Json items, int version = 1) {
    return {{"version", version}, {"name", "Shared"}, {"colorIndex", 11}, {"exportedAt", "2024-05-01T09:30:00Z"},
            {"items", std::move(items)}};
}

// The kind is plain text rather than a ClipKind, so that a kind the program does not know can be
// written too.
Json item(const char* kind, const char* text) {
    return {{"kind", kind}, {"text", text}, {"createdAt", "2024-05-01T09:30:00Z"}};
}

class PinboardPackageTest : public TemporaryStoreTest {
protected:
    // A stored clip on `board` with a blob of `bytes` named by its uuid and `extension`.
    qint64 addClip(ClipItem clip, qint64 board, const QByteArray& blob = {}, const QString& extension = {},
                   bool concealed = false) {
        // An empty blob means a clip without an attachment. The file is written straight into the
        // blob folder, and the clip stores only its name, not the whole path.
        if (!blob.isEmpty()) {
            clip.blobPath = clip.uuid + extension;
            writeBytes(store().blobsPath() + QLatin1Char('/') + *clip.blobPath, blob);
        }
        // The clip reaches its board in a second step, by the id that the insert returned.
        const qint64 id = store().insertClip(clip, false, concealed).id;
        store().moveClips({id}, board);
        return id;
    }

    QStringList blobFiles() { return QDir(store().blobsPath()).entryList(QDir::Files); }
};

TEST_F(PinboardPackageTest, RoundTripKeepsOrderContentAndAttachments) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Mine / yours"), 11);
    // The fraction of a second is there to be lost: the package holds whole seconds, and the
    // comparison after the import expects 1'700'000'000.
    ClipItem text = storedClip(QStringLiteral("first text"), ClipKind::text, 1'700'000'000.75);
    text.title = QStringLiteral("titled");
    text.sourceAppName = QStringLiteral("Editor");
    addClip(text, board.id);
    ClipItem rich = storedClip(QStringLiteral("Bold words"), ClipKind::richText, 1'700'000'010);
    const QByteArray rtf = "{\\rtf1\\ansi {\\b Bold words}}";
    addClip(rich, board.id, rtf, QStringLiteral(".rtf"));
    ClipItem image = storedClip(QString(), ClipKind::image, 1'700'000'020);
    const QByteArray png = ImageFixtures::png(40, 30);
    // storedClip() takes the fingerprint from the text, which is empty for an image, so it is
    // replaced by that of the picture's bytes.
    image.fingerprint = Fingerprint::data(png);
    image.meta = QStringLiteral("40 × 30");
    addClip(image, board.id, png, QStringLiteral(".png"));
    ClipItem link = storedClip(QStringLiteral("https://example.org"), ClipKind::link, 1'700'000'030);
    // The capital letters in the extension are deliberate: the package must name it "png".
    addClip(link, board.id, ImageFixtures::png(64, 64), QStringLiteral("-link.PNG"));
    ClipItem file = storedClip(QStringLiteral("/home/me/a.txt\n/home/me/b.txt"), ClipKind::file, 1'700'000'040);
    // A file clip that does have a blob, to show that its kind alone keeps the attachment out of
    // the package.
    addClip(file, board.id, "not exported", QStringLiteral(".png"));
    addClip(storedClip(QStringLiteral("concealed"), ClipKind::text, 1'700'000'050), board.id, {}, {}, true);

    // With concealed clips filtered out, this list holds the same five clips as the package and
    // can be compared with it one by one.
    ClipAccessFilter visible;
    visible.excludesConcealed = true;
    const QList<ClipItem> before = store().fetchClips(board.id, SearchQuery{}, 100, visible);
    const QByteArray bytes = PinboardPackage::exportPackage(board, store(), Date::fromSeconds(1'700'000'999.5));
    const Json json = Json::parse(bytes.toStdString());
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["colorIndex"], 11);
    // 1'700'000'000 is 22:13:20, and 999 seconds are 16 minutes and 39 seconds, which gives
    // 22:29:59. The remaining half second is cut off; rounding up would give 22:30:00.
    EXPECT_EQ(json["exportedAt"], "2023-11-14T22:29:59Z");
    ASSERT_EQ(json["items"].size(), 5u) << "the concealed clip is never exported";
    // The file lists the pinboard from its end to its start.
    EXPECT_EQ(json["items"][0]["text"], before.last().text.toStdString());
    EXPECT_EQ(json["items"][4]["text"], before.first().text.toStdString());
    for (const Json& entry : json["items"]) {
        const bool carries = entry["kind"] == "richText" || entry["kind"] == "image" || entry["kind"] == "link";
        EXPECT_EQ(entry.contains("attachmentBase64"), carries) << entry["kind"];
        // These members belong to the store the clip came from. An import makes its own uuid and
        // blob name, as the checks further down confirm.
        EXPECT_FALSE(entry.contains("uuid") || entry.contains("fingerprint") || entry.contains("blobPath"));
        if (entry["kind"] == "link")
            EXPECT_EQ(entry["attachmentExtension"], "png");
    }
    EXPECT_EQ(PinboardPackage::defaultFileName(board.name), QStringLiteral("Mine - yours.sorvantaboard"));

    // A separate, empty database, so that the counts below come from the imports alone and no clip
    // of the first store can be found in it.
    Database other(folder.filePath(QStringLiteral("other")));
    const Pinboard imported = PinboardPackage::importPackage(bytes, other);
    EXPECT_EQ(imported.name, board.name);
    EXPECT_EQ(imported.colorIndex, 11);
    const QList<ClipItem> after = other.fetchClips(imported.id, SearchQuery{}, 100);
    ASSERT_EQ(after.size(), 5);
    // The package lists the clips from the end, and a clip imported later stands before the
    // earlier ones, so the two reversals cancel out and equal positions hold the same clip.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(before.at(i).text.toStdString());
        EXPECT_EQ(after.at(i).kind, before.at(i).kind);
        EXPECT_EQ(after.at(i).text, before.at(i).text);
        EXPECT_EQ(after.at(i).title, before.at(i).title);
        EXPECT_EQ(after.at(i).sourceAppName, before.at(i).sourceAppName);
        EXPECT_EQ(after.at(i).createdAt.secondsSince1970, std::floor(before.at(i).createdAt.secondsSince1970));
        EXPECT_NE(after.at(i).uuid, before.at(i).uuid);
        EXPECT_TRUE(after.at(i).pinOrder.has_value());
        // Rich text, image and link come back with their blob. The file clip had one in the first
        // store and must not have one here.
        EXPECT_EQ(after.at(i).blobPath.has_value(), after.at(i).kind != ClipKind::text && after.at(i).kind != ClipKind::file);
        if (after.at(i).blobPath)
            EXPECT_TRUE(after.at(i).blobPath->startsWith(after.at(i).uuid)) << "blob names are made by us";
    }

    // The same file again: a second pinboard with separate clips.
    const Pinboard again = PinboardPackage::importPackage(bytes, other);
    EXPECT_NE(again.id, imported.id);
    EXPECT_EQ(other.fetchClips(again.id, SearchQuery{}, 100).size(), 5);
    // Five clips from each import: equal content is not merged across the two pinboards.
    EXPECT_EQ(other.fetchAllClips(false).size(), 10);
}

TEST_F(PinboardPackageTest, EmptyPinboardAndBlankName) {
    const Pinboard board = *store().createPinboard(QStringLiteral("Empty"), 2);
    const Json json = Json::parse(PinboardPackage::exportPackage(board, store()).toStdString());
    // An empty pinboard must give an empty list, not null or a missing member.
    EXPECT_TRUE(json["items"].is_array() && json["items"].empty());

    Json blank = package(Json::array());
    // A name of blanks alone is replaced by a default, while a package without the member is
    // refused in the next test.
    blank["name"] = " \n\t ";
    const Pinboard imported = PinboardPackage::importPackage(bytesOf(blank), store());
    EXPECT_EQ(imported.name, QStringLiteral("Imported Pinboard"));
    EXPECT_TRUE(store().fetchClips(imported.id, SearchQuery{}, 10).isEmpty());
}

TEST_F(PinboardPackageTest, RefusesHostilePackagesWithoutStoringAnything) {
    Json tooMany = Json::array();
    // The loop runs one past the bound. The entries are numbers, not clips, so the expected
    // tooLarge also shows that the count is judged before the entries themselves.
    for (int i = 0; i <= InputLimits::maxPackageClips; ++i)
        tooMany.push_back(0);
    // Two million brackets are far below the size bound and balance correctly, so depth alone is
    // the problem: a parser that called itself for each level could run out of stack.
    QByteArray deep = QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']');
    Json noText = item("text", "x");
    noText.erase("text");
    Json badDate = item("text", "x");
    badDate["createdAt"] = "yesterday";
    Json numberText = item("text", "x");
    numberText["text"] = 5;
    struct Row {
        const char* what;
        QByteArray bytes;
        // Empty where the package must be accepted.
        std::optional<Kind> expected;
    };
    // Each refused row breaks one rule, and the kind of error must match it. Version 0 is the one
    // row that is accepted. In the row of many values, maxValues zeros with a comma and one more
    // at the end make a list that is one over the bound.
    const std::vector<Row> rows = {
        {"over 64 MB", QByteArray(InputLimits::maxPackageBytes + 1, ' '), Kind::tooLarge},
        {"version 2", bytesOf(package(Json::array(), 2)), Kind::newer},
        {"version 0", bytesOf(package(Json::array({item("text", "old")}), 0)), std::nullopt},
        {"nesting bomb", deep, Kind::malformed},
        {"not JSON", "{\"version\": 1,", Kind::malformed},
        {"a list", "[]", Kind::malformed},
        {"too many items", bytesOf(package(tooMany)), Kind::tooLarge},
        {"millions of values under an unknown key",
         "{\"version\":1,\"extra\":[" + QByteArray("0,").repeated(PinboardPackage::maxValues) + "0]}", Kind::tooLarge},
        {"unknown kind", bytesOf(package(Json::array({item("video", "x")}))), Kind::malformed},
        {"text missing", bytesOf(package(Json::array({noText}))), Kind::malformed},
        {"text not a text", bytesOf(package(Json::array({numberText}))), Kind::malformed},
        {"bad date", bytesOf(package(Json::array({badDate}))), Kind::malformed},
        {"no name", bytesOf([] { Json p = package(Json::array()); p.erase("name"); return p; }()), Kind::malformed},
    };
    for (const Row& row : rows) {
        // Counted anew for each row, because the accepted row leaves a pinboard behind.
        const int pinboards = int(store().fetchPinboards().size());
        EXPECT_EQ(errorOf([&] { PinboardPackage::importPackage(row.bytes, store()); }), row.expected) << row.what;
        EXPECT_EQ(store().fetchPinboards().size(), pinboards + (row.expected ? 0 : 1)) << row.what;
    }
    EXPECT_TRUE(blobFiles().isEmpty());
}

// What breaks a bound is refused, never cut, as capture refuses a copy: a clip over a text bound is left out, a
// pinboard name over its bound refuses the package.
TEST_F(PinboardPackageTest, TextsAndNamesOverTheirBoundsAreRefused) {
    // Reading back two 4 MB texts can outlast a search's time budget on a slow machine, and the budget's answer
    // is the rows read so far: what is checked here is the import, not the budget.
    struct NoSearchBudget {
        // The setter returns the previous budget, so this one line both raises it and remembers
        // the old one. The destructor puts it back even when an assertion leaves the test early.
        int before = DatabaseTestAccess::setSearchTimeBudget(3'600'000);
        ~NoSearchBudget() { DatabaseTestAccess::setSearchTimeBudget(before); }
    } noSearchBudget;
    // The description doubles as the clip's text, so the clips that were kept can be recognized by
    // it afterwards.
    const auto named = [](const std::string& what, const char* key, const std::string& value) {
        Json entry = item("text", what.c_str());
        entry[key] = value;
        return entry;
    };
    std::string atLimit; // in two-byte letters
    // Each turn adds two bytes, so the text fills the limit in bytes with half as many letters.
    for (qsizetype i = 0; i < InputLimits::maxTextBytes / 2; ++i)
        atLimit += "\u00e9";
    struct Row {
        const char* what;
        Json entry;
        bool imported;
    };
    // Three of the seven rows are imported. For the title the bound lies between 1'000 and 1'001
    // characters, and one character too many costs the whole clip, not just the title.
    const std::vector<Row> rows = {
        {"text one byte under", item("text", std::string(InputLimits::maxTextBytes - 1, 'u').c_str()), true},
        {"text at the limit in two-byte letters", item("text", atLimit.c_str()), true},
        {"text one byte over", item("link", std::string(InputLimits::maxTextBytes + 1, 'o').c_str()), false},
        {"title at the limit", named("titled", "title", std::string(1'000, 't')), true},
        {"title one over", named("long title", "title", std::string(1'001, 't')), false},
        {"application name one over", named("long app", "sourceAppName", std::string(1'001, 'a')), false},
        {"meta of a million characters", named("long meta", "meta", std::string(1'000'000, 'm')), false},
    };
    Json entries = Json::array();
    std::vector<std::string> kept;
    for (const Row& row : rows) {
        entries.push_back(row.entry);
        if (row.imported)
            kept.push_back(row.entry.at("text").get<std::string>());
    }
    // All rows travel in one package, so a clip over its bound must not take its neighbours with
    // it.
    const Pinboard board = PinboardPackage::importPackage(bytesOf(package(entries)), store());
    std::vector<std::string> texts;
    for (const ClipItem& clip : store().fetchClips(board.id, SearchQuery{}, 100))
        texts.insert(texts.begin(), clip.text.toStdString()); // the pinboard lists the last one first
    EXPECT_EQ(texts, kept);

    // A 60 MB text, well within the size of a package, stores nothing.
    const Pinboard huge = PinboardPackage::importPackage(
        bytesOf(package(Json::array({item("text", std::string(60'000'000, 'x').c_str())}))), store());
    // The package itself is accepted: its pinboard is created and stays empty.
    EXPECT_TRUE(store().fetchClips(huge.id, SearchQuery{}, 10).isEmpty());

    struct NameRow {
        const char* what;
        std::string name;
        std::optional<Kind> expected;
    };
    // In the second row two blanks, 1'000 letters and one blank make 1'003 characters, yet it is
    // accepted: the length counts after the blanks around the name are removed.
    const std::vector<NameRow> names = {
        {"one under", std::string(999, 'n'), std::nullopt},
        {"at the limit, blanks around it", "  " + std::string(1'000, 'n') + " ", std::nullopt},
        {"one over", std::string(1'001, 'n'), Kind::tooLarge},
        {"a million characters", std::string(1'000'000, 'n'), Kind::tooLarge},
    };
    for (const NameRow& row : names) {
        Json p = package(Json::array({item("text", "x")}));
        p["name"] = row.name;
        const int pinboards = int(store().fetchPinboards().size());
        // Unlike a clip over its bound, a name over its bound stops the whole import, so the
        // number of pinboards must not change.
        EXPECT_EQ(errorOf([&] { PinboardPackage::importPackage(bytesOf(p), store()); }), row.expected) << row.what;
        EXPECT_EQ(store().fetchPinboards().size(), pinboards + (row.expected ? 0 : 1)) << row.what;
    }
}

TEST_F(PinboardPackageTest, AttachmentsThatCannotBeUsed) {
    // Every attachment made here claims an extension with a path in it. Rows that keep their blob
    // therefore also show that the stored name does not come from the package.
    const auto withAttachment = [](const char* kind, const char* text, const QByteArray& base64) {
        Json entry = item(kind, text);
        entry["attachmentBase64"] = base64.toStdString();
        entry["attachmentExtension"] = "../../evil.sh";
        return entry;
    };
    const QByteArray goodPng = ImageFixtures::png(30, 30).toBase64();
    struct Row {
        const char* what;
        Json entry;
        bool imported;
        // Read only for rows whose clip is imported.
        bool hasBlob;
    };
    // An image is nothing without its picture, so a picture that cannot be used removes the clip.
    // Links, plain text and rich text still have their words and lose only the attachment. Of the
    // two previews, 20 x 80 is dropped and 80 x 80 kept, so one short side is enough to reject it.
    const std::vector<Row> rows = {
        {"image with a good picture", withAttachment("image", "", goodPng), true, true},
        {"image with bad Base64", withAttachment("image", "", "iVBOR!!w0KGgo="), false, false},
        {"image with Base64 split over lines", withAttachment("image", "", goodPng.left(20) + "\n" + goodPng.mid(20)),
         false, false},
        {"image declaring 20000 x 20000", withAttachment("image", "", ImageFixtures::bombPng(20000, 20000).toBase64()),
         false, false},
        {"image over 8 MB", withAttachment("image", "", QByteArray(InputLimits::maxPackageAttachmentBytes + 3, 'A').toBase64()),
         false, false},
        {"image without attachment", item("image", ""), false, false},
        {"link with a 20 px preview", withAttachment("link", "https://a.example", ImageFixtures::png(20, 80).toBase64()),
         true, false},
        {"link with a good preview", withAttachment("link", "https://b.example", ImageFixtures::png(80, 80).toBase64()),
         true, true},
        {"text with an attachment", withAttachment("text", "plain", goodPng), true, false},
        {"rich text that is not RTF", withAttachment("richText", "words", "bm90IHJ0Zg=="), true, false},
    };
    for (const Row& row : rows) {
        // One package for each row, so the new pinboard holds that row's clip or nothing.
        const Pinboard board = PinboardPackage::importPackage(bytesOf(package(Json::array({row.entry}))), store());
        const QList<ClipItem> clips = store().fetchClips(board.id, SearchQuery{}, 10);
        // Asserted rather than expected, because first() below needs a clip to be there.
        ASSERT_EQ(clips.size(), row.imported ? 1 : 0) << row.what;
        if (row.imported) {
            EXPECT_EQ(clips.first().blobPath.has_value(), row.hasBlob) << row.what;
            if (clips.first().blobPath)
                EXPECT_TRUE(clips.first().blobPath->startsWith(clips.first().uuid)) << row.what;
        }
    }
    EXPECT_FALSE(QFile::exists(store().rootPath() + QStringLiteral("/evil.sh")));
}

TEST_F(PinboardPackageTest, StoreFailureRemovesTheBlobsOfThatImport) {
    // The trigger lets the import begin and makes it fail when it inserts the clip. Creating a
    // pinboard is not blocked, so the last check shows that a pinboard made before the failure is
    // gone as well.
    raw().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON clip BEGIN SELECT RAISE(ABORT, 'full'); END"));
    Json entry = item("image", "");
    entry["attachmentBase64"] = ImageFixtures::png(30, 30).toBase64().toStdString();
    // The failure starts in the database, so no particular type of exception is required.
    EXPECT_ANY_THROW(PinboardPackage::importPackage(bytesOf(package(Json::array({entry}))), store()));
    // Undoing a database transaction does not remove files, so the import has to delete what it
    // has already written to disk.
    EXPECT_TRUE(blobFiles().isEmpty());
    EXPECT_TRUE(QDir(store().thumbsPath()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(store().fetchPinboards().isEmpty());
}

TEST_F(PinboardPackageTest, ReadFileChecksKindAndSizeFirst) {
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that opened it without looking at its kind would hang the test.
    const QString fifo = folder.filePath(QStringLiteral("pipe.sorvantaboard"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(errorOf([&] { PinboardPackage::readFile(fifo); }), std::optional(Kind::unreadable));

    // A sparse file: refused by its size, before a byte is read.
    const QString huge = folder.filePath(QStringLiteral("huge.sorvantaboard"));
    writeBytes(huge, "{");
    // One real byte is written, and truncate() then moves the end of the file just past the bound
    // without filling the gap, so the test needs almost no disk space.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), InputLimits::maxPackageBytes + 1), 0);
    EXPECT_EQ(errorOf([&] { PinboardPackage::readFile(huge); }), std::optional(Kind::tooLarge));

    EXPECT_EQ(errorOf([&] { PinboardPackage::readFile(folder.filePath(QStringLiteral("missing"))); }),
              std::optional(Kind::unreadable));
    const QString good = folder.filePath(QStringLiteral("good.sorvantaboard"));
    writeBytes(good, bytesOf(package(Json::array())));
    // dump() writes the members in sorted order, so building the same package twice gives equal
    // bytes to compare.
    EXPECT_EQ(PinboardPackage::readFile(good), bytesOf(package(Json::array())));
}

} // namespace
