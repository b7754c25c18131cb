#include "platform/x11/X11Pasteboard.h"

#include "core/Diagnostics.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <cstdlib>
#include <cstring>
#include <xcb/xfixes.h>

namespace {

// ICCCM bookkeeping targets: not content.
const QSet<QString>& metaTargets() {
    static const QSet<QString> set = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                                      QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),
                                      QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY"),
                                      QStringLiteral("_QT_SELECTION"), QStringLiteral("_QT_CLIPBOARD_SENTINEL")};
    return set;
}

QString decodeText(const QByteArray& bytes, const QString& target) {
    if (target == QStringLiteral("STRING")) {
        return QString::fromLatin1(bytes);
    }
    // Some browsers send HTML and their URL type as UTF-16.
    if (bytes.size() >= 2 && ((uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) ||
                              (uchar(bytes[0]) == 0xFE && uchar(bytes[1]) == 0xFF))) {
        QStringDecoder dec(QStringDecoder::Utf16);
        return dec(bytes);
    }
    if (target == QStringLiteral("text/x-moz-url")) {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return dec(bytes);
    }
    return QString::fromUtf8(bytes);
}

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

} // namespace

X11Pasteboard::X11Pasteboard() : x(std::make_unique<XcbConnection>()) {
    if (!x->isValid()) {
        return;
    }
    xcb_connection_t* c = x->get();
    clipboardAtom = x->atom("CLIPBOARD");
    propertyAtom = x->atom("SORVANTA_CLIPBOARD_READ");
    incrAtom = x->atom("INCR");

    window = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (ext && ext->present) {
        xcb_xfixes_query_version_reply_t* v =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        if (v) {
            fixesAvailable = true;
            fixesEventBase = ext->first_event;
            std::free(v);
            xcb_xfixes_select_selection_input(c, window, clipboardAtom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    if (!fixesAvailable) {
        Diagnostics::log(QStringLiteral("X11 clipboard: the XFixes extension is missing; copies cannot be noticed"));
    }
    xcb_flush(c);
}

X11Pasteboard::~X11Pasteboard() {
    if (x->isValid() && window != XCB_NONE) {
        xcb_destroy_window(x->get(), window);
        xcb_flush(x->get());
    }
}

bool X11Pasteboard::isValid() const {
    return x->isValid() && fixesAvailable;
}

void X11Pasteboard::handleEvent(xcb_generic_event_t* ev) {
    if (!fixesAvailable || (ev->response_type & 0x7f) != fixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
        return;
    }
    auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
    if (n->selection != clipboardAtom) {
        return;
    }
    // Our own writes were counted when they were made.
    if (n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && ownWindows.contains(n->owner)) {
        return;
    }
    ++count;
}

void X11Pasteboard::pollEvents() {
    if (x->isValid()) {
        x->drain([this](xcb_generic_event_t* ev) {
            handleEvent(ev);
            return false;
        });
    }
}

qint64 X11Pasteboard::changeCount() {
    pollEvents();
    return count;
}

xcb_window_t X11Pasteboard::currentOwner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(x->get(), xcb_get_selection_owner(x->get(), clipboardAtom), nullptr);
    xcb_window_t owner = r ? r->owner : XCB_NONE;
    std::free(r);
    return owner;
}

bool X11Pasteboard::ownedByUs() {
    return !ownWindows.isEmpty() && ownWindows.contains(currentOwner());
}

void X11Pasteboard::noteStalled(const QString& target) {
    if (stalledCount != count) {
        stalledCount = count;
        Diagnostics::log(QStringLiteral("X11 clipboard: the owner did not answer for %1 within %2 ms; change skipped")
                             .arg(target)
                             .arg(readTimeoutMs));
    }
}

std::optional<QByteArray> X11Pasteboard::convert(const QString& target) {
    if (!x->isValid() || stalledCount == count) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->get();
    xcb_atom_t targetAtom = x->atom(target.toLatin1().constData());
    xcb_delete_property(c, window, propertyAtom);
    xcb_convert_selection(c, window, clipboardAtom, targetAtom, propertyAtom, XCB_CURRENT_TIME);

    bool refused = false;
    bool answered = x->waitFor(
        [&](xcb_generic_event_t* ev) {
            if ((ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                if (sn->requestor == window && sn->selection == clipboardAtom && sn->target == targetAtom) {
                    refused = sn->property == XCB_NONE;
                    return true;
                }
                return false;
            }
            handleEvent(ev);
            return false;
        },
        readTimeoutMs);
    if (!answered) {
        noteStalled(target);
        return std::nullopt;
    }
    if (refused) {
        return std::nullopt;
    }
    xcb_atom_t type = XCB_NONE;
    auto bytes = x->property(window, propertyAtom, XCB_GET_PROPERTY_TYPE_ANY, true, &type, maxPayloadBytes);
    if (type == incrAtom) {
        return readIncremental();
    }
    return bytes;
}

std::optional<QByteArray> X11Pasteboard::readIncremental() {
    // The owner sends chunks as new values of our property; we delete each to ask for the next,
    // and an empty chunk ends the transfer. Each chunk must come within the time-out.
    xcb_flush(x->get());
    QByteArray all;
    for (;;) {
        bool got = x->waitFor(
            [&](xcb_generic_event_t* ev) {
                if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                    return pn->window == window && pn->atom == propertyAtom && pn->state == XCB_PROPERTY_NEW_VALUE;
                }
                handleEvent(ev);
                return false;
            },
            readTimeoutMs);
        if (!got) {
            noteStalled(QStringLiteral("an incremental transfer"));
            return std::nullopt;
        }
        auto chunk = x->property(window, propertyAtom, XCB_GET_PROPERTY_TYPE_ANY, true, nullptr, maxPayloadBytes);
        xcb_flush(x->get());
        if (!chunk) {
            return std::nullopt;
        }
        if (chunk->isEmpty()) {
            return all;
        }
        if (static_cast<quint64>(all.size()) + static_cast<quint64>(chunk->size()) > maxPayloadBytes) {
            // Too large to keep: let the owner finish into the void, without waiting for it.
            xcb_delete_property(x->get(), window, propertyAtom);
            return std::nullopt;
        }
        all += *chunk;
    }
}

const QStringList& X11Pasteboard::targets() {
    qint64 cc = changeCount();
    if (targetsForCount == cc) {
        return targetList;
    }
    targetsForCount = cc;
    targetList.clear();
    if (!x->isValid()) {
        return targetList;
    }
    if (ownedByUs()) {
        if (const QMimeData* md = QGuiApplication::clipboard()->mimeData()) {
            targetList = md->formats();
        }
        return targetList;
    }
    if (currentOwner() == XCB_NONE) {
        return targetList;
    }
    auto raw = convert(QStringLiteral("TARGETS"));
    if (!raw || raw->size() % 4 != 0) {
        return targetList;
    }
    QList<xcb_atom_t> atoms;
    for (qsizetype i = 0; i + 4 <= raw->size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, raw->constData() + i, 4);
        if (a != XCB_ATOM_NONE) {
            atoms.append(a);
        }
    }
    for (const QString& name : x->atomNames(atoms)) {
        if (!name.isEmpty() && !metaTargets().contains(name) && !targetList.contains(name)) {
            targetList.append(name);
        }
    }
    return targetList;
}

QSet<QString> X11Pasteboard::types() {
    QSet<QString> out;
    for (const QString& target : targets()) {
        if (target == PasteboardTypes::kdePasswordHintMime) {
            // Only the value "secret" marks a concealed copy; the marker is a few bytes, not content.
            std::optional<QByteArray> hint;
            if (ownedByUs()) {
                if (const QMimeData* md = QGuiApplication::clipboard()->mimeData()) {
                    hint = md->data(target);
                }
            } else {
                hint = convert(target);
            }
            if (hint && hint->trimmed() == "secret") {
                out.insert(PasteboardTypes::concealed);
            }
            continue;
        }
        out.insert(PasteboardTypes::typeForMime(target));
    }
    return out;
}

QString X11Pasteboard::offeredTarget(const QString& type) {
    const QStringList& offered = targets();
    for (const QString& mime : PasteboardTypes::mimeTypes(type)) {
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

std::optional<QByteArray> X11Pasteboard::data(const QString& type) {
    QString target = offeredTarget(type);
    if (target.isEmpty()) {
        return std::nullopt;
    }
    if (ownedByUs()) {
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        if (!md || !md->hasFormat(target)) {
            return std::nullopt;
        }
        return md->data(target);
    }
    return convert(target);
}

std::optional<QString> X11Pasteboard::string(const QString& type) {
    QString target = offeredTarget(type);
    auto bytes = data(type);
    if (!bytes) {
        return std::nullopt;
    }
    QString text = decodeText(*bytes, target);
    if (type == PasteboardTypes::url) {
        text = text.section(u'\n', 0, 0).trimmed(); // "url\ntitle"
    }
    if (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}

QList<QUrl> X11Pasteboard::urls(bool fileURLsOnly) {
    QList<QUrl> out;
    if (auto list = data(PasteboardTypes::fileURL)) {
        out = parseUriList(*list);
    }
    if (!fileURLsOnly) {
        if (auto link = string(PasteboardTypes::url); link && !link->isEmpty()) {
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

std::optional<QImage> X11Pasteboard::image() {
    for (const QString& target : targets()) {
        QString type = PasteboardTypes::typeForMime(target);
        bool imageLike = PasteboardTypes::imageTypes().contains(type) || target.startsWith(QStringLiteral("image/"));
        if (!imageLike) {
            continue;
        }
        std::optional<QByteArray> bytes;
        if (ownedByUs()) {
            if (const QMimeData* md = QGuiApplication::clipboard()->mimeData()) {
                bytes = md->data(target);
            }
        } else {
            bytes = convert(target);
        }
        if (bytes && !bytes->isEmpty()) {
            QImage img = QImage::fromData(*bytes);
            if (!img.isNull()) {
                return img;
            }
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
    QGuiApplication::clipboard()->setMimeData(md, QClipboard::Clipboard);
    ++count;
    if (x->isValid()) {
        xcb_window_t owner = currentOwner();
        if (owner != XCB_NONE) {
            ownWindows.insert(owner);
        }
    }
}
