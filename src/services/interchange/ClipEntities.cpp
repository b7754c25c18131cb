/*
 * Turns stored clips and pinboards into the plain values handed to other programs, leaving out
 * what the policy hides. An IntentLibrary copies the pinboards into two tables when built, then
 * looks clips up by uuid or by search, fetches the recognised text of images, tests each clip
 * against the policy and returns the visible ones with that text. The functions in EntityQueries
 * pass this result back to the library to build entities, so images are looked up once per
 * request. Building an entity tests nothing, so the visibility check has to come first. The
 * pinboard lookups read the store directly.
 */
#include "services/interchange/ClipEntities.h"

#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"

#include <QDir>
#include <algorithm>
#include <climits>

namespace ClipKindOptions {

// The list that fromRawValue walks, so a kind missing here cannot be parsed even when rawValue has
// a spelling for it. A new kind needs an entry here, a larger array size and a case in each switch
// below.
const std::array<ClipKindOption, 5>& all() {
    static const std::array<ClipKindOption, 5> cases = {ClipKindOption::text, ClipKindOption::link,
                                                         ClipKindOption::image, ClipKindOption::file,
                                                         ClipKindOption::color};
    return cases;
}

QString rawValue(ClipKindOption kind) {
    switch (kind) {
    case ClipKindOption::text:
        return QStringLiteral("text");
    case ClipKindOption::link:
        return QStringLiteral("link");
    case ClipKindOption::image:
        return QStringLiteral("image");
    case ClipKindOption::file:
        return QStringLiteral("file");
    case ClipKindOption::color:
        return QStringLiteral("color");
    }
    // Reached only by a value outside the enum; the caller then gets a null string.
    return {};
}

// Compares against rawValue instead of keeping a second table, so both directions stay in step.
// "link" gives the link kind, while "Link" and "links" give nothing.
std::optional<ClipKindOption> fromRawValue(const QString& raw) {
    for (ClipKindOption kind : all()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString title(ClipKindOption kind) {
    switch (kind) {
    case ClipKindOption::text:
        return QStringLiteral("Text");
    case ClipKindOption::link:
        return QStringLiteral("Link");
    case ClipKindOption::image:
        return QStringLiteral("Image");
    case ClipKindOption::file:
        return QStringLiteral("File");
    case ClipKindOption::color:
        return QStringLiteral("Color");
    }
    return {};
}

QString symbol(ClipKindOption kind) {
    switch (kind) {
    case ClipKindOption::text:
        return QStringLiteral("doc.text");
    case ClipKindOption::link:
        return QStringLiteral("link");
    case ClipKindOption::image:
        return QStringLiteral("photo");
    case ClipKindOption::file:
        return QStringLiteral("doc");
    case ClipKindOption::color:
        return QStringLiteral("paintpalette");
    }
    return {};
}

// The meta test must come before the switch: a clip stored as plain text with meta "color" would
// otherwise be reported as text.
ClipKindOption of(const ClipItem& clip) {
    if (clip.meta && *clip.meta == QLatin1String("color"))
        return ClipKindOption::color;
    switch (clip.kind) {
    case ClipKind::text:
    case ClipKind::richText:
        return ClipKindOption::text;
    case ClipKind::image:
        return ClipKindOption::image;
    case ClipKind::file:
        return ClipKindOption::file;
    case ClipKind::link:
        return ClipKindOption::link;
    }
    return ClipKindOption::text;
}

} // namespace ClipKindOptions

// The title is cut by graphemes, so an emoji or accented letter at position 120 is not split. The
// switch follows the stored kind rather than the reported one, so a colour stored as text still
// carries its text.
ClipEntity::ClipEntity(const ClipItem& clip, const std::optional<QString>& pinboardName,
                       const std::optional<QString>& recognizedText, const QString& blobsPath)
    : id(clip.uuid), title(UnicodeText::prefixGraphemes(clip.displayTitle(), titleLength)),
      kind(ClipKindOptions::of(clip)), copiedAt(clip.createdAt), sourceApp(clip.sourceAppName),
      pinboard(pinboardName) {
    switch (clip.kind) {
    case ClipKind::text:
    case ClipKind::richText:
    case ClipKind::link:
        text = clip.text;
        break;
    case ClipKind::image:
        // An image without recognised text gets an empty string here, so callers cannot tell "not
        // read yet" from "no text found".
        text = recognizedText.value_or(QString());
        // Only names that pass the store's rule become paths.
        if (clip.blobPath && SafeName::isSafe(*clip.blobPath))
            file = QDir(blobsPath).filePath(*clip.blobPath);
        break;
    case ClipKind::file: {
        // With the paths /a/x.txt and /a/y.txt the text holds both on separate lines and the file
        // is /a/x.txt. With no paths the text is empty and the file stays unset.
        const QStringList paths = clip.filePaths();
        text = paths.join(QLatin1Char('\n'));
        if (!paths.isEmpty())
            file = paths.first();
        break;
    }
    }
}

QString IntentFailure::localizedDescription() const {
    return L10n::t(text);
}

// In this body the names mean the parameters, not the members, and the policy parameter has
// already been moved from. Use this->policy if the constructor ever needs to read it.
IntentLibrary::IntentLibrary(Database& database, IntentPolicy policy) : database(database), policy(std::move(policy)) {
    for (const Pinboard& board : database.fetchPinboards()) {
        boards.insert(board.id, board);
        boardsByUUID.insert(board.uuid, board);
    }
}

// The application test runs first because it is a plain set lookup. A policy without a content
// function blocks nothing by content.
bool IntentLibrary::hiddenByPolicy(const ClipItem& clip, const std::optional<QString>& recognizedText) const {
    if (clip.sourceBundleID && policy.excludedApps.contains(*clip.sourceBundleID))
        return true;
    return policy.containsBlockedContent && policy.containsBlockedContent(clip, recognizedText);
}

// An unknown uuid, a concealed clip and one hidden by policy all give the same empty result, so
// the caller cannot learn that a hidden clip exists.
std::optional<ClipItem> IntentLibrary::clip(const QString& uuid) const {
    const std::optional<ClipItem> found = database.clipByUUID(uuid);
    if (!found)
        return std::nullopt;
    // A store that cannot say counts as concealed: a secret must not leak on a read error.
    if (database.clipConcealment(found->id) != Database::Concealment::notConcealed)
        return std::nullopt;
    // Recognised text is passed to the policy so that words inside a picture are judged like
    // copied text.
    std::optional<QString> recognized;
    if (found->kind == ClipKind::image) {
        if (const auto ocr = database.ocrResult(found->id))
            recognized = ocr->text;
    }
    if (hiddenByPolicy(*found, recognized))
        return std::nullopt;
    return found;
}

// Takes the concealed ids from the caller instead of asking the store for each clip. The answer is
// therefore only as current as that set.
bool IntentLibrary::isVisible(const ClipItem& clip, const QSet<qint64>& concealed) const {
    if (concealed.contains(clip.id))
        return false;
    std::optional<QString> recognized;
    if (clip.kind == ClipKind::image) {
        if (const auto ocr = database.ocrResult(clip.id))
            recognized = ocr->text;
    }
    return !hiddenByPolicy(clip, recognized);
}

// Fetches the texts of many images with one store call. Images without a result have no key in the
// returned table, which callers read as "no recognised text".
QHash<qint64, QString> IntentLibrary::ocrTexts(const QList<ClipItem>& clips) const {
    QList<qint64> ids;
    for (const ClipItem& clip : clips) {
        if (clip.kind == ClipKind::image && !ids.contains(clip.id))
            ids.append(clip.id);
    }
    QHash<qint64, QString> texts;
    if (ids.isEmpty())
        return texts;
    const QHash<qint64, Database::RecognizedText> results = database.ocrResults(ids);
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        texts.insert(it.key(), it.value().text);
    return texts;
}

ClipEntity IntentLibrary::makeEntity(const ClipItem& clip, const std::optional<QString>& recognizedText) const {
    std::optional<QString> pinboardName;
    // A clip whose pinboard is not in the table built by the constructor gets no pinboard name
    // rather than an empty one.
    if (clip.pinboardID && boards.contains(*clip.pinboardID))
        pinboardName = boards.value(*clip.pinboardID).name;
    return ClipEntity(clip, pinboardName, recognizedText, database.blobsPath());
}

// Does not test visibility; the caller must already know that the clip may be shown.
ClipEntity IntentLibrary::entity(const ClipItem& clip) const {
    std::optional<QString> recognized;
    if (clip.kind == ClipKind::image) {
        if (const auto ocr = database.ocrResult(clip.id))
            recognized = ocr->text;
    }
    return makeEntity(clip, recognized);
}

QList<ClipEntity> IntentLibrary::entities(const QList<ClipItem>& clips,
                                          const std::optional<QHash<qint64, QString>>& ocrByClipID) const {
    QList<ClipEntity> result;
    if (clips.isEmpty())
        return result;
    // A table passed in is taken as complete: an image missing from it gets no text and is not
    // looked up again.
    const QHash<qint64, QString> texts = ocrByClipID ? *ocrByClipID : ocrTexts(clips);
    for (const ClipItem& clip : clips) {
        std::optional<QString> recognized;
        if (clip.kind == ClipKind::image && texts.contains(clip.id))
            recognized = texts.value(clip.id);
        result.append(makeEntity(clip, recognized));
    }
    return result;
}

IntentLibrary::Found IntentLibrary::clipsWithOCR(const QStringList& uuids) const {
    Found found;
    if (uuids.isEmpty())
        return found;
    const QHash<QString, ClipItem> fetched = database.fetchClips(QList<QString>(uuids.cbegin(), uuids.cend()), true);
    QList<ClipItem> ordered;
    // The fetched table has no order, so the request is walked to restore it. For B, X, B with X
    // unknown, the result is B, B.
    for (const QString& uuid : uuids) {
        const auto it = fetched.constFind(uuid);
        if (it != fetched.cend())
            ordered.append(*it);
    }
    found.ocrByClipID = ocrTexts(ordered);
    for (const ClipItem& clip : std::as_const(ordered)) {
        const std::optional<QString> recognized =
            found.ocrByClipID.contains(clip.id) ? std::optional(found.ocrByClipID.value(clip.id)) : std::nullopt;
        if (!hiddenByPolicy(clip, clip.kind == ClipKind::image ? recognized : std::nullopt))
            found.clips.append(clip);
    }
    return found;
}

// Concealed clips and excluded applications are filtered by the store, but the content test can
// only run on fetched rows. More rows than asked for are therefore read, and the loop stops once
// enough have passed.
IntentLibrary::Found IntentLibrary::searchWithOCR(const SearchQuery& query, std::optional<qint64> pinboardID,
                                                  int limit) const {
    ClipAccessFilter filter;
    filter.excludesConcealed = true;
    filter.excludedBundleIDs = policy.excludedApps;
    // Rows the policy drops afterwards still leave `limit` results in most cases.
    const int rows = std::max(limit > 0 && limit <= INT_MAX / 4 ? 4 * limit : INT_MAX, 80);
    // A limit of 10 reads up to 80 rows, the floor, and a limit of 50 reads up to 200. Limits too
    // large to multiply by four read up to INT_MAX rows, which avoids overflow.
    const QList<ClipItem> fetched = database.fetchClips(pinboardID, query, rows, filter);
    Found found;
    found.ocrByClipID = ocrTexts(fetched);
    for (const ClipItem& clip : fetched) {
        if (found.clips.size() >= limit)
            break;
        const std::optional<QString> recognized =
            found.ocrByClipID.contains(clip.id) ? std::optional(found.ocrByClipID.value(clip.id)) : std::nullopt;
        if (!hiddenByPolicy(clip, clip.kind == ClipKind::image ? recognized : std::nullopt))
            found.clips.append(clip);
    }
    return found;
}

namespace EntityQueries {

QList<ClipEntity> clips(const IntentLibrary& library, const QStringList& uuids) {
    const IntentLibrary::Found found = library.clipsWithOCR(uuids);
    return library.entities(found.clips, found.ocrByClipID);
}

QList<ClipEntity> matchingClips(const IntentLibrary& library, const QString& text, Date now) {
    const IntentLibrary::Found found = library.searchWithOCR(SearchParser::parse(text, now), std::nullopt,
                                                             clipResultLimit);
    return library.entities(found.clips, found.ocrByClipID);
}

// The empty query sets no search condition, so this gives the first visible clips in the store's
// order.
QList<ClipEntity> suggestedClips(const IntentLibrary& library) {
    const IntentLibrary::Found found = library.searchWithOCR(SearchQuery{}, std::nullopt, clipResultLimit);
    return library.entities(found.clips, found.ocrByClipID);
}

// Results follow the store's pinboard order, not the order of the uuids. Unknown uuids are skipped
// and a repeated one gives a single entry.
QList<PinboardEntity> pinboards(Database& database, const QStringList& uuids) {
    QList<PinboardEntity> result;
    for (const Pinboard& board : database.fetchPinboards()) {
        if (uuids.contains(board.uuid))
            result.append({board.uuid, board.name});
    }
    return result;
}

// Both sides are lowercased, so "work" finds "Homework" and "WORK". An empty text is contained in
// every name and returns all pinboards.
QList<PinboardEntity> matchingPinboards(Database& database, const QString& text) {
    QList<PinboardEntity> result;
    for (const Pinboard& board : database.fetchPinboards()) {
        if (UnicodeText::lowercased(board.name).contains(UnicodeText::lowercased(text)))
            result.append({board.uuid, board.name});
    }
    return result;
}

QList<PinboardEntity> allPinboards(Database& database) {
    QList<PinboardEntity> result;
    for (const Pinboard& board : database.fetchPinboards())
        result.append({board.uuid, board.name});
    return result;
}

} // namespace EntityQueries
