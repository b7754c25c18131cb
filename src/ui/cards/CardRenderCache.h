#pragma once

#include "core/ClipTypes.h"
#include "core/text/CodeLanguage.h"
#include "core/text/StyledText.h"
#include "ui/cards/CardText.h"

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <functional>
#include <optional>

// The one process-wide memo of what cards and preview render again and again while the user
// scrolls: the code language of a text clip, highlighted code, decoded rich text, and the cards'
// text laid out in lines, so a card drawn again shapes nothing. Each entry is
// keyed by every input of its rendering, so an edit (new fingerprint or blob) or another colour
// scheme simply misses. A stored "none" is an answer like any other. Thread-safe: the rich-text
// decoding stores its results from worker threads.
class CardRenderCache {
public:
    static constexpr int languageLimit = 600;
    static constexpr int syntaxLimit = 200;
    static constexpr int richTextLimit = 150;
    static constexpr int layoutLimit = 200;
    static constexpr int characterLabelLimit = 600;

    // Font sizes in tenths of a point and length limits, parts of the keys.
    static constexpr int cardCodeFontTenths = 115;
    static constexpr int cardCodeLimit = 2400;
    static constexpr int cardRichFontTenths = 130;
    static constexpr int cardRichLimit = 2000;

    using Detector = std::function<std::optional<CodeLanguage>(const ClipItem&)>;

    // The detector is CodeDetector over the clip's fields unless a test gives another.
    explicit CardRenderCache(Detector detector = {});
    static CardRenderCache& shared();

    // None for anything but a text clip (without touching the cache); detected once per key.
    std::optional<CodeLanguage> detectedLanguage(const ClipItem& clip);

    static QString languageKey(const ClipItem& clip);
    static QString syntaxKey(const ClipItem& clip, CodeLanguage language, bool dark, int fontTenths, int limit);
    static QString richTextKey(const QString& blobsDir, const QString& blobName, bool dark, int fontTenths, int limit);
    // A clip's text as a body shows it: which body, the scheme, the font size and the search terms.
    static QString textKey(const ClipItem& clip, QStringView body, bool dark, int fontTenths, const QStringList& terms);
    // Laid-out text: the key of the text itself, then the width and the style it was laid out for.
    static QString layoutKey(const QString& textKey, double width, const CardText::Style& style);

    // A small thread-safe count-limited cache of values; absent means not computed yet.
    template <class T> class Memo {
    public:
        explicit Memo(int limit) : cache(limit) {}
        std::optional<T> find(const QString& key) const {
            QMutexLocker lock(&mutex);
            if (const T* value = cache.object(key))
                return *value;
            return std::nullopt;
        }
        void store(const QString& key, T value) {
            QMutexLocker lock(&mutex);
            cache.insert(key, new T(std::move(value)));
        }
        int count() const {
            QMutexLocker lock(&mutex);
            return static_cast<int>(cache.count());
        }
        void clear() {
            QMutexLocker lock(&mutex);
            cache.clear();
        }

    private:
        mutable QMutex mutex;
        QCache<QString, T> cache;
    };

    Memo<std::optional<CodeLanguage>> languages{languageLimit};
    Memo<StyledText> syntax{syntaxLimit};
    // None: reading or decoding failed; not tried again while the entry lasts.
    Memo<std::optional<StyledText>> richText{richTextLimit};
    // Main thread only: a layout is drawn by the thread that made it.
    Memo<CardText::Block> layouts{layoutLimit};
    // The footers' character counts, by clip id, fingerprint and interface language.
    Memo<QString> characterLabels{characterLabelLimit};

private:
    Detector detect;
};
