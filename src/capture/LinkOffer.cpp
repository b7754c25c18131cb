/*
 * Decides whether copied HTML is a bare anchor to a given address. The wrappers are stripped, one
 * pattern must match all that is left, the content is searched for a second anchor, and the
 * decoded href is compared with the link as a URL. A failure at any step answers false.
 */
#include "capture/LinkOffer.h"

#include <QRegularExpression>
#include <QHash>
#include <QUrl>

namespace LinkOffer {
namespace {

// Markup a browser wraps around the fragment it copies.
QString withoutWrappers(QString html) {
    static const QRegularExpression comments(QStringLiteral("<!--.*?-->"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression head(QStringLiteral("<head\\b[^>]*>.*?</head\\s*>"),
                                         QRegularExpression::DotMatchesEverythingOption |
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression wrappers(QStringLiteral("<!doctype[^>]*>|</?(?:html|body|meta)\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Comments go first, so a head tag written inside one cannot pair with a later closing tag and
    // take the text between. The head is removed with its content, the other wrappers only as
    // tags.
    html.remove(comments);
    html.remove(head);
    html.remove(wrappers);
    return html.trimmed();
}

// Character references in an attribute value (browsers write "&amp;" in query strings).
QString unescaped(const QString& value) {
    // The digit limits keep every number within uint: at most 9999999 in decimal or 0xFFFFFF in
    // hex.
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|quot|apos|lt|gt);"));
    QString out;
    qsizetype last = 0;
    // One pass over the original value, with the output never rescanned: "&amp;lt;" becomes "&lt;"
    // and is not decoded again.
    auto it = reference.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(value).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name.startsWith(u'#')) {
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            const uint code = hex ? name.mid(2).toUInt(nullptr, 16) : name.mid(1).toUInt();
            // Zero and numbers above 0x10FFFF become the replacement character.
            const char32_t c = code > 0 && code <= 0x10FFFF ? char32_t(code) : char32_t(0xFFFD);
            out += QString::fromUcs4(&c, 1);
        } else {
            static const QHash<QString, QChar> named = {{QStringLiteral("amp"), u'&'},  {QStringLiteral("quot"), u'"'},
                                                        {QStringLiteral("apos"), u'\''}, {QStringLiteral("lt"), u'<'},
                                                        {QStringLiteral("gt"), u'>'}};
            out += named.value(name);
        }
        last = m.capturedEnd();
    }
    out += QStringView(value).mid(last);
    return out;
}

} // namespace

bool isOnlyAnchorTo(const QByteArray& html, const QString& link) {
    if (html.isEmpty() || html.size() > maxAnchorHTMLBytes)
        return false;
    const QString body = withoutWrappers(QString::fromUtf8(html));
    // Groups 1 to 3 hold the href in double quotes, single quotes or none, and group 4 the
    // content. Both ends are anchored, so text beside the anchor fails the match.
    static const QRegularExpression anchor(
        QStringLiteral("^<a\\s[^>]*?\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))[^>]*>(.*)</a\\s*>$"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = anchor.match(body);
    if (!m.hasMatch())
        return false;
    // Group 4 is greedy, so two anchors side by side match as one; this finds the inner tags. The
    // character required after the "a" keeps a tag such as abbr from counting.
    static const QRegularExpression innerAnchor(QStringLiteral("<a[\\s>]|</a\\s*>"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (m.captured(4).contains(innerAnchor))
        return false;
    QString href = m.captured(1);
    if (href.isEmpty())
        href = m.captured(2);
    if (href.isEmpty())
        href = m.captured(3);
    // Decoded only after the match, so a quote written as a reference cannot end the attribute
    // early.
    const QUrl target(unescaped(href).trimmed());
    const QUrl wanted(link.trimmed());
    // Dot segments are resolved on both sides, so "/a/../b" equals "/b". An empty href is not a
    // valid URL and gives false.
    return target.isValid() && wanted.isValid() && target.adjusted(QUrl::NormalizePathSegments) ==
                                                       wanted.adjusted(QUrl::NormalizePathSegments);
}

} // namespace LinkOffer
