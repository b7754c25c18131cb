/*
 * Keeps pasteboard contents in memory as type and byte pairs, written items, URLs and a rendered
 * image, all guarded by one mutex. Every replacement of the contents goes through write(), which
 * raises the change count; changes posing as another program's then record the owner and notify
 * the listener. Test hooks and the change callback are taken out under the lock and called after
 * it is released, so another thread can change the contents while one of them waits.
 */
#include "platform/fake/FakePasteboard.h"

#include "core/Diagnostics.h"

#include <QBuffer>

qint64 FakePasteboard::changeCount() {
    std::lock_guard lock(mutex);
    return count;
}

QSet<QString> FakePasteboard::types() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex);
        hook = typeHook;
    }
    if (hook) {
        hook(); // outside the lock: it may wait for the test to change the contents
    }
    std::lock_guard lock(mutex);
    ++typeListReads;
    // Listing the types also resets what lastReadFailure() reports.
    failure = {};
    QSet<QString> set;
    for (const auto& item : items) {
        set.insert(item.first);
    }
    // Lazy representations are found only in itemList. Eager ones from writeItems() are in both
    // lists, and the set merges them.
    for (const PasteboardItem& item : itemList) {
        for (const QString& type : item.types())
            set.insert(type);
    }
    return set;
}

void FakePasteboard::notePayloadRead() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex);
        ++reads;
        // The hook is cleared before it runs, so a payload read made inside the hook does not
        // start it again.
        hook = std::move(readHook);
        readHook = nullptr;
    }
    if (hook) {
        hook();
    }
}

std::optional<QByteArray> FakePasteboard::data(const QString& type, qsizetype maxBytes) {
    // This comes before the lock and the lookup, so if the hook replaces the contents, this read
    // returns the new ones.
    notePayloadRead();
    std::lock_guard lock(mutex);
    failure = {};
    // A size set by the test wins over the stored bytes. With 500 set, a bound of 100 fails and
    // reports 500, while a bound of 500 goes on to the normal lookup.
    if (const auto big = tooLarge.constFind(type); big != tooLarge.constEnd() && *big > maxBytes) {
        failure = {ReadFailure::Kind::tooLarge, *big, false};
        return std::nullopt;
    }
    for (const auto& item : items) {
        if (item.first == type) {
            if (item.second.size() > maxBytes) {
                failure = {ReadFailure::Kind::tooLarge, item.second.size(), false};
                return std::nullopt;
            }
            return item.second;
        }
    }
    // Eager bytes were already searched in `items`, so only lazy representations matter here;
    // their bytes are made now, with the mutex held.
    for (const PasteboardItem& item : itemList) {
        for (const auto& r : item.representations) {
            if (r.type == type && r.lazy)
                return r.lazy->get();
        }
    }
    return std::nullopt;
}

// Counts as one payload read, made by data(), whose failure stays available from
// lastReadFailure().
std::optional<QString> FakePasteboard::string(const QString& type, qsizetype maxBytes) {
    auto bytes = data(type, maxBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(*bytes);
}

// The size bound is ignored, and the last read failure is left as it was.
QList<QUrl> FakePasteboard::urls(bool fileURLsOnly, qsizetype) {
    notePayloadRead();
    std::lock_guard lock(mutex);
    QList<QUrl> out;
    for (const QUrl& u : urlObjects) {
        if (!fileURLsOnly || u.isLocalFile()) {
            out.append(u);
        }
    }
    return out;
}

std::optional<QByteArray> FakePasteboard::fallbackImageBytes() {
    notePayloadRead();
    std::lock_guard lock(mutex);
    return rendered_;
}

// Drops URLs and the rendered image too, so a test sets those after the contents. Their setters do
// not raise the change count.
void FakePasteboard::write(const QList<QPair<QString, QByteArray>>& representations) {
    std::lock_guard lock(mutex);
    items = representations;
    itemList.clear();
    urlObjects.clear();
    rendered_.reset();
    ++count;
    // setContents() also passes through here, so this total includes changes made as another
    // program.
    ++writes;
}

void FakePasteboard::writeItems(const QList<PasteboardItem>& written) {
    QList<QPair<QString, QByteArray>> eager;
    for (const PasteboardItem& item : written) {
        for (const auto& r : item.representations) {
            if (!r.lazy)
                eager.append({r.type, r.bytes});
        }
    }
    write(eager);
    // Has to follow write(), which empties itemList.
    itemList = written;
}

void FakePasteboard::setContents(const QList<QPair<QString, QByteArray>>& representations) {
    // The write goes first so that changedByOthers() ties the owner to the new count.
    write(representations);
    changedByOthers();
}

void FakePasteboard::setText(const QString& text, const QStringList& extraTypes) {
    QList<QPair<QString, QByteArray>> reps{{PasteboardTypes::string, text.toUtf8()}};
    for (const QString& t : extraTypes) {
        // Extra types carry empty bytes: they show up in types(), and reading one gives an empty
        // array, not nullopt.
        reps.append({t, QByteArray()});
    }
    setContents(reps);
}

void FakePasteboard::changedByOthers() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex);
        tooLarge.clear();
        ownerCount = count;
        if (notifies)
            callback = changedCallback;
    }
    if (callback)
        callback();
}

Pasteboard::ReadFailure FakePasteboard::lastReadFailure() {
    std::lock_guard lock(mutex);
    return failure;
}

bool FakePasteboard::notifyChanges(std::function<void()> changed) {
    std::lock_guard lock(mutex);
    changedCallback = std::move(changed);
    // The callback is stored even when this returns false, so a later setNotifiesChanges(true)
    // puts it to use without another registration.
    return notifies && changedCallback;
}

std::optional<qint64> FakePasteboard::ownerOf(qint64 changeCount) {
    std::lock_guard lock(mutex);
    // Only the latest change has an owner, and only if another program made it. After such a
    // change at count 1 and a plain write() at count 2, ownerOf(1) fails the second test and
    // ownerOf(2) the first.
    if (changeCount != ownerCount || changeCount != count)
        return std::nullopt;
    return owner;
}

void FakePasteboard::setNotifiesChanges(bool on) {
    std::lock_guard lock(mutex);
    notifies = on;
}

void FakePasteboard::setOwner(std::optional<qint64> id) {
    std::lock_guard lock(mutex);
    owner = id;
}

void FakePasteboard::setTooLarge(const QString& type, qint64 bytes) {
    std::lock_guard lock(mutex);
    tooLarge.insert(type, bytes);
}

void FakePasteboard::setURLs(const QList<QUrl>& list) {
    std::lock_guard lock(mutex);
    urlObjects = list;
}

void FakePasteboard::setImage(const QImage& rendered) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    rendered.save(&buffer, "PNG");
    // A null image encodes to nothing, which is stored as an empty array, not as an absent image.
    setFallbackImageBytes(bytes);
}

void FakePasteboard::setFallbackImageBytes(const QByteArray& bytes) {
    std::lock_guard lock(mutex);
    rendered_ = bytes;
}

// Counts as another program's change: the count goes up and the listener is told.
void FakePasteboard::clear() {
    setContents({});
}

int FakePasteboard::payloadReads() const {
    std::lock_guard lock(mutex);
    return reads;
}

int FakePasteboard::typeReads() const {
    std::lock_guard lock(mutex);
    return typeListReads;
}

void FakePasteboard::onNextPayloadRead(std::function<void()> hook) {
    std::lock_guard lock(mutex);
    readHook = std::move(hook);
}

void FakePasteboard::onTypeRead(std::function<void()> hook) {
    std::lock_guard lock(mutex);
    typeHook = std::move(hook);
}
