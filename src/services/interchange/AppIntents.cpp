/*
 * Carries out the actions other programs may ask for: it reads and searches clips, adds text,
 * fills pinboards, and drives the clipboard, capture, panel and paste stack through the host. The
 * usual path is to check sizes and ranges, build an IntentLibrary for the policy of the moment,
 * resolve ids through it and then act on the database or the host. Ids are resolved before
 * anything is written, so an unknown one changes nothing. Database changes are followed by a
 * clipboardDidChange post, and a refusal is thrown as an IntentFailure for the caller to catch.
 */
#include "services/interchange/AppIntents.h"

#include "core/ColorValue.h"
#include "core/InputLimits.h"
#include "core/NotificationCenter.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"

#include <climits>

// The failure texts name the limits.
static_assert(InputLimits::maxRequestTextCharacters == 200'000);
static_assert(InputLimits::maxRequestIDs == 1'000);

namespace CaptureActions {

QString rawValue(CaptureAction action) {
    switch (action) {
    case CaptureAction::pause:
        return QStringLiteral("pause");
    case CaptureAction::resume:
        return QStringLiteral("resume");
    case CaptureAction::toggle:
        return QStringLiteral("toggle");
    }
    return {};
}

// Compares against rawValue(), so each word is spelled in one place and must match exactly, case
// included. A new action has to join this list as well, or its word stays unknown.
std::optional<CaptureAction> fromRawValue(const QString& raw) {
    for (CaptureAction action : {CaptureAction::pause, CaptureAction::resume, CaptureAction::toggle}) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

} // namespace CaptureActions

AppIntents::AppIntents(Database& database, NotificationCenter& notifications, std::function<IntentPolicy()> policy,
                       IntentHost& host)
    : database(database), notifications(notifications), policy(std::move(policy)), host(host) {}

// Built anew on each call, so a changed policy holds from the next action on. Without a policy
// function the default IntentPolicy applies.
IntentLibrary AppIntents::library() const {
    return IntentLibrary(database, policy ? policy() : IntentPolicy{});
}

Pinboard AppIntents::resolvePinboard(const IntentLibrary& library, const QString& id) {
    const auto it = library.boardsByUUID.constFind(id);
    if (it == library.boardsByUUID.cend())
        throw IntentFailure(pinboardGone);
    return *it;
}

// Looks the id up through the library rather than the database, so that the policy has its say; a
// clip the library does not return counts as gone.
ClipItem AppIntents::resolveClip(const IntentLibrary& library, const QString& id) {
    const std::optional<ClipItem> clip = library.clip(id);
    if (!clip)
        throw IntentFailure(clipGone);
    return *clip;
}

// Both ends are allowed.
void AppIntents::checkRange(int value) {
    if (value < minCount || value > maxCount)
        throw IntentFailure(countOutOfRange);
}

QList<ClipEntity> AppIntents::getRecentClips(int count, std::optional<ClipKindOption> kind) {
    checkRange(count);
    const IntentLibrary lib = library();
    SearchQuery query;
    if (kind) {
        switch (*kind) {
        case ClipKindOption::text:
            // Rich text counts as text for the caller, so one option covers two stored kinds.
            query.kinds = {ClipKind::text, ClipKind::richText};
            break;
        case ClipKindOption::link:
            query.kinds = {ClipKind::link};
            break;
        case ClipKindOption::image:
            query.kinds = {ClipKind::image};
            break;
        case ClipKindOption::file:
            query.kinds = {ClipKind::file};
            break;
        case ClipKindOption::color:
            // A color is not a kind of its own here but a separate filter, so the kinds stay
            // unset.
            query.colorsOnly = true;
            break;
        }
    }
    const IntentLibrary::Found found = lib.searchWithOCR(query, std::nullopt, count);
    return lib.entities(found.clips, found.ocrByClipID);
}

QList<ClipEntity> AppIntents::searchClips(const QString& text, const std::optional<QString>& pinboardID, int limit) {
    // The cheap checks come before library(), so a refused request costs no read.
    checkRange(limit);
    if (InputLimits::exceedsCharacters(text, InputLimits::maxRequestTextCharacters))
        throw IntentFailure(textTooLong);
    const IntentLibrary lib = library();
    std::optional<qint64> board;
    if (pinboardID)
        board = resolvePinboard(lib, *pinboardID).id;
    const IntentLibrary::Found found = lib.searchWithOCR(SearchParser::parse(text, Date::now()), board, limit);
    return lib.entities(found.clips, found.ocrByClipID);
}

// Checks the text, resolves the pinboard, inserts, moves, notifies and reads the clip back, in
// that order. Resolving before the insert keeps a wrong pinboard id from leaving a clip behind.
ClipEntity AppIntents::createTextClip(const QString& text, const std::optional<QString>& pinboardID) {
    // Neither check copies the text, and a text longer than any allowed is refused before a character is counted.
    if (UnicodeText::isBlank(text))
        throw IntentFailure(noText);
    if (InputLimits::exceedsCharacters(text, InputLimits::maxRequestTextCharacters))
        throw IntentFailure(textTooLong);
    const IntentLibrary lib = library();
    std::optional<Pinboard> board;
    if (pinboardID)
        board = resolvePinboard(lib, *pinboardID);
    const QString uuid = Database::newUUIDString();

    // A visible text twin in the history (or in the chosen pinboard) is refreshed by the store's de-duplication;
    // anything else, hidden twins above all, gets a separate clip.
    QString fingerprint = Fingerprint::text(text);
    bool keepTwin = false;
    if (const std::optional<ClipItem> twin = database.clipByFingerprint(fingerprint)) {
        // A visible plain-text twin in no pinboard is reused, and moved if a board was asked for.
        // A twin in board 3 is reused only when board 3 was asked for; with board 5 or none the
        // new clip stands apart and the twin stays where it is.
        keepTwin = lib.isVisible(*twin, database.concealedClipIDs()) && twin->kind == ClipKind::text &&
                   (!twin->pinboardID || (board && *twin->pinboardID == board->id));
    }
    if (!keepTwin)
        fingerprint = Fingerprint::text(uuid + QLatin1Char(':') + text);

    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = text;
    clip.sourceBundleID = ownBundleID;
    clip.sourceAppName = QStringLiteral("Shortcuts");
    clip.createdAt = Date::now();
    clip.fingerprint = fingerprint;
    // A color typed as text keeps the kind text; only meta marks it.
    if (ColorValue::parse(text))
        clip.meta = QStringLiteral("color");
    clip.uuid = uuid;

    const InsertResult result = database.insertClip(clip, true, false);
    if (result.id == 0)
        throw IntentFailure(couldNotSave);
    bool moved = true;
    if (board) {
        // A failed move is remembered instead of thrown at once, because the clip is already
        // stored and the post below must still tell listeners about it.
        try {
            database.moveClips({result.id}, board->id);
        } catch (const std::exception&) {
            moved = false;
        }
    }
    notifications.post(Notifications::clipboardDidChange);
    // The caller asked for the pinboard: not getting there is a failure, though the clip stays in the history.
    if (!moved)
        throw IntentFailure(couldNotMove);
    // Read back by the id the insert returned: after a merge with a twin the stored clip need not
    // match the one built above, and the move may have changed its pinboard.
    const std::optional<ClipItem> stored = database.fetchClip(result.id);
    if (!stored)
        throw IntentFailure(couldNotSave);
    return library().entity(*stored);
}

ClipEntity AppIntents::addToPinboard(const QString& clipID, const QString& pinboardID) {
    const IntentLibrary lib = library();
    const ClipItem clip = resolveClip(lib, clipID);
    const Pinboard board = resolvePinboard(lib, pinboardID);
    try {
        database.moveClips({clip.id}, board.id);
    } catch (const std::exception&) {
        throw IntentFailure(couldNotMove);
    }
    notifications.post(Notifications::clipboardDidChange);
    // If the clip can no longer be read after the move, the answer describes it as it was before.
    return library().entity(database.fetchClip(clip.id).value_or(clip));
}

void AppIntents::copyClip(const QString& clipID, bool plainText) {
    const ClipItem clip = resolveClip(library(), clipID);
    host.writeToClipboard({clip}, plainText);
}

// Returns the state read back from the host, where true means paused.
bool AppIntents::setCapture(CaptureAction action) {
    switch (action) {
    case CaptureAction::pause:
        host.setCapturePaused(true);
        break;
    case CaptureAction::resume:
        host.setCapturePaused(false);
        break;
    case CaptureAction::toggle:
        host.setCapturePaused(!host.isCapturePaused());
        break;
    }
    return host.isCapturePaused();
}

void AppIntents::openPanel() {
    host.showPanel();
}

void AppIntents::openPanelSearching(const QString& text) {
    if (InputLimits::exceedsCharacters(text, InputLimits::maxRequestTextCharacters))
        throw IntentFailure(textTooLong);
    host.showPanelSearching(text);
}

// Throws when the clip is gone; ActionsBus::ShowRecentItems relies on that to open the plain panel
// instead.
void AppIntents::openPanelOn(const QString& clipID) {
    host.showPanelOn(resolveClip(library(), clipID));
}

void AppIntents::startPasteStack(const QStringList& clipIDs) {
    // The number of ids is limited before any is looked up: 1000 pass, 1001 are refused.
    if (clipIDs.size() > InputLimits::maxRequestIDs)
        throw IntentFailure(tooManyItems);
    // One read for all ids, concealed clips left out by the store; the library drops what its policy hides.
    host.beginPasteStack(library().clipsWithOCR(clipIDs).clips);
}

void AppIntents::endPasteStack() {
    host.endPasteStack();
}

QList<ClipEntity> AppIntents::suggestedClips() {
    return EntityQueries::suggestedClips(library());
}

// Reads the database directly, without building a library, so the policy plays no part in which
// pinboards are listed.
QList<PinboardEntity> AppIntents::pinboards(const QString& matching) {
    if (InputLimits::exceedsCharacters(matching, InputLimits::maxRequestTextCharacters))
        throw IntentFailure(textTooLong);
    return matching.isEmpty() ? EntityQueries::allPinboards(database)
                              : EntityQueries::matchingPinboards(database, matching);
}
