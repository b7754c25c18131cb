#pragma once

#include "core/ClipTypes.h"
#include "model/ModelNeighbours.h"
#include "model/PasteDelivery.h"
#include "platform/ActiveAppTracker.h"
#include "platform/PasteKeystroke.h"
#include "platform/Pasteboard.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Database;
class TransientMessages;
class UserDefaults;

// The one place that writes clips to the clipboard: for a paste (then the paste keystroke goes to
// the window that was active before our panel opened), for a copy (with sound and message), and as a
// plain write for callers that give their own feedback. Main thread only.
//
// Only the service over the general clipboard gives feedback: it plays sounds, shows messages and
// tells capture to skip its own write. A service over any other pasteboard writes the same items
// and stays silent.
//
// The application model hands its chosen clips over through PasteHandOver.
class PasteService : public PasteHandOver {
public:
    // What the service over the general clipboard reaches besides the clipboard.
    struct Feedback {
        TransientMessages* messages = nullptr;
        // Tells capture that the change just made is ours.
        std::function<void()> ignoreOwnChange;
    };

    // The window and application that receive the next paste.
    struct Target {
        PasteTarget window;
        std::optional<RunningApp> app;
    };

    // `store` holds the clips' blobs and concealed marks (null: no blobs, nothing known concealed);
    // `keys` and `apps` may be null (then nothing can be pasted into another window).
    PasteService(Pasteboard& pasteboard, UserDefaults& defaults, Database* store, PasteKeystroke* keys,
                 ActiveAppTracker* apps, std::optional<Feedback> general, PasteDelivery::Pause pause = {},
                 PasteDelivery::Now now = {});
    ~PasteService() override;
    PasteService(const PasteService&) = delete;
    PasteService& operator=(const PasteService&) = delete;

    // Records the active window as the paste target, unless none is active or it is one of ours.
    void rememberTargetApp() override;
    const std::optional<Target>& target() const { return targetWindow; }
    std::optional<QString> targetBundleID() const override;
    // The target application's name while it still runs.
    std::optional<QString> targetAppName() const override;

    // Writes the clips, then sends the paste keystroke to the target. `onDelivered` hears true when the
    // keystroke was sent; a paste superseded by a newer one ends silently, without calling it.
    void paste(const QList<ClipItem>& clips, bool plainText, bool playSound, bool concealed,
               std::function<void(bool)> onDelivered);
    void paste(const QList<ClipItem>& clips, bool plainText, bool playSound = true, bool concealed = false) override;
    // Writes and confirms ("Copied to Clipboard" and the copy sound); no keystroke.
    void copy(const QList<ClipItem>& clips, bool plainText, bool concealed = false);
    void copyText(const QString& text, bool concealed = false) override;
    // Writes without feedback (beyond telling capture).
    void writeToPasteboard(const QList<ClipItem>& clips, bool plainText, bool concealed = false);
    void writeTextToPasteboard(const QString& text, bool concealed = false);
    void writeText(const QString& text, bool concealed) override { writeTextToPasteboard(text, concealed); }

    // The items for one clip; blob files are looked up in `blobsFolder` by name, and a name that is not
    // a single safe file name reads as no file.
    static QList<PasteboardItem> pasteboardItems(const ClipItem& clip, bool plainText, const QString& blobsFolder);
    // True when any clip is concealed, or when the store cannot tell.
    bool containsConcealedClip(const QList<ClipItem>& clips) const;

    // "Copied — press Ctrl+V to paste", translated.
    static QString manualPasteMessage();
    // True for data that starts with a PNG signature and a sound header chunk with a size.
    static bool isValidPNGData(const QByteArray& data);
    // Signature, IHDR length and type, its data and CRC: all isValidPNGData() reads.
    static constexpr qsizetype pngHeaderBytes = 8 + 8 + 13 + 4;

    bool isGeneral() const { return feedback.has_value(); }
    Pasteboard& pasteboard() const { return board; }

private:
    bool canSendKeys() const;
    void confirmCopy(bool playSound);
    void playCopied();
    void deliveryEnded(quint64 generation, qint64 expectedRevision, bool playSound, bool sent,
                       const std::function<void(bool)>& onDelivered);

    Pasteboard& board;
    UserDefaults& settings;
    Database* store;
    PasteKeystroke* keys;
    ActiveAppTracker* apps;
    std::optional<Feedback> feedback;
    std::optional<Target> targetWindow;
    PasteDelivery delivery;
    PasteDelivery::Run pending;
    quint64 generation = 0;
};
