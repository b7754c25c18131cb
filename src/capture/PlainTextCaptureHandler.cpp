/*
 * Stores a snapshot's plain text as a clip in stages that alternate between threads. A pool thread
 * builds the clip and evaluates the rules, the monitor's thread decides whether it may still be
 * committed, a second pool task writes it, and the monitor's thread announces the result and calls
 * done.
 */
#include "capture/PlainTextCaptureHandler.h"

#include "capture/CaptureRulesStore.h"
#include "capture/ClipboardSnapshot.h"
#include "core/ClipTypes.h"
#include "core/NotificationCenter.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"
#include "platform/Pasteboard.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

PlainTextCaptureHandler::PlainTextCaptureHandler(Database& db) : database(db) {}

void PlainTextCaptureHandler::capture(ClipboardMonitor& monitor, const ClipboardSnapshot& snapshot,
                                      const CaptureSession& session, std::function<void()> done) {
    if (!snapshot.plainText) {
        done();
        return;
    }
    // Becomes null if the monitor is destroyed while the work runs. The defaults and the database
    // are passed as raw pointers, so they must outlive the tasks.
    QPointer<ClipboardMonitor> guard(&monitor);
    UserDefaults* defaults = &monitor.defaults();
    Database* db = &database;

    // Classify and decide off the main thread; the text may be megabytes long.
    QtConcurrent::run([snapshot, defaults]() -> std::optional<std::pair<ClipItem, RuleDecision>> {
        const QString& text = *snapshot.plainText;
        // The limit counts UTF-8 bytes, not characters: 1,500,000 characters of three bytes make
        // 4,500,000 and are rejected. Trimming serves only this test; the clip keeps its outer
        // whitespace.
        if (UnicodeText::trimmed(text).isEmpty() || text.toUtf8().size() > maxTextBytes) {
            return std::nullopt;
        }
        ClipItem clip;
        clip.kind = ClipKind::text;
        clip.text = text;
        clip.fingerprint = Fingerprint::text(text);
        clip.createdAt = snapshot.capturedAt;
        clip.sourceBundleID = snapshot.source.bundleID;
        clip.sourceAppName = snapshot.source.name;
        clip.uuid = Database::newUUIDString();
        RuleDecision decision = CaptureRulesStore::evaluate(text, snapshot.source.bundleID, *defaults);
        return std::make_pair(clip, decision);
    }).then(&monitor, [guard, snapshot, session, db, done](std::optional<std::pair<ClipItem, RuleDecision>> prepared) {
        // The commit check waits until here because the session may have changed during
        // classification. The guard is tested before it is used.
        if (!prepared || prepared->second.kind == RuleDecision::Kind::ignore || !guard ||
            !guard->canCommit(snapshot, session)) {
            done();
            return;
        }
        const bool concealed = snapshot.types.contains(PasteboardTypes::concealed);
        ClipItem clip = prepared->first;
        RuleDecision decision = prepared->second;
        QtConcurrent::run([db, clip, concealed, decision]() {
            InsertResult result = db->insertClip(clip, !concealed, concealed);
            // The move needs the new row's id, so the insert comes first. A pinboard that no
            // longer exists leaves the clip in the history.
            if (result.id != 0 && decision.kind == RuleDecision::Kind::routeToPinboard) {
                if (auto board = db->pinboard(decision.pinboardUUID)) {
                    try {
                        db->moveClips({result.id}, board->id);
                    } catch (const std::exception&) {
                        // the clip stays in the history
                    }
                }
            }
            return result;
        }).then(guard.data(), [done](InsertResult result) {
            // An id of 0 counts as nothing stored: no notification is posted, but done still runs.
            if (result.id != 0) {
                NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, result.id);
            }
            done();
        });
    });
}
