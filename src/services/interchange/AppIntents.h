#pragma once

#include "services/interchange/ClipEntities.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Database;
class NotificationCenter;

enum class CaptureAction { pause, resume, toggle };

namespace CaptureActions {
QString rawValue(CaptureAction action);
std::optional<CaptureAction> fromRawValue(const QString& raw); // "pause", "resume", "toggle" only
} // namespace CaptureActions

// What the actions do outside the store: capture, the clipboard, the panel and the paste stack.
class IntentHost {
public:
    virtual ~IntentHost() = default;
    virtual bool isCapturePaused() const = 0;
    virtual void setCapturePaused(bool paused) = 0;
    // Puts the clips on the clipboard without a sound, message or paste keystroke.
    virtual void writeToClipboard(const QList<ClipItem>& clips, bool plainText) = 0;
    virtual void showPanel() = 0;
    // The panel searching for `text` with its own search, filter tokens shown as its pills.
    virtual void showPanelSearching(const QString& text) {
        (void)text;
        showPanel();
    }
    // The panel with the clip focused.
    virtual void showPanelOn(const ClipItem& clip) {
        (void)clip;
        showPanel();
    }
    virtual void beginPasteStack(const QList<ClipItem>& clips) = 0;
    // Stops an active stack without its finish sound or message; nothing without one.
    virtual void endPasteStack() = 0;
};

// The nine actions other programs run in the application (over D-Bus and `sorvanta --action`). Clips and
// pinboards are named by their uuid. Failures are thrown as IntentFailure with one of the texts below; a failure
// after a successful write rolls nothing back. Runs on the main thread; the store calls block it briefly.
class AppIntents {
public:
    static constexpr int defaultRecentCount = 1;
    static constexpr int defaultSearchLimit = 10;
    static constexpr int minCount = 1;
    static constexpr int maxCount = 50;

    static inline const QString pinboardGone = QStringLiteral("That pinboard no longer exists.");
    static inline const QString clipGone = QStringLiteral("That item is no longer in your history.");
    static inline const QString noText = QStringLiteral("There is no text to add.");
    static inline const QString textTooLong = QStringLiteral("The text is longer than 200,000 characters.");
    static inline const QString couldNotSave = QStringLiteral("Sorvanta couldn't save the item.");
    static inline const QString couldNotMove = QStringLiteral("Sorvanta couldn't move the item.");
    // A number outside its range; the Shortcuts-style stepper cannot give one, a command line can.
    static inline const QString countOutOfRange = QStringLiteral("The number must be between 1 and 50.");
    // A paste stack of more clips than one request may name (InputLimits::maxRequestIDs).
    static inline const QString tooManyItems = QStringLiteral("A paste stack can start with at most 1,000 items.");

    // `policy` is read anew for every action that touches clips; `notifications` is told clipboardDidChange after
    // an action changed the history.
    AppIntents(Database& database, NotificationCenter& notifications, std::function<IntentPolicy()> policy,
               IntentHost& host);

    QList<ClipEntity> getRecentClips(int count = defaultRecentCount,
                                     std::optional<ClipKindOption> kind = std::nullopt);
    // The text may hold every filter token of the panel's search. Texts, here and below, are bounded as added ones.
    QList<ClipEntity> searchClips(const QString& text, const std::optional<QString>& pinboardID = std::nullopt,
                                  int limit = defaultSearchLimit);
    ClipEntity createTextClip(const QString& text, const std::optional<QString>& pinboardID = std::nullopt);
    ClipEntity addToPinboard(const QString& clipID, const QString& pinboardID);
    void copyClip(const QString& clipID, bool plainText = false);
    // Whether capture is paused afterwards.
    bool setCapture(CaptureAction action = CaptureAction::toggle);
    void openPanel();
    // Where a launcher started the action there is nowhere to print a result: the panel shows it instead.
    void openPanelSearching(const QString& text);
    // A clip that is gone or hidden fails with clipGone.
    void openPanelOn(const QString& clipID);
    // Clips that are gone or hidden are skipped; with none left an empty stack starts. More ids than one request
    // may name are refused before any is looked up.
    void startPasteStack(const QStringList& clipIDs = {});
    void endPasteStack();

    // The lookups that find what to pass to the actions.
    QList<ClipEntity> suggestedClips();
    QList<PinboardEntity> pinboards(const QString& matching = {});

    // The application's own id, the source of clips added here; tests set it.
    QString ownBundleID;

private:
    IntentLibrary library() const;
    static Pinboard resolvePinboard(const IntentLibrary& library, const QString& id);
    static ClipItem resolveClip(const IntentLibrary& library, const QString& id);
    static void checkRange(int value);

    Database& database;
    NotificationCenter& notifications;
    std::function<IntentPolicy()> policy;
    IntentHost& host;
};
