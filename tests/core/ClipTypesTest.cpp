/*
 * Pins down the behaviour of clip items and the small types around them: digests, raw values,
 * titles, labels, equality and palette lookups. Most tests run a table of inputs and expected
 * results through one method, with clip() building the item. Labels and palette names depend on
 * the language held by the shared L10n object, so tests that need another language switch it
 * through LanguageScope, which puts the old one back at the end.
 */
#include "core/ClipTypes.h"
#include "core/L10n.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Sets just kind, text and title; other fields keep their defaults. A missing title and an empty
// one are different inputs here, and the title tests use both.
ClipItem clip(ClipKind kind, const QString& text, std::optional<QString> title = std::nullopt) {
    ClipItem item;
    item.kind = kind;
    item.text = text;
    item.title = std::move(title);
    return item;
}

// Switches the interface language for one test and restores it.
struct LanguageScope {
    AppLanguage previous;
    // The old language is read in the initialiser list, before the body changes it. Since the
    // destructor restores it, a test that leaves early through a failed assertion does not leak
    // its language into the next one.
    explicit LanguageScope(AppLanguage l) : previous(L10n::shared().language()) { L10n::shared().setLanguage(l); }
    ~LanguageScope() { L10n::shared().setLanguage(previous); }
};
} // namespace

// Besides matching the known digests, both entry points must agree: hashing a text equals hashing
// its UTF-8 bytes.
TEST(Fingerprint, MatchesPublishedSha256Digests) {
    const struct {
        QString text;
        const char* digest;
    } cases[] = {
        {QString(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QStringLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fingerprint::text(c.text), QString::fromLatin1(c.digest)) << c.text.toStdString();
        EXPECT_EQ(Fingerprint::data(c.text.toUtf8()), QString::fromLatin1(c.digest));
    }
    // The digest is over UTF-8 bytes, not UTF-16 units.
    EXPECT_EQ(Fingerprint::text(QStringLiteral("\u00e9")), Fingerprint::data(QByteArray("\xc3\xa9")));
}

// The round trip over all kinds also shows that no two share a raw value, since one of them would
// come back as the other. Lookup is case-sensitive, so a changed spelling would no longer be
// recognised.
TEST(ClipKind, RawValuesAreExact) {
    for (ClipKind kind : ClipKinds::all())
        EXPECT_EQ(ClipKinds::fromRawValue(ClipKinds::rawValue(kind)), kind);
    EXPECT_EQ(ClipKinds::rawValue(ClipKind::richText), QStringLiteral("richText"));
    EXPECT_FALSE(ClipKinds::fromRawValue(QStringLiteral("Text")));
    EXPECT_FALSE(ClipKinds::fromRawValue(QStringLiteral("richtext")));
    EXPECT_EQ(ClipKinds::fallbackColor(ClipKind::link), QColor::fromRgbF(0.45f, 0.36f, 0.95f));
}

// A file clip is titled by the last component of its first path, even after a trailing slash, and
// its count skips blank lines but is never below one. A link shows its host, or its text when it
// is no URL. A custom title replaces the display title everywhere here, but the header for text
// alone, not for a link. An empty title counts as none.
TEST(ClipItem, TitlesAndHeaderLabels) {
    const struct {
        ClipItem item;
        const char* displayTitle;
        const char* headerLabel;
    } cases[] = {
        {clip(ClipKind::file, QStringLiteral("/home/a/report.pdf\n\n/home/a/notes.txt\n")), "report.pdf", "2 Files"},
        {clip(ClipKind::file, QString()), "File", "1 File"},
        {clip(ClipKind::file, QStringLiteral("/home/a/photos/")), "photos", "1 File"},
        {clip(ClipKind::link, QStringLiteral("  https://example.org/path?q=1 \n")), "example.org", "Link"},
        {clip(ClipKind::link, QStringLiteral("https://example.org"), QStringLiteral("Example")), "Example", "Link"},
        {clip(ClipKind::link, QStringLiteral("not a url")), "not a url", "Link"},
        {clip(ClipKind::text, QStringLiteral("#ff8800")), "#ff8800", "Color"},
        {clip(ClipKind::text, QStringLiteral("hello")), "hello", "Text"},
        {clip(ClipKind::text, QStringLiteral("hello"), QStringLiteral("Greeting")), "Greeting", "Greeting"},
        {clip(ClipKind::text, QStringLiteral("hello"), QString()), "hello", "Text"},
        {clip(ClipKind::richText, QStringLiteral("styled")), "styled", "Rich Text"},
        {clip(ClipKind::image, QString()), "", "Image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.text.toStdString());
        EXPECT_EQ(c.item.displayTitle(), QString::fromUtf8(c.displayTitle));
        EXPECT_EQ(c.item.headerLabel(), QString::fromUtf8(c.headerLabel));
    }
    EXPECT_EQ(clip(ClipKind::file, QStringLiteral("/a\n\n/b\n")).filePaths(),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    // Paths are split at line breaks and not trimmed, because blanks are legal in file names;
    // trimming would point to a different file.
    EXPECT_EQ(clip(ClipKind::file, QStringLiteral(" /a \n")).filePaths(), QStringList{QStringLiteral(" /a ")});
}

TEST(ClipItem, LabelsFollowTheInterfaceLanguage) {
    // Declared before the labels are requested, as the wording is chosen when a label is built.
    // The first two checks cover the plural and the singular form.
    LanguageScope german(AppLanguage::german);
    EXPECT_EQ(clip(ClipKind::file, QStringLiteral("/a\n/b")).headerLabel(), QStringLiteral("2 Dateien"));
    EXPECT_EQ(clip(ClipKind::file, QString()).headerLabel(), QStringLiteral("1 Datei"));
    EXPECT_EQ(clip(ClipKind::text, QStringLiteral("rgb(1, 2, 3)")).headerLabel(), QStringLiteral("Farbe"));
    EXPECT_EQ(clip(ClipKind::text, QStringLiteral("abcde")).characterLabel(), QStringLiteral("5 Zeichen"));
}

TEST(ClipItem, CharacterLabel) {
    auto withCount = [](const QString& text, std::optional<int> full) {
        ClipItem item = clip(ClipKind::text, text);
        // A stored full count wins over the text, which may be just a preview: "a longer preview"
        // with a count of 1 is labelled "1 character". Without it the text itself is counted.
        item.fullCharacterCount = full;
        return item.characterLabel();
    };
    EXPECT_EQ(withCount(QStringLiteral("a longer preview"), 1), QStringLiteral("1 character"));
    EXPECT_EQ(withCount(QString(), std::nullopt), QStringLiteral("0 characters"));
    EXPECT_EQ(withCount(QStringLiteral("x"), std::nullopt), QStringLiteral("1 character"));
    EXPECT_EQ(withCount(QStringLiteral("preview"), 250000), QStringLiteral("250000 characters"));
    // Graphemes: CR LF, a flag and an accented letter made of two code points are one character each.
    EXPECT_EQ(withCount(QStringLiteral("a\r\nb\U0001F1E9\U0001F1EAe\u0301"), std::nullopt),
              QStringLiteral("5 characters"));
    // Over 128 KiB of UTF-8 the count is in UTF-16 units: each CR LF counts two.
    EXPECT_EQ(withCount(QStringLiteral("\r\n").repeated(70000), std::nullopt), QStringLiteral("140000 characters"));
    // 60000 pairs are 120000 bytes, below the limit of 131072, so each CR LF is one character. The
    // 70000 pairs above are 140000 bytes and fall on the other side.
    EXPECT_EQ(withCount(QStringLiteral("\r\n").repeated(60000), std::nullopt), QStringLiteral("60000 characters"));
}

TEST(ClipItem, EqualityIgnoresSourceAndUuid) {
    ClipItem a = clip(ClipKind::text, QStringLiteral("same"));
    a.uuid = QStringLiteral("u1");
    a.sourceAppName = QStringLiteral("Terminal");
    ClipItem b = a;
    b.uuid = QStringLiteral("u2");
    b.sourceBundleID = QStringLiteral("org.gnome.Terminal");
    b.sourceAppName = QStringLiteral("Other");
    EXPECT_EQ(a, b);
    b.isTextTruncated = true;
    EXPECT_NE(a, b);
    // Starting again from a keeps the next check to a single difference; otherwise the truncation
    // flag would still make the items unequal.
    b = a;
    // A pin order of 0 is a real position and must differ from the untouched default in a.
    b.pinOrder = 0;
    EXPECT_NE(a, b);
}

// The palette has eight entries and any int is a valid index. The C++ remainder keeps the sign, so
// -1 % 8 is -1 and needs correcting to 7. INT_MIN is a multiple of 8 and lands on 0, yet it cannot
// be negated without overflow; INT_MAX lands on 7.
TEST(PinboardPalette, IndexWrapsBothWays) {
    const auto& colors = PinboardPalette::colors();
    const struct {
        int index;
        int entry;
    } cases[] = {{0, 0}, {8, 0}, {16, 0}, {-8, 0}, {-1, 7}, {15, 7}, {3, 3}, {-5, 3}, {INT_MIN, 0}, {INT_MAX, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(PinboardPalette::color(c.index), colors[size_t(c.entry)].second) << c.index;
    EXPECT_EQ(colors[0].first, QStringLiteral("Rose"));
    EXPECT_EQ(colors[7].first, QStringLiteral("Slate"));
}

TEST(PinboardPalette, LocalizedNames) {
    LanguageScope french(AppLanguage::french);
    // Translation applies to palette names alone. Any other name is returned as it is, even a word
    // such as "File" that the interface uses elsewhere as a label.
    EXPECT_EQ(PinboardPalette::localizedName(QStringLiteral("Blue")), QStringLiteral("Bleu"));
    EXPECT_EQ(PinboardPalette::localizedName(QStringLiteral("File")), QStringLiteral("File")); // not a palette name
    EXPECT_EQ(PinboardPalette::localizedName(QStringLiteral("Work")), QStringLiteral("Work"));
}

// As with clip kinds, raw values must survive a round trip, and lookup rejects unknown words and
// different capitals instead of falling back to a default.
TEST(AppearanceEnums, RawValues) {
    for (PanelPosition p : PanelPositions::all())
        EXPECT_EQ(PanelPositions::fromRawValue(PanelPositions::rawValue(p)), p);
    for (CardDensity d : CardDensities::all())
        EXPECT_EQ(CardDensities::fromRawValue(CardDensities::rawValue(d)), d);
    for (CardHeaderStyle s : CardHeaderStyles::all())
        EXPECT_EQ(CardHeaderStyles::fromRawValue(CardHeaderStyles::rawValue(s)), s);
    EXPECT_EQ(PanelPositions::rawValue(PanelPosition::window), QStringLiteral("window"));
    EXPECT_FALSE(PanelPositions::fromRawValue(QStringLiteral("Bottom")));
    EXPECT_FALSE(CardDensities::fromRawValue(QStringLiteral("huge")));
    EXPECT_TRUE(PanelPositions::isVertical(PanelPosition::left));
    EXPECT_TRUE(PanelPositions::isVertical(PanelPosition::right));
    EXPECT_FALSE(PanelPositions::isVertical(PanelPosition::window));
}
