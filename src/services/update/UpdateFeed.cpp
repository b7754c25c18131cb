/*
 * Derives the beta feed's address and judges whether an address may be asked, working on strings
 * alone. betaFeedURL rewrites just the path of the first usable address, and refusal judges the
 * address a check is about to ask. An http base therefore still yields a beta address here and is
 * stopped by refusal afterwards.
 */
#include "services/update/UpdateFeed.h"

namespace UpdateFeed {

namespace {

const QString betaFile = QStringLiteral("appcast-beta.xml");

std::optional<QUrl> usable(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QString> betaFeedURL(bool betaEnabled, const std::optional<QString>& baseFeedURL,
                                   const QString& builtInFeed) {
    if (!betaEnabled)
        return std::nullopt;
    std::optional<QUrl> url = baseFeedURL ? usable(*baseFeedURL) : std::nullopt;
    if (!url)
        url = usable(builtInFeed);
    if (!url)
        return std::nullopt;
    const QString path = url->path(QUrl::FullyEncoded);
    QString newPath;
    if (path.isEmpty() || path == QLatin1String("/"))
        newPath = u'/' + betaFile;
    else if (path.endsWith(u'/'))
        newPath = path + betaFile;
    else if (const qsizetype slash = path.lastIndexOf(u'/'); slash >= 0)
        newPath = path.left(slash + 1) + betaFile;
    else
        newPath = u'/' + betaFile;
    url->setPath(newPath, QUrl::StrictMode);
    return url->toString(QUrl::FullyEncoded);
}

std::optional<QString> refusal(const QString& feedURL) {
    const QString trimmed = feedURL.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("no update feed is configured");
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("the update feed address is not usable: ") + trimmed;
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("the update feed must use https, not %1: %2").arg(url.scheme(), trimmed);
    return std::nullopt;
}

} // namespace UpdateFeed
