/*
 * Turns an RSS update feed into a list of items and picks the newest one above a given version.
 * parse() first collects raw items, and resolves their versions and pages only once the whole
 * document has been read without an XML error. newestUpdate() filters such items by channel and
 * ranks them with compareVersions(), which compares two strings part by part. Nothing mutable is
 * shared between calls, and parse() reports failure through the result's error text.
 */
#include "services/update/Appcast.h"

#include <QXmlStreamReader>

namespace Appcast {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

std::optional<QUrl> httpsLink(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Element and enclosure values are kept apart so that the element can win whichever comes first in
// the item.
struct RawItem {
    QString title;
    QString version;
    QString enclosureVersion;
    QString shortVersion;
    QString enclosureShortVersion;
    std::optional<QString> channel;
    QString link;
    QString releaseNotes;
};

// Compares the namespace URI, not the prefix, so a feed may bind any prefix to it.
bool isSparkle(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri() == sparkleNamespace && xml.name() == QLatin1String(name);
}

// Expects the reader on the item's start tag and leaves it on the matching end tag. Each branch
// must consume its whole element, or the loop would descend into children and stop at the wrong
// end tag. An XML error also ends the loop, so the caller has to check hasError() before using the
// item.
RawItem readItem(QXmlStreamReader& xml) {
    RawItem item;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("title")) {
            item.title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("link")) {
            item.link = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("enclosure")) {
            // Attributes must be read before the skip below, which moves the reader off the start
            // tag.
            const QXmlStreamAttributes attributes = xml.attributes();
            item.enclosureVersion = attributes.value(sparkleNamespace, QStringLiteral("version")).toString().trimmed();
            item.enclosureShortVersion =
                attributes.value(sparkleNamespace, QStringLiteral("shortVersionString")).toString().trimmed();
            xml.skipCurrentElement();
        } else if (isSparkle(xml, "version")) {
            item.version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (isSparkle(xml, "shortVersionString")) {
            item.shortVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (isSparkle(xml, "channel")) {
            const QString channel = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            // An empty channel element counts as no channel, which newestUpdate() accepts for
            // everyone.
            if (!channel.isEmpty())
                item.channel = channel;
        } else if (isSparkle(xml, "releaseNotesLink")) {
            item.releaseNotes = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

} // namespace

Parsed parse(const QByteArray& document) {
    Parsed result;
    if (document.size() > maxFeedBytes) {
        result.error = QStringLiteral("the feed is larger than %1 bytes").arg(maxFeedBytes);
        return result;
    }
    QXmlStreamReader xml(document);
    QList<RawItem> raw;
    QString feedLink;
    bool sawChannel = false;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) {
        result.error = xml.hasError() ? xml.errorString() : QStringLiteral("not an RSS document");
        return result;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("item")) {
                // One item too many fails the whole feed; result.items is still empty at this
                // point.
                if (raw.size() >= maxItems) {
                    result.error = QStringLiteral("the feed lists more than %1 items").arg(maxItems);
                    return result;
                }
                raw.append(readItem(xml));
            } else if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("link")) {
                feedLink = xml.readElementText(QXmlStreamReader::SkipChildElements);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // The loops above end the same way on an end tag and on an error, so a truncated feed is
    // caught only here. It yields an error and no items.
    if (xml.hasError()) {
        result.error = xml.errorString();
        return result;
    }
    if (!sawChannel) {
        result.error = QStringLiteral("the feed has no channel");
        return result;
    }
    // Resolved after the loops because the feed's link may follow its items.
    const std::optional<QUrl> fallbackPage = httpsLink(feedLink);
    for (const RawItem& r : raw) {
        AppcastItem item;
        item.title = r.title;
        item.version = r.version.isEmpty() ? r.enclosureVersion : r.version;
        if (item.version.isEmpty())
            continue; // nothing to compare with
        const QString shortVersion = r.shortVersion.isEmpty() ? r.enclosureShortVersion : r.shortVersion;
        item.displayVersion = shortVersion.isEmpty() ? item.version : shortVersion;
        item.channel = r.channel;
        // First https link wins: the item's own, its release notes, then the feed's. An http link
        // with https notes gives the notes; with none usable, page stays as constructed.
        if (auto link = httpsLink(r.link))
            item.page = *link;
        else if (auto notes = httpsLink(r.releaseNotes))
            item.page = *notes;
        else if (fallbackPage)
            item.page = *fallbackPage;
        result.items.append(item);
    }
    return result;
}

namespace {

enum class PartKind { number, letters, separator };

struct Part {
    PartKind kind;
    QStringView text;
};

// Cuts where the kind changes, and around every separator: "1.0b12" gives "1", ".", "0", "b",
// "12". An empty string gives no parts. The parts are views into `version`, which must outlive
// them.
QList<Part> split(const QString& version) {
    QList<Part> parts;
    qsizetype start = 0;
    auto kindOf = [](QChar c) {
        if (c.isDigit())
            return PartKind::number;
        if (c.isLetter())
            return PartKind::letters;
        return PartKind::separator;
    };
    for (qsizetype i = 1; i <= version.size(); ++i) {
        // The end test comes first, closing the last run and keeping version[i] in range.
        if (i == version.size() || kindOf(version[i]) != kindOf(version[start]) ||
            kindOf(version[i]) == PartKind::separator) {
            parts.append({kindOf(version[start]), QStringView(version).mid(start, i - start)});
            start = i;
        }
    }
    return parts;
}

// Compares digits as text, so long numbers can't overflow. Without leading zeros the longer one is
// larger: "010" becomes "10" and beats "9". One digit always stays, so "000" equals "0".
int compareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

// Returns -1, 0 or 1; the first differing part decides, so "1.10" beats "1.9" on 10 against 9.
int compareVersions(const QString& a, const QString& b) {
    const QList<Part> left = split(a);
    const QList<Part> right = split(b);
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const Part& l = left[i];
        const Part& r = right[i];
        if (l.kind != r.kind) {
            // A number beats letters (1.1 > 1.b); a separator beats letters (1.0.1 > 1.0b) and loses to a
            // number.
            auto rank = [](PartKind k) { return k == PartKind::number ? 2 : k == PartKind::separator ? 1 : 0; };
            return rank(l.kind) < rank(r.kind) ? -1 : 1;
        }
        // Two separators always tie, so "1-0" equals "1.0".
        int c = 0;
        if (l.kind == PartKind::number)
            c = compareNumbers(l.text, r.text);
        else if (l.kind == PartKind::letters)
            c = l.text.compare(r.text, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    // The longer one is newer, unless what it adds starts with letters: "1.0b1" is before "1.0".
    const bool leftLonger = left.size() > right.size();
    const QList<Part>& longer = leftLonger ? left : right;
    qsizetype next = common;
    // Looks past separators so that "1.0-beta" ranks before "1.0" just as "1.0b1" does. If only
    // separators or a number follow, the longer one is newer: "1.0.0" is after "1.0".
    while (next < longer.size() && longer[next].kind == PartKind::separator)
        ++next;
    const bool preRelease = next < longer.size() && longer[next].kind == PartKind::letters;
    const int longerIsNewer = preRelease ? -1 : 1;
    return leftLonger ? longerIsNewer : -longerIsNewer;
}

// Returns nullopt when no allowed item is strictly newer than `current`. Among equal versions the
// first listed is kept.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& current,
                                        const QSet<QString>& allowedChannels) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        if (item.channel && !allowedChannels.contains(*item.channel))
            continue;
        if (compareVersions(item.version, current) <= 0)
            continue;
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace Appcast
