#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class Database;
class LinkMetadataFetcher;
class NotificationCenter;

// Fills in a stored link clip in the background: the page title, the URL's host as meta and a preview
// image as a blob file. Every write is guarded by the row's text as it was stored, so an edited, deleted
// or re-kinded clip is left alone, and a fetch leaves no image behind that its row does not refer to.
namespace LinkPreview {

// Sync is asked for a run this long after a preview changed a row.
constexpr double syncDelaySeconds = 5.0;

struct Services {
    Database* database = nullptr;
    LinkMetadataFetcher* fetcher = nullptr;
    // Asks the sync engine for a run after a change; empty for a store other than the application's one.
    std::function<void(double delaySeconds)> requestSync;
    // Told clipboardDidChange with the row's id after a change; may be null.
    NotificationCenter* notifications = nullptr;
    // Called on the main thread when the fetch is over, with whether the row changed (tests).
    std::function<void(bool changed)> finished;
};

// The preview file's base name: the row's uuid, "-" and 8 lower-case hexadecimal digits of a fresh UUID.
QString newImageBaseName(const QString& uuid);

// Main thread; returns at once. `url` is the row's trimmed text as a URL, `expectedText` its text as stored.
void fetchPreview(const Services& services, qint64 id, const QString& uuid, const QUrl& url,
                  const QString& expectedText);

} // namespace LinkPreview
