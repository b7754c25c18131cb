/*
 * Checks the cache that keeps a card's detected code language, highlighted text, rich text and
 * other renderings between paints. The detector is passed in and counts its calls, so a test can
 * tell a kept answer from a fresh one. The key builders are static and compared with literal
 * strings, which pins the order of their fields. The limit is checked by filling a store directly.
 */
#include "../UiTestSupport.h"

#include "ui/cards/CardRenderCache.h"

#include <gtest/gtest.h>

namespace {

// Leaves `kind` at its default, which the cache accepts for detection. Source and full length are
// set here, so that a test can reset them and see the key change.
ClipItem textClip() {
    ClipItem c;
    c.id = 7;
    c.text = QStringLiteral("{\"a\": 1}");
    c.fingerprint = QStringLiteral("abc");
    c.sourceBundleID = QStringLiteral("code");
    c.fullCharacterCount = 9;
    return c;
}

} // namespace

TEST(CardRenderCache, DetectsOncePerKeyAndNeverForOtherKinds) {
    int detections = 0;
    CardRenderCache cache([&](const ClipItem&) {
        ++detections;
        return std::optional<CodeLanguage>();
    });
    ClipItem prose = textClip();
    EXPECT_EQ(cache.detectedLanguage(prose), std::nullopt);
    EXPECT_EQ(cache.detectedLanguage(prose), std::nullopt) << "the negative answer is kept";
    EXPECT_EQ(detections, 1);

    for (ClipKind kind : {ClipKind::richText, ClipKind::image, ClipKind::file, ClipKind::link}) {
        ClipItem other = prose;
        other.kind = kind;
        // The key holds no kind, so a clip that kept id 7 could find the prose entry and skip the
        // detector for the wrong reason.
        other.id = 100 + int(kind);
        EXPECT_EQ(cache.detectedLanguage(other), std::nullopt);
    }
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(cache.languages.count(), 1) << "other kinds leave the cache alone";

    // After eviction the answer is worked out again, the same.
    cache.languages.clear();
    EXPECT_EQ(cache.detectedLanguage(prose), std::nullopt);
    EXPECT_EQ(detections, 2);
}

TEST(CardRenderCache, EveryInputChangesTheKey) {
    const ClipItem base = textClip();
    // Id, fingerprint, source, truncation flag and full length, in that order. Below, an absent
    // source becomes an empty field and an absent length -1, so the number of fields stays the
    // same.
    EXPECT_EQ(CardRenderCache::languageKey(base), QStringLiteral("7|abc|code|0|9"));
    ClipItem bare = base;
    bare.sourceBundleID.reset();
    bare.fullCharacterCount.reset();
    EXPECT_EQ(CardRenderCache::languageKey(bare), QStringLiteral("7|abc||0|-1"));

    const std::vector<std::pair<const char*, std::function<void(ClipItem&)>>> changes = {
        {"id", [](ClipItem& c) { c.id = 8; }},
        {"fingerprint", [](ClipItem& c) { c.fingerprint = QStringLiteral("abd"); }},
        {"source application", [](ClipItem& c) { c.sourceBundleID = QStringLiteral("firefox-esr"); }},
        {"truncation", [](ClipItem& c) { c.isTextTruncated = true; }},
        {"full length", [](ClipItem& c) { c.fullCharacterCount = 10; }},
    };
    QSet<QString> keys{CardRenderCache::languageKey(base)};
    for (const auto& [name, change] : changes) {
        ClipItem c = base;
        change(c);
        // Compared with the base and with the keys of the earlier changes, since the set grows as
        // the loop goes on.
        EXPECT_TRUE(!keys.contains(CardRenderCache::languageKey(c))) << name;
        keys.insert(CardRenderCache::languageKey(c));
    }

    // The rendered texts: language, scheme, size and limit each give their own entry.
    EXPECT_EQ(CardRenderCache::syntaxKey(base, CodeLanguage::javascript, false, 115, 2400),
              QStringLiteral("7|abc|JS/TS|0|115|2400"));
    QSet<QString> syntax = {
        CardRenderCache::syntaxKey(base, CodeLanguage::json, false, 115, 2400),
        CardRenderCache::syntaxKey(base, CodeLanguage::json, true, 115, 2400),
        CardRenderCache::syntaxKey(base, CodeLanguage::swift, false, 115, 2400),
        CardRenderCache::syntaxKey(base, CodeLanguage::json, false, 130, 64000),
    };
    EXPECT_EQ(syntax.size(), 4);
    EXPECT_EQ(CardRenderCache::richTextKey(QStringLiteral("/d/blobs"), QStringLiteral("x.rtf"), true, 130, 2000),
              QStringLiteral("/d/blobs|x.rtf|1|130|2000"));
}

TEST(CardRenderCache, KeepsItsCountLimits) {
    CardRenderCache cache;
    // Distinct keys, 50 more than fit: the store must end at the limit exactly.
    for (int i = 0; i < CardRenderCache::syntaxLimit + 50; ++i)
        cache.syntax.store(QString::number(i), StyledText(QStringLiteral("x")));
    EXPECT_EQ(cache.syntax.count(), CardRenderCache::syntaxLimit);
    cache.richText.store(QStringLiteral("failed"), std::nullopt);
    // Two optionals are nested: the outer one says whether an entry exists, the inner one whether
    // there was a text to keep. A plain miss has no outer value.
    const auto failed = cache.richText.find(QStringLiteral("failed"));
    ASSERT_TRUE(failed.has_value()) << "a failure is an answer";
    EXPECT_FALSE(failed->has_value());
}
