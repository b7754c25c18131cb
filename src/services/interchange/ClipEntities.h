#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"
#include "core/search/SearchParser.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

class Database;

// How other programs name and see clips and pinboards when they run the application's actions. Every read goes
// through IntentLibrary, which hides what the person keeps away from other programs: concealed clips, clips of
// excluded applications, and clips the AI tools' content policy blocks.

enum class ClipKindOption { text, link, image, file, color };

namespace ClipKindOptions {
const std::array<ClipKindOption, 5>& all();
QString rawValue(ClipKindOption kind);
std::optional<ClipKindOption> fromRawValue(const QString& raw); // exact spelling only
QString title(ClipKindOption kind);                              // "Text", "Link", ... (English; L10n key)
QString symbol(ClipKindOption kind);                             // "doc.text", "link", ...
// A clip whose meta is "color" is a colour whatever its kind; rich text counts as text.
ClipKindOption of(const ClipItem& clip);
} // namespace ClipKindOptions

struct ClipEntity {
    static constexpr int titleLength = 120;

    QString id; // the clip's uuid
    QString title;
    QString text;
    ClipKindOption kind = ClipKindOption::text;
    Date copiedAt;
    std::optional<QString> sourceApp;
    std::optional<QString> pinboard;
    std::optional<QString> file; // a local path; not checked for existence

    ClipEntity() = default;
    ClipEntity(const ClipItem& clip, const std::optional<QString>& pinboardName,
               const std::optional<QString>& recognizedText, const QString& blobsPath);
    bool operator==(const ClipEntity&) const = default;
};

struct PinboardEntity {
    QString id; // the pinboard's uuid
    QString name;
    bool operator==(const PinboardEntity&) const = default;
};

// A failure an action reports to its caller. `text` is the English text, which is also the translation key.
class IntentFailure : public std::runtime_error {
public:
    explicit IntentFailure(const QString& text) : std::runtime_error(text.toStdString()), text(text) {}
    QString localizedDescription() const;
    QString text;
};

// What hides a clip besides concealment, read from the settings for each request: the excluded applications and
// the content test the AI tool server applies (credential-shaped text, the person's ignore rules).
struct IntentPolicy {
    QSet<QString> excludedApps;
    std::function<bool(const ClipItem& clip, const std::optional<QString>& recognizedText)> containsBlockedContent;
};

// Built for one request and dropped after it, so every request sees the current settings and pinboards.
class IntentLibrary {
public:
    IntentLibrary(Database& database, IntentPolicy policy);

    Database& database;
    IntentPolicy policy;
    QHash<qint64, Pinboard> boards;
    QHash<QString, Pinboard> boardsByUUID;

    // The visible clip with this uuid.
    std::optional<ClipItem> clip(const QString& uuid) const;
    bool isVisible(const ClipItem& clip, const QSet<qint64>& concealed) const;
    // The clip as an entity, with its pinboard's name and an image's recognised text.
    ClipEntity entity(const ClipItem& clip) const;
    QList<ClipEntity> entities(const QList<ClipItem>& clips,
                               const std::optional<QHash<qint64, QString>>& ocrByClipID = std::nullopt) const;

    struct Found {
        QList<ClipItem> clips;
        QHash<qint64, QString> ocrByClipID;
    };
    // The visible clips of these uuids, in request order (a uuid given twice gives its clip twice).
    Found clipsWithOCR(const QStringList& uuids) const;
    // At most `limit` visible clips, newest first (a pinboard in its own order).
    Found searchWithOCR(const SearchQuery& query, std::optional<qint64> pinboardID, int limit) const;

private:
    bool hiddenByPolicy(const ClipItem& clip, const std::optional<QString>& recognizedText) const;
    QHash<qint64, QString> ocrTexts(const QList<ClipItem>& clips) const;
    ClipEntity makeEntity(const ClipItem& clip, const std::optional<QString>& recognizedText) const;
};

// The lookups other programs use to find clips and pinboards to pass to the actions.
namespace EntityQueries {
constexpr int clipResultLimit = 20;
QList<ClipEntity> clips(const IntentLibrary& library, const QStringList& uuids);
// The text is read with the search language, so filter tokens work here too.
QList<ClipEntity> matchingClips(const IntentLibrary& library, const QString& text, Date now = Date::now());
QList<ClipEntity> suggestedClips(const IntentLibrary& library);
QList<PinboardEntity> pinboards(Database& database, const QStringList& uuids);
QList<PinboardEntity> matchingPinboards(Database& database, const QString& text);
QList<PinboardEntity> allPinboards(Database& database);
} // namespace EntityQueries
