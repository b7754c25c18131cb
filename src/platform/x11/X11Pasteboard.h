#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardItems.h"
#include "platform/x11/XcbConnection.h"

#include <QDeadlineTimer>
#include <QSet>
#include <atomic>
#include <memory>
#include <mutex>

class QMimeData;
class QSocketNotifier;
class X11PasteboardServer;

// The CLIPBOARD selection of an X11 display.
//
// Two private connections: one watches the owner (XFixes notifications move the change count and are
// passed on as they come; our own writes, made through QClipboard so that Qt serves them, move it at
// once, unless the server refused Qt's claim for a newer copy), the other reads. Without XFixes, every changeCount() asks who owns the selection, so only a
// change of owner is seen and the caller has to poll.
// So the change count can be asked on the main thread while a read waits on a slow owner on another
// thread. Every read has one overall deadline of readTimeoutMs, incremental transfers included, and
// keeps nothing once the value grows past the caller's bound; an incremental transfer refused so (also
// one announced past it) is still taken to its end, chunks dropped, so its owner can serve others again.
// The drain has bounds of its own (drainTimeoutMs, drainMaxBytes, drainMaxChunks). Once a read of a
// change timed out, the other reads of that same change return nothing at once, so a stuck owner costs
// one time-out per copy.
//
// A copy replaced while it was read is still kept when its owner was asked for everything before the
// replacement: each request is followed by an empty append to a property of the read window, whose
// notice carries the server's time of the request, and each change notice carries the time of the change.
//
// Representations made on request (an image's TIFF) are made and sent by X11PasteboardServer on a
// worker thread; Qt serves everything else.
class X11Pasteboard : public Pasteboard {
public:
    X11Pasteboard();
    ~X11Pasteboard() override;

    bool isValid() const;

    qint64 changeCount() override;
    QSet<QString> types() override;
    std::optional<QByteArray> data(const QString& type, qsizetype maxBytes = defaultMaxBytes) override;
    std::optional<QString> string(const QString& type, qsizetype maxBytes = defaultMaxBytes) override;
    QList<QUrl> urls(bool fileURLsOnly, qsizetype maxBytes = defaultMaxBytes) override;
    std::optional<QByteArray> fallbackImageBytes() override;
    ReadFailure lastReadFailure() override;
    bool notifyChanges(std::function<void()> changed) override;
    std::optional<qint64> ownerOf(qint64 changeCount) override;
    bool readsBelongTo(qint64 changeCount) override;
    bool isOwnerGone(qint64 changeCount) override;
    std::optional<qint64> ownWriteChange() override;
    void write(const QList<QPair<QString, QByteArray>>& representations) override;
    void writeItems(const QList<PasteboardItem>& items) override;

    static constexpr int readTimeoutMs = 2000;
    // Bounds on taking a refused incremental transfer to its end: past any of them the owner is left to
    // time out, as a stalled one is.
    static constexpr int drainTimeoutMs = 10'000;
    static constexpr quint64 drainMaxBytes = 1ULL << 30;
    static constexpr int drainMaxChunks = 100'000;

private:
    struct Reply {
        QByteArray bytes;
        QString type; // the property type the owner gave its answer
    };

    // Watching (any thread, under watchMutex).
    void handleWatchEvent(xcb_generic_event_t* ev);
    void drainWatchLocked();
    void countOwnerLocked(xcb_window_t owner, std::optional<xcb_timestamp_t> time);
    xcb_window_t queryOwnerLocked();
    xcb_window_t currentOwnerLocked();
    xcb_window_t currentOwner();
    bool isOwnWindowLocked(xcb_window_t window) const;
    bool ownedByUs();

    // Reading (one read at a time, under readMutex).
    const QStringList& targets();
    QString offeredTarget(const QString& type);
    std::optional<Reply> read(const QString& target, qsizetype maxBytes);
    std::optional<Reply> convert(const QString& target, qsizetype maxBytes);
    std::optional<QByteArray> readIncremental(xcb_atom_t property, quint64 announced, qsizetype maxBytes,
                                              const QDeadlineTimer& deadline);
    void drainIncremental(xcb_atom_t property);
    bool waitForProperty(xcb_atom_t property, const QDeadlineTimer& deadline);
    void noteStalled(const QString& target);
    xcb_window_t makeReadWindow();
    void stampRequest();
    bool noteStamp(xcb_generic_event_t* ev);
    void settleStamp();
    void abandonReadWindow();
    void takeOwnership(QMimeData* md);
    void serveLazily(const QList<PasteboardItems::Target>& targets);

    std::unique_ptr<XcbConnection> watch;
    std::unique_ptr<XcbConnection> reader;
    std::mutex watchMutex;
    std::recursive_mutex readMutex;

    xcb_window_t watchWindow = XCB_NONE;
    xcb_window_t readWindow = XCB_NONE;
    xcb_atom_t watchClipboard = XCB_NONE;
    xcb_atom_t readClipboard = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    // Replies land in these in turn; an abandoned read also takes the window with it (abandonReadWindow).
    QList<xcb_atom_t> replyProperties;
    int nextReplyProperty = 0;
    uint8_t fixesEventBase = 0;
    bool fixesAvailable = false;

    std::atomic<qint64> count{0};
    // The windows our writes were seen to own; with Qt's own connection known, its windows are told by
    // their client bits instead (a claim the server refused leaves another program's window the owner).
    QSet<xcb_window_t> ownWindows;
    std::optional<uint32_t> ownClientBase;
    uint32_t ownClientMask = 0;
    // The change our latest write made; absent when the server refused it.
    std::optional<qint64> ownWrite;
    // Changes that were only an owner going away.
    QList<qint64> goneChanges;
    // The server's time and owner of the latest changes of other programs, by change count.
    struct TimedChange {
        qint64 count = 0;
        xcb_timestamp_t time = 0;
        xcb_window_t owner = XCB_NONE;
    };
    QList<TimedChange> timedChanges;
    static constexpr int timedChangesKept = 64;
    // The bits of a window id that name its client: one program's windows share them.
    uint32_t clientBits = 0;
    // The owner that made the change counted last; and, without XFixes, the owner seen last.
    qint64 ownerCount = -1;
    xcb_window_t lastOwner = XCB_NONE;
    xcb_window_t polledOwner = XCB_NONE;
    std::function<void()> changedCallback;
    std::unique_ptr<QSocketNotifier> notifier;
    ReadFailure failure; // of the last read, under readMutex

    // Per-change state of the reader: the change the targets belong to, and the change that stalled.
    qint64 targetsForCount = -1;
    QStringList targetList;
    qint64 stalledCount = -1;
    // The server's time of the latest request made of an owner, known once its stamp's notice came.
    xcb_atom_t stampAtom = XCB_NONE;
    xcb_window_t stampWindow = XCB_NONE;
    bool stampPending = false;
    std::optional<xcb_timestamp_t> lastRequestTime;

    std::unique_ptr<X11PasteboardServer> lazyServer; // absent without an application object
};
