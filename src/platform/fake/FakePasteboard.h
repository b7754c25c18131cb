#pragma once

#include "platform/Pasteboard.h"

#include <QHash>
#include <functional>
#include <mutex>

// In-memory pasteboard for tests. Counts payload reads so tests can show that a skipped change was
// never read, and can run a hook during a read to simulate a copy that lands meanwhile. Safe to read
// on one thread while the test changes it on another, as the capture reader does.
class FakePasteboard : public Pasteboard {
public:
    qint64 changeCount() override;
    QSet<QString> types() override;
    std::optional<QByteArray> data(const QString& type, qsizetype maxBytes = defaultMaxBytes) override;
    std::optional<QString> string(const QString& type, qsizetype maxBytes = defaultMaxBytes) override;
    QList<QUrl> urls(bool fileURLsOnly, qsizetype maxBytes = defaultMaxBytes) override;
    std::optional<QByteArray> fallbackImageBytes() override;
    void write(const QList<QPair<QString, QByteArray>>& representations) override;
    // Keeps the items as written; reads see every representation of every item (lazy ones are made
    // at the read).
    void writeItems(const QList<PasteboardItem>& items) override;
    ReadFailure lastReadFailure() override;
    // Off unless a test turns it on with setNotifiesChanges(): the caller then polls, as without XFixes.
    bool notifyChanges(std::function<void()> changed) override;
    std::optional<qint64> ownerOf(qint64 changeCount) override;

    // Other programs' changes (setContents, setText, clear) are announced to notifyChanges' callback.
    void setNotifiesChanges(bool on);
    // The owner given to other programs' changes from now on.
    void setOwner(std::optional<qint64> owner);
    // Until the next change, reads of an offered type give nothing and report it as `bytes` large when
    // that is over the read's bound, as an owner's oversized offer.
    void setTooLarge(const QString& type, qint64 bytes);

    // The items of the last writeItems (empty after any other write), and how many writes there were.
    const QList<PasteboardItem>& writtenItems() const { return itemList; }
    int writeCount() const { return writes; }

    // Another application's copy: replaces the contents and bumps the count.
    void setContents(const QList<QPair<QString, QByteArray>>& representations);
    void setText(const QString& text, const QStringList& extraTypes = {});
    // URL objects that urls() returns (a file manager's copy); types are set by the caller.
    void setURLs(const QList<QUrl>& list);
    // What fallbackImageBytes() returns (the caller sets an image-like type); a QImage is offered as PNG.
    void setFallbackImageBytes(const QByteArray& bytes);
    void setImage(const QImage& rendered);
    void clear();

    int payloadReads() const;
    int typeReads() const;
    // Runs once, on the reading thread, before the next payload read returns (then cleared).
    void onNextPayloadRead(std::function<void()> hook);
    // Runs on the reading thread before every type-list read (to hold a read up, as a slow owner does).
    void onTypeRead(std::function<void()> hook);

private:
    void notePayloadRead();
    void changedByOthers();
    mutable std::recursive_mutex mutex;
    qint64 count = 0;
    QList<QPair<QString, QByteArray>> items;
    QList<PasteboardItem> itemList;
    int writes = 0;
    QList<QUrl> urlObjects;
    std::optional<QByteArray> rendered_;
    int reads = 0;
    int typeListReads = 0;
    std::function<void()> readHook;
    std::function<void()> typeHook;
    bool notifies = false;
    std::function<void()> changedCallback;
    std::optional<qint64> owner;
    qint64 ownerCount = -1;
    QHash<QString, qint64> tooLarge;
    ReadFailure failure;
};
