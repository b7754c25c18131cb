/*
 * Works out which code language a text clip holds, remembering the answer, and builds the string
 * keys for the other memos, whose users call find and store themselves. A layout key extends a
 * text key, so whatever changes the text key also changes its layouts. An input missing from a key
 * would let a stale rendering be served.
 */
#include "ui/cards/CardRenderCache.h"

#include "core/text/CodeDetector.h"

// An empty detector is replaced here, so detectedLanguage() can call it unchecked.
CardRenderCache::CardRenderCache(Detector detector) : detect(std::move(detector)) {
    if (!detect) {
        detect = [](const ClipItem& clip) {
            return CodeDetector::detect(clip.text, clip.sourceBundleID, clip.isTextTruncated,
                                        clip.fullCharacterCount ? std::optional<qint64>(*clip.fullCharacterCount)
                                                                : std::nullopt);
        };
    }
}

CardRenderCache& CardRenderCache::shared() {
    static CardRenderCache instance;
    return instance;
}

std::optional<CodeLanguage> CardRenderCache::detectedLanguage(const ClipItem& clip) {
    if (clip.kind != ClipKind::text)
        return std::nullopt;
    const QString key = languageKey(clip);
    // The outer optional tells whether an entry exists, the inner one is the stored answer: a clip
    // without a detected language returns here too, instead of being detected again.
    if (const std::optional<std::optional<CodeLanguage>> hit = languages.find(key))
        return *hit;
    // No memo lock is held while detecting: two threads that miss together both detect, and the
    // later store replaces the earlier.
    const std::optional<CodeLanguage> language = detect(clip);
    languages.store(key, language);
    return language;
}

// A missing character count is written as -1, which keeps it apart from a count of 0.
QString CardRenderCache::languageKey(const ClipItem& clip) {
    // The fingerprint stands for the text.
    return QString::number(clip.id) + u'|' + clip.fingerprint + u'|' + clip.sourceBundleID.value_or(QString()) + u'|' +
           (clip.isTextTruncated ? u'1' : u'0') + u'|' +
           QString::number(clip.fullCharacterCount ? qint64(*clip.fullCharacterCount) : qint64(-1));
}

QString CardRenderCache::syntaxKey(const ClipItem& clip, CodeLanguage language, bool dark, int fontTenths, int limit) {
    return QString::number(clip.id) + u'|' + clip.fingerprint + u'|' + CodeLanguages::rawValue(language) + u'|' +
           (dark ? u'1' : u'0') + u'|' + QString::number(fontTenths) + u'|' + QString::number(limit);
}

QString CardRenderCache::richTextKey(const QString& blobsDir, const QString& blobName, bool dark, int fontTenths,
                                     int limit) {
    return blobsDir + u'|' + blobName + u'|' + (dark ? u'1' : u'0') + u'|' + QString::number(fontTenths) + u'|' +
           QString::number(limit);
}

QString CardRenderCache::textKey(const ClipItem& clip, QStringView body, bool dark, int fontTenths,
                                 const QStringList& terms) {
    // Terms never hold white space: they were split at it.
    return QString::number(clip.id) + u'|' + clip.fingerprint + u'|' + body.toString() + u'|' + (dark ? u'1' : u'0') + u'|' +
           QString::number(fontTenths) + u'|' + terms.join(u' ');
}

QString CardRenderCache::layoutKey(const QString& textKey, double width, const CardText::Style& style) {
    // Widths count in hundredths: 212.5 becomes 21250, and 212.501 shares its entry. The style's
    // colour is left out because draw() sets it when painting.
    return textKey + u'|' + QString::number(qRound64(width * 100)) + u'|' + QString::number(style.font.pixelSize()) +
           u'|' + QString::number(style.font.weight()) + u'|' + style.font.family() + u'|' +
           QString::number(qRound64(style.lineSpacing * 100)) + u'|' + QString::number(style.maxLines);
}
