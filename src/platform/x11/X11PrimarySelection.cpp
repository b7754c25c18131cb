#include "platform/x11/X11PrimarySelection.h"

#include "core/Diagnostics.h"
#include "core/InputLimits.h"
#include "platform/x11/X11Text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <cstdlib>
#include <cstring>

namespace {

// The names under which a text is offered, preferred first. One of them is read and given back as
// text; Qt then offers all of them again.
const QStringList& textTargets() {
    static const QStringList list = {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"),
                                     QStringLiteral("text/plain"), QStringLiteral("STRING"),
                                     QStringLiteral("COMPOUND_TEXT"), QStringLiteral("TEXT")};
    return list;
}

// Wider than textTargets(): text/plain;charset=utf-16 is not in that list but still counts, so
// readForeign() does not store it as a separate format beside the text.
bool isTextAlias(const QString& target) {
    return textTargets().contains(target) || target.startsWith(QLatin1String("text/plain"), Qt::CaseInsensitive);
}

// PRIMARY as lent: whatever our CLIPBOARD write offers, asked of it when a reader asks. Once that
// write is replaced the loan offers nothing rather than something else.
class LentMimeData : public QMimeData {
public:
    explicit LentMimeData(const QMimeData* clipboard) : source(clipboard) {}

    QStringList formats() const override { return source ? source->formats() : QStringList(); }
    bool hasFormat(const QString& mime) const override { return source && source->hasFormat(mime); }

protected:
    // Asked when a reader wants the bytes, so nothing is copied at the time of lending. The source
    // may have gone since the reader listed the formats, hence the second check.
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        if (!source || !source->hasFormat(mime))
            return QVariant();
        return source->data(mime);
    }

private:
    // The clipboard deletes its data object when a new write replaces it. This pointer then turns
    // null instead of dangling, and the loan becomes empty.
    QPointer<const QMimeData> source;
};

// Null without an application object or with a plain QCoreApplication, as in a run without a GUI;
// QGuiApplication::clipboard() must not be used there.
QClipboard* guiClipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

X11PrimarySelection::X11PrimarySelection(int giveBackAfterMs)
    : x(std::make_unique<XcbConnection>()), giveBackAfterMs(giveBackAfterMs) {
    giveBackTimer.setSingleShot(true);
    connect(&giveBackTimer, &QTimer::timeout, this, &X11PrimarySelection::giveBack);
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Null when Qt does not run on its X11 platform plugin. The constructor then stops before the
    // window and the filter are made, and lend() refuses because it has no Qt connection.
    auto* native = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !x->isValid())
        return;
    qtConnection = native->connection();
    xcb_connection_t* c = x->get();
    // The server gives each client a base and lets it vary only the bits in resource_id_mask; the
    // others name the client. With a mask of 0x001fffff, windows 0x04000003 and 0x0400001a both
    // reduce to 0x04000000 and so belong to one program, while 0x04200003 does not.
    clientBits = ~xcb_get_setup(c)->resource_id_mask;
    clipboardAtom = x->atom("CLIPBOARD");
    replyAtom = x->atom("SORVANTA_PRIMARY_SAVE");
    incrAtom = x->atom("INCR");
    targetsAtom = x->atom("TARGETS");
    timestampAtom = x->atom("TIMESTAMP");
    // A window that is never mapped, serving only as the address for replies. It must select
    // property changes, because readIncremental() learns of each chunk from them.
    readWindow = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, readWindow, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    gui->installNativeEventFilter(this);
}

X11PrimarySelection::~X11PrimarySelection() {
    // Has to come first: giving back asks for the owner of PRIMARY over the private connection.
    giveBack();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (x->isValid() && readWindow != XCB_NONE) {
        xcb_destroy_window(x->get(), readWindow);
        xcb_flush(x->get());
    }
}

bool X11PrimarySelection::sameClient(xcb_window_t a, xcb_window_t b) const {
    return (a & clientBits) == (b & clientBits);
}

// Costs a round trip, but gives the server's view rather than Qt's belief. A failed request reads
// as no owner and therefore as not ours.
bool X11PrimarySelection::ownedByUs(xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    // Qt's windows are the ones made on its connection.
    return owner != XCB_NONE && sameClient(owner, xcb_get_setup(qtConnection)->resource_id_base);
}

bool X11PrimarySelection::lend(xcb_window_t target) {
    QClipboard* clipboard = guiClipboard();
    // The loan forwards to our own clipboard data, so there is nothing to lend once another
    // program owns CLIPBOARD.
    if (!clipboard || !qtConnection || !ownedByUs(clipboardAtom))
        return false;
    const QMimeData* content = clipboard->mimeData(QClipboard::Clipboard);
    if (!content)
        return false;
    if (!isLent()) {
        bool saved = false;
        // May block for up to about saveTimeoutMs when another program owns PRIMARY and answers
        // slowly.
        before = save(saved);
        if (!saved)
            Diagnostics::log(QStringLiteral("X11 primary selection: what it held could not be read within %1 ms; it "
                                            "is left empty after the paste")
                                 .arg(saveTimeoutMs));
    }
    auto* loan = new LentMimeData(content);
    // The clipboard owns the loan from here on and may delete it whenever PRIMARY changes, which
    // is why giveBack() tests lent before comparing it.
    clipboard->setMimeData(loan, QClipboard::Selection);
    lent = loan;
    if (!ownedByUs(XCB_ATOM_PRIMARY)) {
        // Qt's request came too late for the current owner's time stamp, say: nothing was lent.
        lentTo = XCB_NONE;
        // These may stem from an earlier loan. PRIMARY is not ours now, so there is nothing left
        // to restore and no reason for the timer to fire.
        before.reset();
        giveBackTimer.stop();
        return false;
    }
    // Set only once the server confirmed the claim; the filter compares requestors with this
    // window's client.
    lentTo = target;
    // Restarts a timer still running from an earlier loan, so the latest borrower gets the full
    // time.
    giveBackTimer.start(giveBackAfterMs);
    return true;
}

void X11PrimarySelection::giveBack() {
    giveBackTimer.stop();
    if (!isLent())
        return;
    // Ends the loan before the checks below, so it is over even when they find nothing to restore.
    lentTo = XCB_NONE;
    // Taken out of the member so that an early return frees the saved content too.
    std::unique_ptr<QMimeData> previous = std::move(before);
    QClipboard* clipboard = guiClipboard();
    // Someone selected something meanwhile: that is what PRIMARY should hold now.
    if (!clipboard || lent.isNull() || clipboard->mimeData(QClipboard::Selection) != lent.data() ||
        !ownedByUs(XCB_ATOM_PRIMARY))
        return;
    // The clipboard takes ownership, hence release(). With nothing saved, PRIMARY is cleared so
    // that the loan does not outlive its time.
    if (previous)
        clipboard->setMimeData(previous.release(), QClipboard::Selection);
    else
        clipboard->clear(QClipboard::Selection);
}

// Only observes: it returns false on every path, so Qt still serves the request. The timer is
// shortened but not extended, so a borrower that reads several formats in a row does not keep
// pushing the return back.
bool X11PrimarySelection::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!isLent() || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    // TARGETS and TIMESTAMP only ask about the selection and do not fetch its content, so they do
    // not count as the paste. Requestors are compared by client, because a program may ask from
    // another window than the one lent to.
    if (request->selection != XCB_ATOM_PRIMARY || request->target == targetsAtom ||
        request->target == timestampAtom || !sameClient(request->requestor, lentTo))
        return false;
    // Qt answers this request once we return; the loan ends a moment later.
    if (giveBackTimer.remainingTime() > giveBackAfterReadMs)
        giveBackTimer.start(giveBackAfterReadMs);
    return false;
}

// ---- What PRIMARY held ----

std::unique_ptr<QMimeData> X11PrimarySelection::save(bool& saved) {
    // Tells two null results apart: true with null means there was nothing to keep, false means
    // time ran out before anything could be read.
    saved = true;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), XCB_ATOM_PRIMARY), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    if (owner == XCB_NONE)
        return nullptr;
    if (!sameClient(owner, xcb_get_setup(qtConnection)->resource_id_base))
        return readForeign(saved);
    // A selection in one of our own fields: Qt holds it, and would not answer a read while we wait here.
    const QMimeData* own = guiClipboard()->mimeData(QClipboard::Selection);
    if (!own)
        return nullptr;
    // A real copy, because Qt deletes its own object as soon as the loan replaces it.
    auto copy = std::make_unique<QMimeData>();
    for (const QString& format : own->formats())
        copy->setData(format, own->data(format));
    return copy;
}

// One deadline covers the target list and all values together. Formats read before it expires are
// kept, so the result may be partial.
std::unique_ptr<QMimeData> X11PrimarySelection::readForeign(bool& saved) {
    const QDeadlineTimer deadline(saveTimeoutMs);
    QStringList offered;
    // The answer is an array of 4-byte atoms, so 12 bytes name three targets. The limit of 64 KiB
    // allows 16384 of them; a length that is not a multiple of four is ignored as malformed.
    if (auto list = convert(targetsAtom, deadline, 64 * 1024); list && list->bytes.size() % 4 == 0) {
        QList<xcb_atom_t> atoms;
        for (qsizetype i = 0; i + 4 <= list->bytes.size(); i += 4) {
            xcb_atom_t a;
            // Copied out because the byte array promises no alignment for a 32-bit read.
            std::memcpy(&a, list->bytes.constData() + i, 4);
            if (a != XCB_ATOM_NONE)
                atoms.append(a);
        }
        for (const QString& name : x->atomNames(atoms)) {
            if (!name.isEmpty() && !X11Text::isMetaTarget(name) && !offered.contains(name))
                offered.append(name);
        }
    }
    if (offered.isEmpty())
        offered = {QStringLiteral("UTF8_STRING"), QStringLiteral("STRING")}; // an owner without TARGETS

    auto copy = std::make_unique<QMimeData>();
    bool any = false;
    // The text first: when time runs out, the text is what a selection is mostly about.
    for (const QString& name : textTargets()) {
        if (!offered.contains(name))
            continue;
        // A refusal gives nothing and the loop goes on to the next name: if UTF8_STRING is
        // refused, STRING may still be answered. The first success ends the search.
        if (auto text = convert(x->atom(name.toLatin1().constData()), deadline, InputLimits::maxTextBytes)) {
            copy->setText(X11Text::decode(text->bytes, x->atomName(text->type), name));
            any = true;
            break;
        }
    }
    // One budget for all the formats that are not text. If it were 100 bytes, a first value of 70
    // would leave 30 as the limit for the next; at zero, convert() returns without asking.
    qint64 room = InputLimits::maxImageBytes;
    for (const QString& name : offered) {
        if (isTextAlias(name) || deadline.hasExpired())
            continue;
        if (auto value = convert(x->atom(name.toLatin1().constData()), deadline, qsizetype(room))) {
            copy->setData(name, value->bytes);
            room -= value->bytes.size();
            any = true;
        }
    }
    // False only when nothing was read and the time is up. An owner that refused everything in
    // time counts as saved, with nothing to put back.
    saved = any || !deadline.hasExpired();
    if (!any)
        return nullptr;
    return copy;
}

std::optional<X11PrimarySelection::Reply> X11PrimarySelection::convert(xcb_atom_t target,
                                                                       const QDeadlineTimer& deadline,
                                                                       qsizetype maxBytes) {
    // All reads share one window and one property, so conversions must run one after another.
    if (deadline.hasExpired() || maxBytes <= 0)
        return std::nullopt;
    xcb_connection_t* c = x->get();
    xcb_delete_property(c, readWindow, replyAtom);
    xcb_convert_selection(c, readWindow, XCB_ATOM_PRIMARY, target, replyAtom, XCB_CURRENT_TIME);
    bool refused = false;
    const bool answered = x->waitFor(
        [&](xcb_generic_event_t* ev) {
            if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
            // The target is compared as well, so a late answer to an earlier request that timed
            // out is not taken for this one.
            if (sn->requestor != readWindow || sn->selection != XCB_ATOM_PRIMARY || sn->target != target)
                return false;
            // An owner refuses a conversion by naming no property in its answer.
            refused = sn->property == XCB_NONE;
            return true;
        },
        int(qMax<qint64>(0, deadline.remainingTime())));
    if (!answered || refused)
        return std::nullopt;
    // Look before deleting: deleting an INCR announcement starts the transfer.
    Reply reply;
    std::optional<QByteArray> bytes =
        x->property(readWindow, replyAtom, XCB_GET_PROPERTY_TYPE_ANY, false, &reply.type, quint32(maxBytes));
    if (reply.type == incrAtom) {
        quint32 announced = 0;
        if (bytes && bytes->size() >= 4)
            std::memcpy(&announced, bytes->constData(), 4);
        if (announced > quint64(maxBytes))
            return std::nullopt;
        // The announced size is only a lower bound under ICCCM, so the limit is applied again
        // while the chunks arrive.
        auto all = readIncremental(replyAtom, maxBytes, deadline);
        if (!all)
            return std::nullopt;
        reply.bytes = std::move(*all);
        return reply;
    }
    // Deleting the property tells the owner that its value was taken. It is done before the check
    // below, so a value that could not be used is removed as well.
    xcb_delete_property(c, readWindow, replyAtom);
    xcb_flush(c);
    if (!bytes)
        return std::nullopt;
    reply.bytes = std::move(*bytes);
    return reply;
}

std::optional<QByteArray> X11PrimarySelection::readIncremental(xcb_atom_t property, qsizetype maxBytes,
                                                               const QDeadlineTimer& deadline) {
    // Each deletion asks for the next chunk; an empty chunk ends the transfer.
    xcb_connection_t* c = x->get();
    QByteArray all;
    xcb_delete_property(c, readWindow, property);
    xcb_flush(c);
    for (;;) {
        // The wait uses what is left of the overall deadline, not a fresh time per chunk, so an
        // owner that sends steadily but slowly is cut off too.
        const bool arrived = x->waitFor(
            [&](xcb_generic_event_t* ev) {
                if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                // Our own deletions raise the same event with the state DELETE; without this test
                // they would pass for new chunks.
                return pn->window == readWindow && pn->atom == property && pn->state == XCB_PROPERTY_NEW_VALUE;
            },
            int(qMax<qint64>(0, deadline.remainingTime())));
        if (!arrived)
            return std::nullopt;
        // The limit applies to the sum: with maxBytes 65536 and 65000 bytes gathered, the next
        // chunk is read with a limit of 536. If it cannot be read, the chunks so far are dropped.
        const quint32 room = quint32(qMax<qsizetype>(0, maxBytes - all.size()));
        auto chunk = x->property(readWindow, property, XCB_GET_PROPERTY_TYPE_ANY, false, nullptr, room);
        if (!chunk)
            return std::nullopt;
        xcb_delete_property(c, readWindow, property);
        // xcb queues requests; flushing sends the deletion now, and the owner needs to see it
        // before it writes more.
        xcb_flush(c);
        // Tested after the deletion, so the closing empty property is removed too and the owner
        // sees the transfer end.
        if (chunk->isEmpty())
            return all;
        all += *chunk;
    }
}
