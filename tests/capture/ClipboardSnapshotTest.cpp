#include "TestSupport.h"

#include "capture/ClipboardSnapshot.h"
#include "core/testing/FakeClock.h"
#include "platform/fake/FakePasteboard.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::optional<ClipboardSnapshot> readAll(FakePasteboard& pb) {
    static FakeClock clock;
    return ClipboardSnapshot::read(pb, pb.changeCount(), {QStringLiteral("app"), QStringLiteral("App")}, std::nullopt,
                                   clock);
}

} // namespace

TEST(ClipboardSnapshotTest, AnExistingCopiedFileWinsAndNothingElseIsRead) {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("kept.txt"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt")));

    FakePasteboard pb;
    pb.setContents({{PasteboardTypes::fileURL, {}}, {PasteboardTypes::string, "names"}, {PasteboardTypes::png, "png"}});
    pb.setURLs({missing, QUrl::fromLocalFile(existing)});
    auto s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fileURLs, (QList<QUrl>{missing, QUrl::fromLocalFile(existing)}));
    EXPECT_FALSE(s->plainText);
    EXPECT_FALSE(s->imageData);

    // None of them exists: the list is kept and the other payloads are read as usual.
    QFile::remove(existing);
    s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fileURLs.size(), 2);
    EXPECT_EQ(s->plainText, QStringLiteral("names"));
    EXPECT_EQ(s->imageData, QByteArray("png"));
}

TEST(ClipboardSnapshotTest, PayloadsAreFilteredByPresenceOrderAndSize) {
    const QByteArray rtf16(16, 'r');
    const QByteArray rtf17(17, 'r');
    const QByteArray html(1024, 'h');
    const QByteArray rtfTooLarge(ClipboardSnapshot::maxRichTextBytes + 1, 'r');
    struct Case {
        const char* name;
        QList<QPair<QString, QByteArray>> contents;
        std::optional<QByteArray> image;
        std::optional<ClipboardSnapshot::RichText> rich;
        std::optional<QString> text;
    };
    const QList<Case> cases = {
        {"PNG before TIFF", {{PasteboardTypes::tiff, "tiff"}, {PasteboardTypes::png, "png"}}, QByteArray("png"), {}, {}},
        {"empty PNG falls to TIFF", {{PasteboardTypes::png, ""}, {PasteboardTypes::tiff, "tiff"}}, QByteArray("tiff"), {}, {}},
        {"JPEG after TIFF", {{PasteboardTypes::jpeg, "jpeg"}, {PasteboardTypes::heic, "heic"}}, QByteArray("jpeg"), {}, {}},
        {"RTF of 16 bytes dropped", {{PasteboardTypes::rtf, rtf16}}, {}, {}, {}},
        {"RTF of 17 bytes kept", {{PasteboardTypes::rtf, rtf17}}, {}, ClipboardSnapshot::RichText{rtf17, false}, {}},
        {"RTF before HTML", {{PasteboardTypes::html, html}, {PasteboardTypes::rtf, rtf17}}, {},
         ClipboardSnapshot::RichText{rtf17, false}, {}},
        {"oversized RTF gives way to HTML", {{PasteboardTypes::rtf, rtfTooLarge}, {PasteboardTypes::html, html}}, {},
         ClipboardSnapshot::RichText{html, true}, {}},
        {"empty string is no text", {{PasteboardTypes::string, ""}}, {}, {}, {}},
        {"text", {{PasteboardTypes::string, "words"}}, {}, {}, QStringLiteral("words")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard pb;
        pb.setContents(c.contents);
        auto s = readAll(pb);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->imageData, c.image);
        EXPECT_EQ(s->richText, c.rich);
        EXPECT_EQ(s->plainText, c.text);
        EXPECT_FALSE(s->fallbackImageData);
    }
}

TEST(ClipboardSnapshotTest, FallbackImageOnlyWithoutImageBytes) {
    FakePasteboard pb;
    pb.setContents({{PasteboardTypes::pdf, "%PDF"}});
    QImage rendered(4, 4, QImage::Format_ARGB32);
    pb.setImage(rendered);
    auto s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->imageData);
    EXPECT_TRUE(s->fallbackImageData);

    pb.setContents({{PasteboardTypes::pdf, "%PDF"}, {PasteboardTypes::png, "png"}});
    pb.setImage(rendered);
    s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->imageData, QByteArray("png"));
    EXPECT_FALSE(s->fallbackImageData);
}

TEST(ClipboardSnapshotTest, LinksComeFromTheURLTypeOrTheFirstNonFileURLObject) {
    FakePasteboard pb;
    pb.setContents({{PasteboardTypes::url, "https://example.org/a"}, {PasteboardTypes::string, "text"}});
    auto s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->urlString, QStringLiteral("https://example.org/a"));

    pb.setContents({{ClipboardSnapshot::webURLsWithTitleType, {}}});
    pb.setURLs({QUrl(QStringLiteral("https://example.org/b")), QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->urlString, QStringLiteral("https://example.org/b"));

    pb.setContents({{ClipboardSnapshot::webURLsWithTitleType, {}}});
    pb.setURLs({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    s = readAll(pb);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->urlString);
}

TEST(ClipboardSnapshotTest, AChangeAtAnyPointOfTheReadGivesNoSnapshot) {
    FakePasteboard pb;
    pb.setText(QStringLiteral("first"));
    const qint64 expected = pb.changeCount();
    FakeClock clock;
    pb.onNextPayloadRead([&] { pb.setText(QStringLiteral("second")); });
    EXPECT_FALSE(ClipboardSnapshot::read(pb, expected, {}, std::nullopt, clock));
    // Already at another change before reading: nothing is read at all.
    const int reads = pb.payloadReads();
    EXPECT_FALSE(ClipboardSnapshot::read(pb, expected, {}, std::nullopt, clock));
    EXPECT_EQ(pb.payloadReads(), reads);
}

TEST(ClipboardSnapshotTest, KeepsTheGivenTypesSourceAndTime) {
    FakePasteboard pb;
    pb.setText(QStringLiteral("t"));
    FakeClock clock(Date::fromSeconds(1'234'567));
    const ClipSource source{QStringLiteral("id"), std::nullopt};
    const QSet<QString> types{PasteboardTypes::string, PasteboardTypes::transient};
    auto s = ClipboardSnapshot::read(pb, pb.changeCount(), source, types, clock);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->types, types);
    EXPECT_EQ(s->source, source);
    EXPECT_EQ(s->capturedAt, Date::fromSeconds(1'234'567));
    EXPECT_EQ(pb.typeReads(), 0);
}
