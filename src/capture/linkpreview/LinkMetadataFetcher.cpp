/*
 * Turns a web address into a title and one preview image, working on a thread of its own. A
 * request is queued to a context object there, which creates a job that loads the page, follows
 * redirects by hand, and scans the HTML for a title, a preview image and an icon. The job then
 * loads at most one image and decodes it at reduced size. The parts share no locked state: limits
 * and callback are handed over with the queued call, and after that the job and its network
 * objects are touched on that thread alone. Callbacks run on that thread too.
 */
#include "capture/linkpreview/LinkMetadataFetcher.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

// Decoded previews are scaled down anyway; refuse pixel bombs before they are allocated.
constexpr qint64 maxImagePixels = 40LL * 1000 * 1000;
// Catches long thin images that the pixel cap lets through: 20000x10 is only 200,000 pixels but is
// refused for its side.
constexpr int maxImageSide = 16384;
// Leaves room for the largest accepted image: 40 million pixels at 4 bytes each take about 153
// MiB.
constexpr int decodeAllocationLimitMiB = 200;
// Larger images are decoded scaled (where the format allows) to this longer side.
constexpr int decodeTargetSide = 1440;
// Qt's own read buffer per reply, so a fast server cannot make it buffer without bound.
constexpr qint64 replyReadBufferBytes = 256 * 1024;
// Where the charset of a document without one in its Content-Type is looked for.
constexpr int charsetSniffBytes = 4096;

// A jar that stays empty: it hands out no cookies and stores none, so nothing carries over from
// one fetch to the next through the shared network manager.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// ---- HTML reading -------------------------------------------------------------------------------

bool isSpace(QChar c) {
    // The ASCII set that separates tag names and attributes. It is narrower than QChar::isSpace(),
    // so a no-break space inside an unquoted value does not end that value.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Joins runs of whitespace into one space and trims both ends. A space is only noted when seen and
// is written just before the next visible character, so a trailing run is never written: "  a \n b
// " becomes "a b".
QString collapseWhitespace(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool pendingSpace = false;
    for (QChar c : s) {
        if (c.isSpace()) {
            // Stays false while nothing has been written yet, which is what drops leading
            // whitespace.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

// Replaces numeric references and a short list of named ones in a single pass. Output is not
// scanned again, so "&amp;lt;" gives the text "&lt;" and not "<". Whatever is not recognised stays
// in the text as written.
QString decodeEntities(const QString& s) {
    if (!s.contains(u'&'))
        return s;
    static const QList<QPair<QString, QString>> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},       {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},      {QStringLiteral("nbsp"), QString(QChar(0xA0))},
        {QStringLiteral("ndash"), QString(QChar(0x2013))},  {QStringLiteral("mdash"), QString(QChar(0x2014))},
        {QStringLiteral("hellip"), QString(QChar(0x2026))}, {QStringLiteral("copy"), QString(QChar(0xA9))},
        {QStringLiteral("reg"), QString(QChar(0xAE))},      {QStringLiteral("trade"), QString(QChar(0x2122))},
        {QStringLiteral("lsquo"), QString(QChar(0x2018))},  {QStringLiteral("rsquo"), QString(QChar(0x2019))},
        {QStringLiteral("ldquo"), QString(QChar(0x201C))},  {QStringLiteral("rdquo"), QString(QChar(0x201D))},
        {QStringLiteral("middot"), QString(QChar(0xB7))},   {QStringLiteral("bull"), QString(QChar(0x2022))},
    };
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        QChar c = s[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        qsizetype semi = s.indexOf(u';', i + 1);
        // A reference must close within 12 characters of its ampersand, so a bare "&" in running
        // text is not paired with a semicolon much further on. "&hellip;" has its semicolon at
        // distance 7.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        QString name = s.mid(i + 1, semi - i - 1);
        bool done = false;
        if (name.startsWith(u'#')) {
            bool ok = false;
            // Both number forms are read: "&#x2014;" takes "2014" as hexadecimal and "&#8212;"
            // takes "8212" as decimal, giving the same dash. With no valid digits ok stays false
            // and the text is kept.
            uint code = (name.size() > 1 && (name[1] == u'x' || name[1] == u'X')) ? name.mid(2).toUInt(&ok, 16)
                                                                                  : name.mid(1).toUInt(&ok, 10);
            // Zero, surrogate halves and values above the Unicode maximum are not characters, so
            // they are left as literal text.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                char32_t cp = code;
                out += QString::fromUcs4(&cp, 1);
                done = true;
            }
        } else {
            for (const auto& [key, value] : named) {
                if (name == key) {
                    out += value;
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            i = semi + 1;
        } else {
            // Only the ampersand is copied and scanning goes on right behind it, so a valid
            // reference inside the rejected stretch is still found: "&x&lt;" gives "&x<".
            out += c;
            ++i;
        }
    }
    return out;
}

// A start tag with its attributes in document order. Keys are lower case and values already have
// their entities decoded, so callers must not decode them again.
struct Tag {
    QString name; // lower case
    QList<QPair<QString, QString>> attributes;
    // The first of several attributes with the same key wins. A missing attribute and an empty one
    // both give an empty string; hasAttribute() tells them apart.
    QString attribute(const QString& key) const {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return v;
        return QString();
    }
    bool hasAttribute(const QString& key) const {
        return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == key; });
    }
};

// A forgiving scanner over the document's tags. It never reads past the end and stops at the first
// construct it cannot finish (an unclosed quote or tag), keeping what it found before.
class TagScanner {
public:
    // Keeps a reference to the text and does not copy it, so the string must outlive the scanner.
    explicit TagScanner(const QString& text) : s(text) {}

    // The next start tag, or nothing at the end of the document.
    std::optional<Tag> next() {
        while (true) {
            qsizetype lt = s.indexOf(u'<', pos);
            if (lt < 0 || lt + 1 >= s.size())
                return std::nullopt;
            pos = lt + 1;
            QChar c = s[pos];
            // Comments are tested before other "<!" constructs because they may contain ">" and
            // end only at "-->". Tags inside a comment are therefore not reported.
            if (s.mid(pos, 3) == QStringLiteral("!--")) {
                qsizetype end = s.indexOf(QStringLiteral("-->"), pos + 3);
                if (end < 0)
                    return std::nullopt;
                pos = end + 3;
                continue;
            }
            // Declarations, processing instructions and end tags are skipped up to the next ">";
            // callers see start tags only.
            if (c == u'!' || c == u'?' || c == u'/') {
                qsizetype end = s.indexOf(u'>', pos);
                if (end < 0)
                    return std::nullopt;
                pos = end + 1;
                continue;
            }
            // A "<" not followed by a letter is plain text, as in "a < b". The position is already
            // behind it, so the search moves on.
            if (!c.isLetter())
                continue;
            Tag tag;
            qsizetype start = pos;
            while (pos < s.size() && !isSpace(s[pos]) && s[pos] != u'>' && s[pos] != u'/')
                ++pos;
            tag.name = s.mid(start, pos - start).toLower();
            if (!readAttributes(tag))
                return std::nullopt;
            return tag;
        }
    }

    // The raw text of an element whose start tag was just read, up to its end tag (consumed).
    std::optional<QString> rawTextUntilEndOf(const QString& name) {
        // Callers pass the name in lower case as read from the tag; the search ignores case, so
        // "</TITLE>" closes "title".
        QString closing = QStringLiteral("</") + name;
        qsizetype end = s.indexOf(closing, pos, Qt::CaseInsensitive);
        if (end < 0)
            return std::nullopt;
        QString text = s.mid(pos, end - pos);
        qsizetype gt = s.indexOf(u'>', end);
        // An end tag cut off before its ">" leaves the scanner at the end of the text, so the
        // element's content is still returned and the following next() finds nothing.
        pos = gt < 0 ? s.size() : gt + 1;
        return text;
    }

    bool skipRawTextOf(const QString& name) { return rawTextUntilEndOf(name).has_value(); }

private:
    // Reads attributes up to and including the closing ">". False means the text ended inside the
    // tag, and next() then drops the tag. Each round consumes at least one character: when the key
    // is empty the current character is "=", which is consumed below, so the loop cannot stall.
    bool readAttributes(Tag& tag) {
        while (true) {
            while (pos < s.size() && (isSpace(s[pos]) || s[pos] == u'/'))
                ++pos;
            if (pos >= s.size())
                return false;
            if (s[pos] == u'>') {
                ++pos;
                return true;
            }
            qsizetype start = pos;
            while (pos < s.size() && !isSpace(s[pos]) && s[pos] != u'=' && s[pos] != u'>' && s[pos] != u'/')
                ++pos;
            QString key = s.mid(start, pos - start).toLower();
            while (pos < s.size() && isSpace(s[pos]))
                ++pos;
            QString value;
            if (pos < s.size() && s[pos] == u'=') {
                ++pos;
                while (pos < s.size() && isSpace(s[pos]))
                    ++pos;
                if (pos >= s.size())
                    return false;
                // A quoted value runs to the same kind of quote and may hold ">", spaces and the
                // other quote.
                if (s[pos] == u'"' || s[pos] == u'\'') {
                    QChar quote = s[pos];
                    qsizetype end = s.indexOf(quote, pos + 1);
                    if (end < 0)
                        return false;
                    value = s.mid(pos + 1, end - pos - 1);
                    pos = end + 1;
                } else {
                    qsizetype vstart = pos;
                    // A slash does not end an unquoted value, so href=/a/b yields "/a/b" whole.
                    while (pos < s.size() && !isSpace(s[pos]) && s[pos] != u'>')
                        ++pos;
                    value = s.mid(vstart, pos - vstart);
                }
            }
            // An attribute without "=" is stored with an empty value; a value without a name is
            // dropped.
            if (!key.isEmpty())
                tag.attributes.append({key, decodeEntities(value)});
        }
    }

    const QString& s;
    qsizetype pos = 0;
};

// Takes the charset parameter from a Content-Type value, without its quotes: text/html;
// charset="utf-8" gives utf-8. The result is empty when there is no such parameter, which sends
// decodeDocument() on to the document itself.
QByteArray charsetFromContentType(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (const QByteArray& part : parts) {
        QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray value = p.mid(8).trimmed();
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return QByteArray();
}

// A plain byte search that serves both ways of declaring a charset in a meta tag, charset="utf-8"
// and content="text/html; charset=utf-8". It works on raw bytes because the text cannot be decoded
// before the charset is known. Only the first match counts.
QByteArray sniffCharset(const QByteArray& html) {
    QByteArray head = html.left(charsetSniffBytes).toLower();
    qsizetype at = head.indexOf("charset=");
    if (at < 0)
        return QByteArray();
    qsizetype i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' '))
        ++i;
    qsizetype start = i;
    while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_'))
        ++i;
    return head.mid(start, i - start);
}

// Picks the encoding in order of precedence: a UTF-8 byte order mark, the HTTP header, then the
// document's own declaration. A charset the decoder does not know, or one that fails on these
// bytes, falls back to UTF-8, so some text is returned in every case.
QString decodeDocument(const QByteArray& html, const QByteArray& contentType) {
    if (html.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(html.mid(3));
    QByteArray charset = charsetFromContentType(contentType);
    if (charset.isEmpty())
        charset = sniffCharset(html);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            QString text = decoder.decode(html);
            if (!decoder.hasError())
                return text;
        }
    }
    return QString::fromUtf8(html);
}

// Scores a link tag as a preview icon, 0 meaning it is not one. The rel value is compared word by
// word, so "shortcut icon" counts as an icon and "mask-icon" does not. A plain icon with sizes
// "32x32 64x64" scores 1000 + 64 = 1064.
int iconRank(const Tag& tag) {
    const QStringList rels = tag.attribute(QStringLiteral("rel")).toLower().split(u' ', Qt::SkipEmptyParts);
    // A touch icon is large (usually 180 px); a plain icon is often 16 px and too small for a preview.
    int rank = 0;
    if (rels.contains(QStringLiteral("apple-touch-icon")) ||
        rels.contains(QStringLiteral("apple-touch-icon-precomposed")))
        rank = 2000;
    else if (rels.contains(QStringLiteral("icon")))
        rank = 1000;
    else
        return 0;
    // sizes="32x32 64x64": prefer the largest declared side.
    int best = 0;
    for (const QString& size : tag.attribute(QStringLiteral("sizes")).toLower().split(u' ', Qt::SkipEmptyParts)) {
        if (size == QStringLiteral("any")) {
            best = 999;
            break;
        }
        // Capped at 999 so that size orders icons only within their kind: the best plain icon
        // reaches 1999 and stays below a touch icon with no sizes, at 2000. A width that is not a
        // number counts as 0.
        best = std::max(best, std::min(999, size.section(u'x', 0, 0).toInt()));
    }
    return rank + best;
}

// Makes a reference absolute. An empty or malformed one gives an invalid URL, which callers test
// with isValid(); the scheme is not checked here but in FetchJob::request().
QUrl resolve(const QUrl& base, const QString& reference) {
    QString trimmed = reference.trimmed();
    if (trimmed.isEmpty())
        return QUrl();
    QUrl relative(trimmed);
    if (!relative.isValid())
        return QUrl();
    return base.resolved(relative);
}

// ---- Fetching -------------------------------------------------------------------------------------

struct FetchLimits {
    int maxRedirects;
    qint64 maxHtmlBytes;
    qint64 maxImageBytes;
};

// One fetch: the page (with its redirects), then at most one image. Lives on the network thread.
class FetchJob : public QObject {
public:
    FetchJob(QNetworkAccessManager* nam, LinkMetadataFetcher::Limits limits, LinkMetadataFetcher::Completion completion,
             QObject* parent)
        : QObject(parent), nam(nam), limits(limits), completion(std::move(completion)) {}

    // Calls the completion only if finishWith() has not already taken it, so each fetch is
    // answered exactly once.
    ~FetchJob() override {
        dropReply();
        if (completion)
            completion(std::nullopt); // the fetcher went away first
    }

    void start(const QUrl& url) {
        // One timer covers the whole job, page, redirects and image together. It is not restarted
        // between stages.
        deadline = new QTimer(this);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, this, [this] { timedOut(); });
        deadline->start(limits.timeoutMs);
        request(url);
    }

private:
    enum class Stage { page, image };

    void request(const QUrl& url) {
        // The previous reply goes first, so none of its late signals can add bytes to the new
        // body.
        dropReply();
        // Every hop passes this check: the first address, each redirect target and the image. That
        // holds because redirects are manual; if Qt followed them itself, targets would not come
        // through here.
        if (!LinkMetadataFetcher::isAllowedScheme(url))
            return stageFailed();
        body.clear();
        current = url;
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/5.0 (X11; Linux x86_64) Sorvanta"));
        req.setRawHeader("Accept", stage == Stage::page
                                       ? QByteArrayLiteral("text/html,application/xhtml+xml;q=0.9,*/*;q=0.5")
                                       : QByteArrayLiteral("image/*,*/*;q=0.5"));
        reply = nam->get(req);
        // With a bounded buffer, Qt reads on from the network only as readSome() empties it, so
        // the size cap takes effect while data arrives.
        reply->setReadBufferSize(replyReadBufferBytes);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this] { headersArrived(); });
        QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { readSome(); });
        QObject::connect(reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
    }

    // Applies to the current stage, so stage must be set before the request it belongs to.
    qint64 cap() const { return stage == Stage::page ? limits.maxHtmlBytes : limits.maxImageBytes; }

    bool isRedirect() const {
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 300 && status < 400 && reply->hasRawHeader("Location");
    }

    void headersArrived() {
        if (!reply)
            return;
        // Follow a redirect as soon as its headers are in: its body is not needed and may never end.
        if (isRedirect())
            return followRedirect();
        QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Refuses an oversized body before reading it. The length may be missing, so readSome()
        // also counts the bytes that really arrive.
        if (length.isValid() && length.toLongLong() > cap())
            return stageFailed();
    }

    void followRedirect() {
        QUrl target = resolve(current, QString::fromUtf8(reply->rawHeader("Location")));
        // Counts before comparing: with a limit of 5, the fifth redirect is followed and the sixth
        // fails the stage.
        if (++redirects > limits.maxRedirects || !target.isValid())
            return stageFailed();
        request(target); // refuses schemes other than http and https
    }

    void readSome() {
        // Tests reply on every round because it becomes null once the reply is dropped.
        while (reply && reply->bytesAvailable() > 0) {
            QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), replyReadBufferBytes));
            if (chunk.isEmpty())
                break;
            body += chunk;
            // A body of exactly the cap is accepted. As a chunk holds at most 256 KiB, the body
            // goes over the cap by no more than that before the stage fails.
            if (body.size() > cap())
                return stageFailed();
        }
    }

    void replyFinished() {
        if (!reply)
            return;
        if (isRedirect())
            return followRedirect();
        // Collects what is still buffered at the end. This can exceed the cap and end the job,
        // hence the second null test.
        readSome();
        if (!reply)
            return;
        if (reply->error() != QNetworkReply::NoError)
            return stageFailed();
        // Header and address are copied out before the reply is dropped, as both are needed
        // afterwards.
        QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        QUrl finalUrl = current;
        dropReply();
        if (stage == Stage::page)
            pageArrived(contentType, finalUrl);
        else
            imageArrived();
    }

    void pageArrived(const QByteArray& contentType, const QUrl& pageUrl) {
        QByteArray type = contentType.split(';').first().trimmed().toLower();
        // A missing type is treated as HTML. Other types are not parsed, and the job completes
        // with neither title nor image instead of failing.
        bool isHtml = type.isEmpty() || type == "text/html" || type == "application/xhtml+xml";
        LinkPageInfo info;
        if (isHtml)
            info = LinkMetadataFetcher::parseDocument(body, pageUrl, contentType);
        body.clear();
        result.title = info.title;
        pageDone = true;
        // The page's own image, else its icon.
        QUrl image = info.imageUrl.isValid() ? info.imageUrl : info.iconUrl;
        if (!isHtml || !image.isValid() || !LinkMetadataFetcher::isAllowedScheme(image))
            return complete();
        stage = Stage::image;
        // The image gets its own redirect allowance but shares the time that is left.
        redirects = 0;
        result.imageUrl = image;
        request(image);
    }

    void imageArrived() {
        result.image = LinkMetadataFetcher::decodeImage(body);
        body.clear();
        // An undecodable image also clears its address, so a result carries an image address only
        // together with an image.
        if (result.image.isNull())
            result.imageUrl = QUrl();
        complete();
    }

    // The page failing means no metadata; the image failing only means no image.
    void stageFailed() {
        dropReply();
        if (stage == Stage::page || !pageDone)
            return fail();
        result.image = QImage();
        result.imageUrl = QUrl();
        complete();
    }

    void timedOut() {
        if (!completion)
            return;
        // Running out of time during the image stage still delivers the title already found.
        stageFailed();
    }

    void complete() { finishWith(std::move(result)); }

    void fail() { finishWith(std::nullopt); }

    void finishWith(std::optional<LinkMetadata> value) {
        dropReply();
        if (deadline)
            deadline->stop();
        // The completion is moved out and cleared before it is called, so neither a late timeout
        // nor the destructor can call it a second time.
        auto done = std::move(completion);
        completion = nullptr;
        if (done)
            done(std::move(value));
        // Deferred because this usually runs inside a signal handler of the job, whose callers on
        // the stack still use the object.
        deleteLater();
    }

    // Safe to call at any time, also without a reply. The order matters: the member is cleared and
    // the signals are disconnected before abort(), because abort() emits finished() and would
    // otherwise re-enter replyFinished().
    void dropReply() {
        if (!reply)
            return;
        QPointer<QNetworkReply> r = reply;
        reply = nullptr;
        if (!r)
            return;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }

    QNetworkAccessManager* nam;
    LinkMetadataFetcher::Limits limits;
    LinkMetadataFetcher::Completion completion;
    QTimer* deadline = nullptr;
    // A guarded pointer, because the replies belong to the network manager, which can be destroyed
    // before the job when the context goes away.
    QPointer<QNetworkReply> reply;
    Stage stage = Stage::page;
    QUrl current;
    QByteArray body;
    int redirects = 0;
    bool pageDone = false;
    // Filled step by step, the title after the page and the image after its download, then moved
    // out by complete().
    LinkMetadata result;
};

} // namespace

// Owns the network access manager; lives on the fetcher's thread.
struct LinkMetadataFetcher::Context : public QObject {
    QNetworkAccessManager* nam = nullptr;
    // Creates the manager on first use and not in a constructor: the context is built on the
    // caller's thread, while this runs on the fetcher's thread, where the manager has to live.
    QNetworkAccessManager* manager() {
        if (!nam) {
            nam = new QNetworkAccessManager(this);
            nam->setCookieJar(new NoCookieJar(nam));
            // Keeps the manager from remembering which hosts asked for HTTPS and rewriting later
            // requests to them.
            nam->setStrictTransportSecurityEnabled(false);
            nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return nam;
    }
};

LinkMetadataFetcher::LinkMetadataFetcher(Limits limits) : fetchLimits(limits) {
    thread = new QThread();
    thread->setObjectName(QStringLiteral("LinkMetadataFetcher"));
    context = new Context();
    // Must happen before any call is queued, as queued calls run on the thread the context belongs
    // to.
    context->moveToThread(thread);
    thread->start(QThread::LowPriority);
}

// Blocks until the context is gone, so all completions have run when it returns. It must not run
// on the fetcher's own thread, for example from inside a completion, since the blocking call would
// wait for itself. Fetches queued earlier are started first and then ended along with the context.
LinkMetadataFetcher::~LinkMetadataFetcher() {
    // Jobs are children of the context: deleting it there completes every unfinished job with nothing.
    QMetaObject::invokeMethod(
        context, [ctx = context] { delete ctx; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete thread;
}

// Returns at once; the job is created later on the fetcher's thread. The completion runs on that
// thread as well, so a caller with thread-bound objects must pass the result on itself. The limits
// are copied so the queued call does not refer back to this object.
void LinkMetadataFetcher::fetch(const QUrl& url, Completion completion) {
    Limits limits = fetchLimits;
    QMetaObject::invokeMethod(
        context,
        [ctx = context, limits, url, completion = std::move(completion)]() mutable {
            auto* job = new FetchJob(ctx->manager(), limits, std::move(completion), ctx);
            job->start(url);
        },
        Qt::QueuedConnection);
}

bool LinkMetadataFetcher::isAllowedScheme(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

// Collects candidates in one pass and chooses between them at the end. The scan stops at the first
// construct that cannot be finished, and what was found before it still counts, so a page cut
// short can still give a title.
LinkPageInfo LinkMetadataFetcher::parseDocument(const QByteArray& html, const QUrl& pageUrl,
                                                const QByteArray& contentType) {
    const QString text = decodeDocument(html, contentType);
    TagScanner scanner(text);
    QUrl base = pageUrl;
    bool baseSet = false;
    std::optional<QString> titleElement;
    std::optional<QString> ogTitle;
    QString ogImage;
    QString icon;
    int iconBest = 0;

    while (auto tag = scanner.next()) {
        const QString& name = tag->name;
        if (name == QStringLiteral("title")) {
            auto raw = scanner.rawTextUntilEndOf(name);
            if (!raw)
                break;
            // The first title element wins, even an empty one. Entities are decoded before
            // whitespace is collapsed, so "&nbsp;" also becomes an ordinary space.
            if (!titleElement)
                titleElement = collapseWhitespace(decodeEntities(*raw));
        } else if (name == QStringLiteral("script") || name == QStringLiteral("style") ||
                   name == QStringLiteral("textarea") || name == QStringLiteral("template")) {
            // The content of these elements is skipped as text, so markup quoted inside a script
            // is not taken for real tags.
            if (!scanner.skipRawTextOf(name))
                break;
        } else if (name == QStringLiteral("meta")) {
            QString key = tag->attribute(QStringLiteral("property")).trimmed().toLower();
            if (key.isEmpty())
                key = tag->attribute(QStringLiteral("name")).trimmed().toLower();
            QString content = tag->attribute(QStringLiteral("content"));
            // An empty og:title is passed over, so a later one or the title element can still
            // supply the text.
            if (key == QStringLiteral("og:title") && !ogTitle) {
                QString t = collapseWhitespace(content);
                if (!t.isEmpty())
                    ogTitle = t;
            } else if ((key == QStringLiteral("og:image") || key == QStringLiteral("og:image:url") ||
                        key == QStringLiteral("og:image:secure_url")) &&
                       ogImage.isEmpty()) {
                ogImage = content.trimmed();
            }
        } else if (name == QStringLiteral("link")) {
            int rank = iconRank(*tag);
            // Strictly greater, so the first of equally ranked icons is kept, and a rank of 0
            // never gets in. A link without an address cannot displace a usable one.
            if (rank > iconBest && !tag->attribute(QStringLiteral("href")).trimmed().isEmpty()) {
                iconBest = rank;
                icon = tag->attribute(QStringLiteral("href"));
            }
        } else if (name == QStringLiteral("base") && !baseSet && tag->hasAttribute(QStringLiteral("href"))) {
            // The base address is itself relative to the page, and the first valid one wins. Image
            // and icon are resolved only after the loop, so a base tag that comes after them still
            // applies.
            QUrl b = resolve(pageUrl, tag->attribute(QStringLiteral("href")));
            if (b.isValid()) {
                base = b;
                baseSet = true;
            }
        }
    }

    LinkPageInfo info;
    if (ogTitle)
        info.title = ogTitle;
    else if (titleElement && !titleElement->isEmpty())
        info.title = titleElement;
    if (!ogImage.isEmpty())
        info.imageUrl = resolve(base, ogImage);
    if (!icon.isEmpty())
        info.iconUrl = resolve(base, icon);
    // Without a usable icon link, the conventional location on the page's host is used. Scheme,
    // host and port are kept, while path, query, fragment and user info are replaced or removed.
    if (!info.iconUrl.isValid() && isAllowedScheme(pageUrl)) {
        QUrl favicon = pageUrl;
        favicon.setPath(QStringLiteral("/favicon.ico"));
        favicon.setQuery(QString());
        favicon.setFragment(QString());
        favicon.setUserInfo(QString());
        info.iconUrl = favicon;
    }
    return info;
}

// Returns a null image for empty, oversized or undecodable data. Dimensions are checked before any
// pixels are decoded.
QImage LinkMetadataFetcher::decodeImage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // This setting is static in Qt and so applies to all image readers in the process. It also
    // covers formats that do not report a size up front and so skip the checks below.
    reader.setAllocationLimit(decodeAllocationLimitMiB);
    // Applies the orientation stored in the file, so photos taken sideways come out upright.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        if (size.width() > maxImageSide || size.height() > maxImageSide ||
            qint64(size.width()) * size.height() > maxImagePixels)
            return QImage();
        int longer = std::max(size.width(), size.height());
        // Only shrinks, and keeps the proportions: 4000x3000 is read as 1440x1080, while 800x600
        // is left as it is.
        if (longer > decodeTargetSide)
            reader.setScaledSize(size.scaled(decodeTargetSide, decodeTargetSide, Qt::KeepAspectRatio));
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}
