#include "platform/x11/X11Pasteboard.h"

#include "core/Diagnostics.h"
#include "platform/x11/X11PasteboardServer.h"
#include "platform/x11/X11Text.h"
#include "platform/PasteboardItems.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <xcb/xfixes.h>

namespace {

// A target list is a few atoms; anything larger is not one.
constexpr qsizetype maxTargetsBytes = 64 * 1024;
constexpr int replyPropertyCount = 4;

QList<QUrl> parseUriList(const QByteArray& bytes) {
    QList<QUrl> out;
    for (const QByteArray& raw : bytes.split('\n')) {
        QByteArray line = raw.trimmed();
        // gnome-copied-files starts with "copy" or "cut".
        if (line.isEmpty() || line.startsWith('#') || line == "copy" || line == "cut") {
            continue;
        }
        QUrl u = QUrl::fromEncoded(line);
        if (u.isValid() && !u.scheme().isEmpty()) {
            out.append(u);
        }
    }
    return out;
}

// The owner gets UTF-8 when it offers it, whatever order its own list has.
QStringList preferredMimes(const QString& type) {
    QStringList mimes = PasteboardTypes::mimeTypes(type);
    if (type == PasteboardTypes::string) {
        mimes.removeAll(QStringLiteral("UTF8_STRING"));
        mimes.prepend(QStringLiteral("UTF8_STRING"));
    }
    return mimes;
}

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The targets of one write. Other programs' requests for lazy targets go to X11PasteboardServer; Qt
// renders them here (on the main thread) only for a read within this process, or without the server.
// When the clipboard drops this object, its renderers are released.
class ItemsMimeData : public QMimeData {
public:
    explicit ItemsMimeData(QList<PasteboardItems::Target> list) : targets(std::move(list)) {}
    ~ItemsMimeData() override {
        for (const auto& t : targets) {
            if (t.lazy)
                t.lazy->release();
        }
    }

    QStringList formats() const override {
        QStringList out;
        for (const auto& t : targets)
            out.append(t.mime);
        return out;
    }

    bool hasFormat(const QString& mime) const override { return find(mime) != nullptr; }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        const PasteboardItems::Target* t = find(mime);
        if (!t)
            return QVariant();
        if (t->lazy)
            return t->lazy->get().value_or(QByteArray());
        return t->bytes;
    }

private:
    const PasteboardItems::Target* find(const QString& mime) const {
        for (const auto& t : targets) {
            if (t.mime.compare(mime, Qt::CaseInsensitive) == 0)
                return &t;
        }
        return nullptr;
    }

    QList<PasteboardItems::Target> targets;
};

} // namespace

X11Pasteboard::X11Pasteboard() : watch(std::make_unique<XcbConnection>()), reader(std::make_unique<XcbConnection>()) {
    if (!watch->isValid() || !reader->isValid()) {
        return;
    }
    xcb_connection_t* w = watch->get();
    watchClipboard = watch->atom("CLIPBOARD");
    watchWindow = xcb_generate_id(w);
    xcb_create_window(w, XCB_COPY_FROM_PARENT, watchWindow, watch->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

    xcb_connection_t* r = reader->get();
    readClipboard = reader->atom("CLIPBOARD");
    incrAtom = reader->atom("INCR");
    stampAtom = reader->atom("SORVANTA_CLIPBOARD_STAMP");
    clientBits = ~xcb_get_setup(r)->resource_id_mask;
    for (int i = 0; i < replyPropertyCount; ++i) {
        replyProperties.append(reader->atom(QByteArray("SORVANTA_CLIPBOARD_READ_" + QByteArray::number(i)).constData()));
    }
    readWindow = makeReadWindow();
    xcb_flush(r);

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(w, &xcb_xfixes_id);
    if (ext && ext->present) {
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(w, xcb_xfixes_query_version(w, 5, 0), nullptr);
        if (v) {
            fixesAvailable = true;
            fixesEventBase = ext->first_event;
            std::free(v);
            xcb_xfixes_select_selection_input(w, watchWindow, watchClipboard,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    if (!fixesAvailable) {
        Diagnostics::log(QStringLiteral(
            "X11 clipboard: the XFixes extension is missing; the clipboard's owner is polled and a copy that "
            "keeps the same owner is not noticed"));
        polledOwner = currentOwnerLocked();
    }
    xcb_flush(w);
    if (QCoreApplication::instance() && onMainThread()) {
        lazyServer = std::make_unique<X11PasteboardServer>();
    }
    // Our writes are Qt's: its connection's windows are ours.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* qt = x11->connection()) {
            const xcb_setup_t* setup = xcb_get_setup(qt);
            ownClientBase = setup->resource_id_base;
            ownClientMask = setup->resource_id_mask;
        }
    }
}

X11Pasteboard::~X11Pasteboard() {
    notifier.reset();
    lazyServer.reset();
    if (watch->isValid() && watchWindow != XCB_NONE) {
        xcb_destroy_window(watch->get(), watchWindow);
        xcb_flush(watch->get());
    }
    if (reader->isValid() && readWindow != XCB_NONE) {
        xcb_destroy_window(reader->get(), readWindow);
        xcb_flush(reader->get());
    }
}

bool X11Pasteboard::isValid() const {
    return watch->isValid() && reader->isValid();
}

// ---- Watching ----

void X11Pasteboard::handleWatchEvent(xcb_generic_event_t* ev) {
    if (!fixesAvailable || (ev->response_type & 0x7f) != fixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
        return;
    }
    auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
    if (n->selection != watchClipboard) {
        return;
    }
    // Our own writes were counted when they were made.
    if (n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && isOwnWindowLocked(n->owner)) {
        return;
    }
    countOwnerLocked(n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? n->owner : XCB_NONE,
                     n->timestamp);
    if (changedCallback) {
        changedCallback();
    }
}

void X11Pasteboard::countOwnerLocked(xcb_window_t owner, std::optional<xcb_timestamp_t> time) {
    ++count;
    ownerCount = count;
    lastOwner = owner;
    if (owner == XCB_NONE) {
        goneChanges.append(count);
        if (goneChanges.size() > timedChangesKept) {
            goneChanges.removeFirst();
        }
    }
    if (time) {
        timedChanges.append({count, *time, owner});
        if (timedChanges.size() > timedChangesKept) {
            timedChanges.removeFirst();
        }
    }
}

void X11Pasteboard::drainWatchLocked() {
    if (watch->isValid()) {
        watch->drain([this](xcb_generic_event_t* ev) {
            handleWatchEvent(ev);
            return false;
        });
    }
}

qint64 X11Pasteboard::changeCount() {
    std::lock_guard lock(watchMutex);
    if (!fixesAvailable) {
        const xcb_window_t owner = currentOwnerLocked();
        if (owner != polledOwner) {
            polledOwner = owner;
            if (!isOwnWindowLocked(owner)) {
                countOwnerLocked(owner, std::nullopt);
            }
        }
    }
    drainWatchLocked();
    return count;
}

bool X11Pasteboard::notifyChanges(std::function<void()> changed) {
    std::lock_guard lock(watchMutex);
    if (!changed) {
        changedCallback = nullptr;
        return false;
    }
    // The notices come from the watch connection, read on the main thread as it becomes readable.
    if (!fixesAvailable || !watch->isValid() || !onMainThread()) {
        return false;
    }
    changedCallback = std::move(changed);
    if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(watch->fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { changeCount(); });
    }
    return true;
}

std::optional<qint64> X11Pasteboard::ownerOf(qint64 changeCount) {
    std::lock_guard lock(watchMutex);
    if (changeCount != ownerCount || changeCount != count || lastOwner == XCB_NONE) {
        return std::nullopt;
    }
    return qint64(lastOwner);
}

bool X11Pasteboard::isOwnerGone(qint64 changeCount) {
    std::lock_guard lock(watchMutex);
    return goneChanges.contains(changeCount);
}

std::optional<qint64> X11Pasteboard::ownWriteChange() {
    std::lock_guard lock(watchMutex);
    return ownWrite;
}

bool X11Pasteboard::readsBelongTo(qint64 changeCount) {
    if (this->changeCount() == changeCount) {
        return true;
    }
    std::lock_guard readLock(readMutex);
    settleStamp();
    if (stampPending || !lastRequestTime) {
        return false;
    }
    std::lock_guard watchLock(watchMutex);
    auto find = [this](qint64 wanted) -> const TimedChange* {
        for (const TimedChange& c : timedChanges) {
            if (c.count == wanted) {
                return &c;
            }
        }
        return nullptr;
    };
    const TimedChange* read = find(changeCount);
    const TimedChange* next = find(changeCount + 1);
    if (!read || !next) {
        return false; // one of them was ours, or too long ago
    }
    // Server times wrap after 49 days; within that their difference orders them. Requests in the same
    // millisecond as the next change cannot be ordered against it.
    const auto later = [](xcb_timestamp_t a, xcb_timestamp_t b) { return qint32(a - b) > 0; };
    if (later(read->time, *lastRequestTime) || !later(next->time, *lastRequestTime)) {
        return false;
    }
    // A program that copies again may take in its new copy before it answers a request already queued.
    if (read->owner != XCB_NONE && next->owner != XCB_NONE &&
        (read->owner & clientBits) == (next->owner & clientBits)) {
        return false;
    }
    return true;
}

xcb_window_t X11Pasteboard::queryOwnerLocked() {
    if (!watch->isValid()) {
        return XCB_NONE;
    }
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(watch->get(), xcb_get_selection_owner(watch->get(), watchClipboard), nullptr);
    xcb_window_t owner = r ? r->owner : XCB_NONE;
    std::free(r);
    return owner;
}

xcb_window_t X11Pasteboard::currentOwnerLocked() {
    const xcb_window_t owner = queryOwnerLocked();
    // Waiting for the reply may have queued owner notices that the socket will not announce again.
    drainWatchLocked();
    return owner;
}

xcb_window_t X11Pasteboard::currentOwner() {
    std::lock_guard lock(watchMutex);
    return currentOwnerLocked();
}

bool X11Pasteboard::isOwnWindowLocked(xcb_window_t window) const {
    if (window == XCB_NONE) {
        return false;
    }
    if (ownClientBase) {
        return (window & ~ownClientMask) == *ownClientBase;
    }
    return ownWindows.contains(window);
}

bool X11Pasteboard::ownedByUs() {
    {
        std::lock_guard lock(watchMutex);
        if (ownWindows.isEmpty()) {
            return false;
        }
    }
    const xcb_window_t owner = currentOwner();
    std::lock_guard lock(watchMutex);
    return isOwnWindowLocked(owner);
}

// ---- Reading ----

xcb_window_t X11Pasteboard::makeReadWindow() {
    xcb_connection_t* c = reader->get();
    const xcb_window_t window = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, reader->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    return window;
}

void X11Pasteboard::stampRequest() {
    // Appending nothing changes nothing but still brings a property notice, stamped with the server's time
    // after the request before it.
    xcb_change_property(reader->get(), XCB_PROP_MODE_APPEND, readWindow, stampAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
    stampWindow = readWindow;
    stampPending = true;
}

bool X11Pasteboard::noteStamp(xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
    if (pn->atom != stampAtom || pn->window != stampWindow) {
        return false;
    }
    // Notices come in the order of the requests, so the latest one is the latest request's.
    lastRequestTime = pn->time;
    stampPending = false;
    return true;
}

void X11Pasteboard::settleStamp() {
    if (!stampPending || !reader->isValid()) {
        return;
    }
    // A refusal from the server itself arrives before the stamp's notice: take the notices already here,
    // and after one round trip those the server has sent.
    const auto take = [this](xcb_generic_event_t* ev) {
        noteStamp(ev);
        return false;
    };
    reader->drain(take);
    if (stampPending) {
        xcb_connection_t* c = reader->get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        reader->drain(take);
    }
}

void X11Pasteboard::abandonReadWindow() {
    // An owner we stopped listening to still writes into the window it was given: a late answer, or the
    // next chunk of an incremental transfer each time one of our later reads deletes that property.
    // Its writes must not land in a later read, so that window goes and later reads use a new one.
    xcb_connection_t* c = reader->get();
    xcb_destroy_window(c, readWindow);
    readWindow = makeReadWindow();
    xcb_flush(c);
}

void X11Pasteboard::noteStalled(const QString& target) {
    // The change being read is the one skipped; copies that came meanwhile are read as usual.
    failure = {ReadFailure::Kind::noAnswer, 0, false};
    if (stalledCount != targetsForCount) {
        stalledCount = targetsForCount;
        Diagnostics::log(QStringLiteral("X11 clipboard: the owner did not answer for %1 within %2 ms; change skipped")
                             .arg(target)
                             .arg(readTimeoutMs));
    }
}

bool X11Pasteboard::waitForProperty(xcb_atom_t property, const QDeadlineTimer& deadline) {
    return reader->waitFor(
        [&](xcb_generic_event_t* ev) {
            if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                return false;
            }
            if (noteStamp(ev)) {
                return false;
            }
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            return pn->window == readWindow && pn->atom == property && pn->state == XCB_PROPERTY_NEW_VALUE;
        },
        static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
}

std::optional<X11Pasteboard::Reply> X11Pasteboard::convert(const QString& target, qsizetype maxBytes) {
    if (!reader->isValid()) {
        return std::nullopt;
    }
    if (stalledCount == targetsForCount) {
        failure = {ReadFailure::Kind::noAnswer, 0, false};
        return std::nullopt;
    }
    const QDeadlineTimer deadline(readTimeoutMs);
    xcb_connection_t* c = reader->get();
    const xcb_atom_t targetAtom = reader->atom(target.toLatin1().constData());
    const xcb_atom_t property = replyProperties[nextReplyProperty];
    nextReplyProperty = (nextReplyProperty + 1) % replyProperties.size();
    xcb_delete_property(c, readWindow, property);
    xcb_convert_selection(c, readWindow, readClipboard, targetAtom, property, XCB_CURRENT_TIME);
    stampRequest();

    bool refused = false;
    const bool answered = reader->waitFor(
        [&](xcb_generic_event_t* ev) {
            if (noteStamp(ev) || (ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
            if (sn->requestor != readWindow || sn->selection != readClipboard || sn->target != targetAtom) {
                return false;
            }
            refused = sn->property == XCB_NONE;
            return refused || sn->property == property;
        },
        readTimeoutMs);
    if (!answered) {
        noteStalled(target);
        abandonReadWindow();
        return std::nullopt;
    }
    if (refused) {
        if (currentOwner() == XCB_NONE) {
            failure = {ReadFailure::Kind::ownerGone, 0, false};
        }
        return std::nullopt;
    }
    // Look before deleting: deleting an INCR announcement starts the transfer.
    xcb_atom_t type = XCB_NONE;
    quint64 total = 0;
    std::optional<QByteArray> bytes =
        reader->property(readWindow, property, XCB_GET_PROPERTY_TYPE_ANY, false, &type, quint32(maxBytes), &total);
    Reply reply;
    reply.type = reader->atomName(type);
    if (type == incrAtom) {
        quint32 announced = 0;
        if (bytes && bytes->size() >= 4) {
            std::memcpy(&announced, bytes->constData(), 4);
        }
        if (announced > quint64(maxBytes)) {
            failure = {ReadFailure::Kind::tooLarge, qint64(announced), false};
            drainIncremental(property);
            return std::nullopt;
        }
        auto all = readIncremental(property, announced, maxBytes, deadline);
        if (!all) {
            return std::nullopt;
        }
        reply.bytes = *all;
        return reply;
    }
    xcb_delete_property(c, readWindow, property);
    xcb_flush(c);
    if (!bytes) {
        if (type != XCB_NONE && total > quint64(maxBytes)) {
            failure = {ReadFailure::Kind::tooLarge, qint64(total), false};
        }
        return std::nullopt; // missing, or larger than maxBytes
    }
    reply.bytes = *bytes;
    return reply;
}

std::optional<QByteArray> X11Pasteboard::readIncremental(xcb_atom_t property, quint64 announced, qsizetype maxBytes,
                                                         const QDeadlineTimer& deadline) {
    // The owner sends chunks as new values of the property; deleting each asks for the next, and an
    // empty chunk ends the transfer. The whole transfer shares the read's deadline; once the value grows
    // past maxBytes, the rest is drained instead of kept.
    xcb_connection_t* c = reader->get();
    QByteArray all;
    all.reserve(qsizetype(qMin<quint64>(announced, quint64(maxBytes))));
    xcb_delete_property(c, readWindow, property);
    xcb_flush(c);
    for (;;) {
        if (!waitForProperty(property, deadline)) {
            noteStalled(QStringLiteral("an incremental transfer"));
            abandonReadWindow();
            return std::nullopt;
        }
        const quint32 room = quint32(qMax<qsizetype>(0, maxBytes - all.size()));
        xcb_atom_t type = XCB_NONE;
        quint64 chunkBytes = 0;
        auto chunk = reader->property(readWindow, property, XCB_GET_PROPERTY_TYPE_ANY, false, &type, room, &chunkBytes);
        if (!chunk) {
            if (type != XCB_NONE) {
                // Past the bound: the size is at least what came so far.
                failure = {ReadFailure::Kind::tooLarge, qint64(all.size() + chunkBytes), true};
                all.clear();
                all.squeeze();
                drainIncremental(property);
                return std::nullopt;
            }
            abandonReadWindow();
            return std::nullopt; // gone: stop here
        }
        xcb_delete_property(c, readWindow, property);
        xcb_flush(c);
        if (chunk->isEmpty()) {
            return all;
        }
        all += *chunk;
    }
}

void X11Pasteboard::drainIncremental(xcb_atom_t property) {
    // An owner left waiting for its next deletion may serve no one else until it copies again (xclip
    // never gives up), so a refused transfer is taken to its end, each chunk looked at only for its size
    // and deleted. An owner that keeps sending is left to itself once the drain's bounds are reached.
    xcb_connection_t* c = reader->get();
    const QDeadlineTimer deadline(drainTimeoutMs);
    quint64 drained = 0;
    int chunks = 0;
    for (;;) {
        xcb_delete_property(c, readWindow, property);
        xcb_flush(c);
        // A chunk is due as soon as the owner saw the deletion: a pause as long as a read's is a stall.
        const QDeadlineTimer chunkDue(qMin<qint64>(readTimeoutMs, deadline.remainingTime()));
        if (!waitForProperty(property, chunkDue)) {
            break;
        }
        xcb_atom_t type = XCB_NONE;
        quint64 size = 0;
        reader->property(readWindow, property, XCB_GET_PROPERTY_TYPE_ANY, false, &type, 0, &size);
        if (type != XCB_NONE && size == 0) {
            xcb_delete_property(c, readWindow, property);
            xcb_flush(c);
            return;
        }
        drained += size;
        ++chunks;
        if (drained > drainMaxBytes || chunks > drainMaxChunks) {
            break;
        }
    }
    abandonReadWindow();
    Diagnostics::log(QStringLiteral("X11 clipboard: stopped draining a refused incremental transfer after %1 bytes "
                                    "in %2 chunks; its owner is left to time out")
                         .arg(drained)
                         .arg(chunks));
}

std::optional<X11Pasteboard::Reply> X11Pasteboard::read(const QString& target, qsizetype maxBytes) {
    // Qt serves our own selection from the main thread: there, ask it directly instead of waiting on ourselves.
    if (onMainThread() && ownedByUs()) {
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        if (!md || !md->hasFormat(target)) {
            return std::nullopt;
        }
        QByteArray bytes = md->data(target);
        if (bytes.size() > maxBytes) {
            return std::nullopt;
        }
        const bool utf8 = target == QLatin1String("UTF8_STRING") || target.startsWith(QLatin1String("text/"));
        return Reply{bytes, utf8 ? QStringLiteral("UTF8_STRING") : target};
    }
    return convert(target, maxBytes);
}

const QStringList& X11Pasteboard::targets() {
    const qint64 cc = changeCount();
    if (targetsForCount == cc) {
        return targetList;
    }
    targetsForCount = cc;
    targetList.clear();
    if (!reader->isValid()) {
        return targetList;
    }
    if (onMainThread() && ownedByUs()) {
        if (const QMimeData* md = QGuiApplication::clipboard()->mimeData()) {
            targetList = md->formats();
        }
        return targetList;
    }
    if (currentOwner() == XCB_NONE) {
        return targetList;
    }
    auto raw = convert(QStringLiteral("TARGETS"), maxTargetsBytes);
    if (!raw || raw->bytes.size() % 4 != 0) {
        return targetList;
    }
    QList<xcb_atom_t> atoms;
    for (qsizetype i = 0; i + 4 <= raw->bytes.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, raw->bytes.constData() + i, 4);
        if (a != XCB_ATOM_NONE) {
            atoms.append(a);
        }
    }
    for (const QString& name : reader->atomNames(atoms)) {
        if (!name.isEmpty() && !X11Text::isMetaTarget(name) && !targetList.contains(name)) {
            targetList.append(name);
        }
    }
    return targetList;
}

QSet<QString> X11Pasteboard::types() {
    std::lock_guard lock(readMutex);
    failure = {};
    QSet<QString> out;
    for (const QString& target : targets()) {
        if (target == PasteboardTypes::kdePasswordHintMime) {
            // Only the value "secret" marks a concealed copy; the marker is a few bytes, not content.
            auto hint = read(target, 64);
            if (hint && hint->bytes.trimmed() == "secret") {
                out.insert(PasteboardTypes::concealed);
            }
            continue;
        }
        out.insert(PasteboardTypes::typeForMime(target));
    }
    if (out.isEmpty() && failure.kind == ReadFailure::Kind::none && currentOwner() == XCB_NONE) {
        failure = {ReadFailure::Kind::ownerGone, 0, false};
    }
    return out;
}

QString X11Pasteboard::offeredTarget(const QString& type) {
    const QStringList& offered = targets();
    for (const QString& mime : preferredMimes(type)) {
        for (const QString& t : offered) {
            if (t.compare(mime, Qt::CaseInsensitive) == 0) {
                return t;
            }
        }
    }
    for (const QString& t : offered) {
        if (PasteboardTypes::typeForMime(t) == type) {
            return t;
        }
    }
    return QString();
}

Pasteboard::ReadFailure X11Pasteboard::lastReadFailure() {
    std::lock_guard lock(readMutex);
    return failure;
}

std::optional<QByteArray> X11Pasteboard::data(const QString& type, qsizetype maxBytes) {
    std::lock_guard lock(readMutex);
    failure = {};
    const QString target = offeredTarget(type);
    if (target.isEmpty()) {
        return std::nullopt;
    }
    auto reply = read(target, maxBytes);
    if (!reply) {
        return std::nullopt;
    }
    return reply->bytes;
}

std::optional<QString> X11Pasteboard::string(const QString& type, qsizetype maxBytes) {
    std::lock_guard lock(readMutex);
    failure = {};
    const QString target = offeredTarget(type);
    if (target.isEmpty()) {
        return std::nullopt;
    }
    auto reply = read(target, maxBytes);
    if (!reply) {
        return std::nullopt;
    }
    QString text = X11Text::decode(reply->bytes, reply->type, target);
    if (type == PasteboardTypes::url) {
        text = text.section(u'\n', 0, 0).trimmed(); // "url\ntitle"
    }
    if (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}

QList<QUrl> X11Pasteboard::urls(bool fileURLsOnly, qsizetype maxBytes) {
    std::lock_guard lock(readMutex);
    QList<QUrl> out;
    if (auto list = data(PasteboardTypes::fileURL, maxBytes)) {
        out = parseUriList(*list);
    }
    if (!fileURLsOnly) {
        if (auto link = string(PasteboardTypes::url, maxBytes); link && !link->isEmpty()) {
            QUrl u(*link);
            if (u.isValid()) {
                out.append(u);
            }
        }
    } else {
        out.removeIf([](const QUrl& u) { return !u.isLocalFile(); });
    }
    return out;
}

std::optional<QByteArray> X11Pasteboard::fallbackImageBytes() {
    std::lock_guard lock(readMutex);
    for (const QString& target : targets()) {
        QString type = PasteboardTypes::typeForMime(target);
        bool imageLike = PasteboardTypes::imageTypes().contains(type) || target.startsWith(QStringLiteral("image/"));
        if (!imageLike) {
            continue;
        }
        auto reply = read(target, defaultMaxBytes);
        if (reply && !reply->bytes.isEmpty()) {
            return reply->bytes;
        }
    }
    return std::nullopt;
}

void X11Pasteboard::write(const QList<QPair<QString, QByteArray>>& representations) {
    auto* md = new QMimeData;
    for (const auto& [type, bytes] : representations) {
        const QStringList mimes = PasteboardTypes::mimeTypes(type);
        if (type == PasteboardTypes::concealed) {
            md->setData(PasteboardTypes::kdePasswordHintMime, QByteArrayLiteral("secret"));
            md->setData(type, bytes);
            continue;
        }
        if (type == PasteboardTypes::string) {
            md->setText(QString::fromUtf8(bytes)); // Qt offers every text target for it
            continue;
        }
        md->setData(mimes.first(), bytes);
    }
    serveLazily({});
    takeOwnership(md);
}

void X11Pasteboard::writeItems(const QList<PasteboardItem>& items) {
    QList<PasteboardItems::Target> targets = PasteboardItems::join(items);
    serveLazily(targets);
    takeOwnership(new ItemsMimeData(std::move(targets)));
}

void X11Pasteboard::serveLazily(const QList<PasteboardItems::Target>& targets) {
    if (!lazyServer) {
        return;
    }
    QHash<xcb_atom_t, std::shared_ptr<LazyData>> lazy;
    {
        std::lock_guard lock(watchMutex);
        for (const PasteboardItems::Target& t : targets) {
            if (t.lazy && watch->isValid()) {
                lazy.insert(watch->atom(t.mime.toLatin1().constData()), t.lazy);
            }
        }
        // The look-ups' round trips may have read owner notices that the socket will not announce again.
        drainWatchLocked();
    }
    lazyServer->setTargets(watchClipboard, std::move(lazy));
}

void X11Pasteboard::takeOwnership(QMimeData* md) {
    QGuiApplication::clipboard()->setMimeData(md, QClipboard::Clipboard);
    std::lock_guard lock(watchMutex);
    const xcb_window_t owner = queryOwnerLocked();
    if (!ownClientBase) {
        // Qt's windows cannot be told apart: the owner now is taken for ours, before its notice is read.
        if (owner != XCB_NONE) {
            ownWindows.insert(owner);
        }
    }
    // Notices of copies made before our claim take their counts first; our own is passed over.
    drainWatchLocked();
    // Qt claims the selection with the time of the last event it handled. When another program copied
    // after that time, the server ignores the claim and that program's window stays the owner: taking it
    // for ours would hide every later copy it makes. Its copy is read as usual instead.
    if (ownClientBase && !isOwnWindowLocked(owner)) {
        ownWrite.reset();
        Diagnostics::log(QStringLiteral("X11 clipboard: our write did not take the clipboard; a newer copy of "
                                        "another program holds it"));
        return;
    }
    ++count;
    ownWrite = count.load();
    if (owner != XCB_NONE) {
        ownWindows.insert(owner);
    }
    polledOwner = owner;
}
