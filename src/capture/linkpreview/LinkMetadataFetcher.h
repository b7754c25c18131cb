#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// What a link's page tells about itself.
struct LinkMetadata {
    std::optional<QString> title; // trimmed, never empty
    QImage image;                 // the page's preview image, else its icon; null when neither could be loaded
    QUrl imageUrl;                // where `image` came from
};

// What one HTML document names: title and image candidates, resolved against the page (or its <base>).
struct LinkPageInfo {
    std::optional<QString> title; // og:title, else <title>; whitespace collapsed and trimmed
    QUrl imageUrl;                // og:image
    QUrl iconUrl;                 // the best <link rel=...icon>, else /favicon.ico of the page's origin
};

struct LinkFetchLimits {
    int timeoutMs = 8000; // the whole fetch: page, redirects and image
    int maxRedirects = 5;
    qint64 maxHtmlBytes = 2 * 1024 * 1024;
    qint64 maxImageBytes = 10 * 1024 * 1024;
};

// Fetches a page's title and preview image on a network thread of its own. Pages are outside input,
// so everything is capped: http and https only (also for every redirect and every image), a few redirects,
// bounded body sizes, a hard deadline, no cookies, no credentials.
class LinkMetadataFetcher {
public:
    using Limits = LinkFetchLimits;
    // Called exactly once, on the fetcher's network thread: nothing when the page could not be read
    // (network error, time-out, too large, refused scheme); otherwise the metadata, with or without image.
    using Completion = std::function<void(std::optional<LinkMetadata>)>;

    explicit LinkMetadataFetcher(Limits limits = Limits());
    // Stops the network thread; fetches still running complete with nothing.
    ~LinkMetadataFetcher();
    LinkMetadataFetcher(const LinkMetadataFetcher&) = delete;
    LinkMetadataFetcher& operator=(const LinkMetadataFetcher&) = delete;

    // Returns at once; callable from any thread.
    void fetch(const QUrl& url, Completion completion);

    const Limits& limits() const { return fetchLimits; }

    static bool isAllowedScheme(const QUrl& url);
    // Reads title, og:image and icon from a document of `contentType` (its charset is honoured) served at
    // `pageUrl`. Never fails: a malformed document gives what could be read before the damage.
    static LinkPageInfo parseDocument(const QByteArray& html, const QUrl& pageUrl,
                                      const QByteArray& contentType = QByteArray());
    // Decodes an image with caps on pixel count; a null image when it is not an image or too large.
    static QImage decodeImage(const QByteArray& bytes);

private:
    Limits fetchLimits;
    QThread* thread = nullptr;
    struct Context;
    Context* context = nullptr; // lives on `thread`
};
