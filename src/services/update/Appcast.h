#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

// One release announced by an update feed (an RSS "appcast" with the sparkle namespace). Only what we
// show and compare is kept; the download it may announce is never read.
struct AppcastItem {
    QString title;
    QString version;        // compared with ours (sparkle:version, on the item or its enclosure)
    QString displayVersion; // sparkle:shortVersionString, else version
    std::optional<QString> channel;
    QUrl page; // https only: the item's link, else its release notes, else the feed's link
    bool operator==(const AppcastItem&) const = default;
};

namespace Appcast {

// A feed larger than this is refused before parsing.
constexpr qint64 maxFeedBytes = 1024 * 1024;
constexpr int maxItems = 1000;

struct Parsed {
    QList<AppcastItem> items;
    std::optional<QString> error; // set when the document is not a usable feed
};

Parsed parse(const QByteArray& document);

// <0, 0, >0 as a is older than, the same as, or newer than b. Runs of digits compare as numbers, runs of
// letters as text, and a trailing run of letters ("1.0b1" against "1.0") marks a pre-release.
int compareVersions(const QString& a, const QString& b);

// The newest item newer than `current` that may be offered: an item without a channel always, one with
// a channel only when that channel is allowed.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items, const QString& current,
                                        const QSet<QString>& allowedChannels);

} // namespace Appcast
