/*
 * Builds the Markdown image link for an uploaded picture. The title is escaped one user-perceived
 * character at a time, while the URL only has its parentheses encoded.
 */
#include "services/hosting/ImageHostGateway.h"

#include <QTextBoundaryFinder>

namespace ImageHostLink {

QString escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    // By user-perceived character, so that CR LF is one line break.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        if (cluster == u"\n" || cluster == u"\r" || cluster == u"\r\n") {
            out.append(u' ');
        } else if (cluster.size() == 1 && QStringView(u"\\[]()!`").contains(cluster.at(0))) {
            // A title such as a[1] becomes a\[1\], so its bracket cannot close the link text
            // early.
            out.append(u'\\');
            out.append(cluster);
        } else {
            out.append(cluster);
        }
    }
    return out;
}

QString markdownImage(const QString& title, const QString& url) {
    QString link = url;
    // A bare closing parenthesis would end the Markdown target, so pic(1).png becomes
    // pic%281%29.png.
    link.replace(u'(', QStringLiteral("%28")).replace(u')', QStringLiteral("%29"));
    return QStringLiteral("![") + escape(title) + QStringLiteral("](") + link + u')';
}

} // namespace ImageHostLink
