#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace UpdateFeed {

// The beta feed beside a base feed: the last path segment becomes "appcast-beta.xml". A blank or unusable
// base (no scheme or host) falls back to `builtInFeed`. Absent when beta is off, or when neither address
// is usable.
std::optional<QString> betaFeedURL(bool betaEnabled, const std::optional<QString>& baseFeedURL,
                                   const QString& builtInFeed);

// Why an address cannot be asked for updates; absent when it can. Only https is asked: a feed over
// anything else could be answered by whoever sits on the network.
std::optional<QString> refusal(const QString& feedURL);

} // namespace UpdateFeed
