/*
 * Watches the root window for changes of the active window and works out which application a
 * window belongs to. Socket activity leads to a drain of the X events, one fresh read of the
 * active window and, if it changed to a real window, a signal naming its application. Lookups for
 * a given window share the same helpers but differ in how far they search: the active window is
 * judged by its own process and class, while an owner window may also be named by related windows,
 * by other windows of its process or by its program name. After a lost connection the public
 * lookups return nothing.
 */
#include "platform/x11/X11ActiveAppTracker.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <xcb/res.h>

X11ActiveAppTracker::X11ActiveAppTracker(QObject* parent)
    : ActiveAppTracker(parent), x(std::make_unique<XcbConnection>()) {
    if (!x->isValid()) {
        return;
    }
    activeAtom = x->atom("_NET_ACTIVE_WINDOW");
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property changes on the root are selected before the first read of the active window, so a
    // change in between still produces an event. XCB buffers requests, hence the flush.
    xcb_change_window_attributes(x->get(), x->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x->get());
    notifier = std::make_unique<QSocketNotifier>(x->fd(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &X11ActiveAppTracker::onReadable);
    lastActive = activeWindow();
}

// Members are destroyed in reverse order of declaration, so the notifier goes before the
// connection whose descriptor it watches.
X11ActiveAppTracker::~X11ActiveAppTracker() = default;

bool X11ActiveAppTracker::isValid() const {
    return x->isValid();
}

// Several changes in one batch lead to a single query, because the flag just records that
// something happened and the current value is read afterwards.
void X11ActiveAppTracker::onReadable() {
    bool activeChanged = false;
    x->drain([&](xcb_generic_event_t* ev) {
        // The top bit marks events sent by another client, so it is masked off before comparing
        // the type.
        if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
            if (pn->window == x->root() && pn->atom == activeAtom) {
                activeChanged = true;
            }
        }
        return false;
    });
    if (!x->isValid()) {
        notifier->setEnabled(false); // the display is gone; nothing more will come
        return;
    }
    if (!activeChanged) {
        return;
    }
    xcb_window_t w = activeWindow();
    // Having no active window is remembered but not reported. Going from A to none and back to A
    // therefore reports A again, while a repeated notification for A does not.
    if (w == lastActive || w == XCB_NONE) {
        lastActive = w;
        return;
    }
    lastActive = w;
    if (auto app = applicationOf(w)) {
        Q_EMIT applicationActivated(*app);
    }
}

xcb_window_t X11ActiveAppTracker::activeWindow() {
    auto value = x->property(x->root(), activeAtom, XCB_ATOM_WINDOW, false, nullptr, 64);
    // An absent or short property counts as no active window. The bytes are copied with memcpy
    // because the buffer need not be aligned for a 32-bit read.
    if (!value || value->size() < 4) {
        return XCB_NONE;
    }
    xcb_window_t w;
    std::memcpy(&w, value->constData(), 4);
    return w;
}

// Returns 0 when neither source knows the process. The window's own property comes first; a value
// of 0 there is treated as unset and the server is asked.
qint64 X11ActiveAppTracker::pidOf(xcb_window_t window) {
    auto value = x->property(window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, false, nullptr, 64);
    if (value && value->size() >= 4) {
        uint32_t pid;
        std::memcpy(&pid, value->constData(), 4);
        if (pid > 0) {
            return pid;
        }
    }
    // Programs that do not set _NET_WM_PID: ask the server which local client made the window.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(x->get(), xcb_res_query_client_ids(x->get(), 1, &spec), nullptr);
    qint64 pid = 0;
    if (reply) {
        xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply);
        for (; it.rem; xcb_res_client_id_value_next(&it)) {
            // The reply may hold several kinds of id, so the mask is checked; `length` is in
            // bytes, and fewer than four could not hold the pid.
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
                pid = *xcb_res_client_id_value_value(it.data);
                break;
            }
        }
        std::free(reply);
    }
    return pid;
}

// The id and name come from the desktop entry if one matches. Otherwise both become the class, or
// the instance if the class is empty, so callers should pass at least one non-empty string.
void X11ActiveAppTracker::identify(RunningApp& app, const QString& instance, const QString& cls) {
    if (auto match = desktopEntries.find(instance, cls)) {
        app.bundleID = match->id;
        app.name = match->name;
    } else {
        QString id = cls.isEmpty() ? instance : cls;
        app.bundleID = id;
        app.name = id;
    }
}

std::optional<RunningApp> X11ActiveAppTracker::applicationOf(xcb_window_t window) {
    RunningApp app;
    app.pid = pidOf(window);
    // Our own windows are answered before any class lookup, so they get the fixed id and name
    // whatever their WM_CLASS says.
    if (app.pid == ownPid()) {
        app.bundleID = ownBundleID();
        app.name = QStringLiteral("Sorvanta");
        return app;
    }
    auto wmClass = x->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, false, nullptr, 4096);
    QString instance;
    QString cls;
    if (wmClass) {
        // WM_CLASS holds two strings, each ended by a zero byte: "notes\0Notes\0" splits into
        // "notes", "Notes" and an empty tail. value() gives an empty string where a part is
        // missing.
        QList<QByteArray> parts = wmClass->split('\0');
        instance = QString::fromLocal8Bit(parts.value(0));
        cls = QString::fromLocal8Bit(parts.value(1));
    }
    if (instance.isEmpty() && cls.isEmpty()) {
        if (app.pid == 0) {
            return std::nullopt;
        }
        return app; // a process we can see, but no application identity
    }
    identify(app, instance, cls);
    return app;
}

// Unlike pidOf, this does not ask the server, so 0 means that the window itself names no process.
// namedBy relies on that difference to let ownerApplication look at related windows.
qint64 X11ActiveAppTracker::propertyPid(xcb_window_t window) {
    auto value = x->property(window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, false, nullptr, 64);
    if (value && value->size() >= 4) {
        uint32_t pid;
        std::memcpy(&pid, value->constData(), 4);
        return pid;
    }
    return 0;
}

std::pair<QString, QString> X11ActiveAppTracker::classOf(xcb_window_t window) {
    auto wmClass = x->property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, false, nullptr, 4096);
    if (!wmClass) {
        return {};
    }
    QList<QByteArray> parts = wmClass->split('\0');
    return {QString::fromLocal8Bit(parts.value(0)), QString::fromLocal8Bit(parts.value(1))};
}

// Tries names from the most specific to the least: the class passed in, a managed window of the
// same process, then the program name. If all of them fail the result still carries the pid, with
// id and name unset.
std::optional<RunningApp> X11ActiveAppTracker::applicationOfProcess(qint64 pid, const QString& instance,
                                                                    const QString& cls) {
    RunningApp app;
    app.pid = pid;
    if (pid == ownPid()) {
        app.bundleID = ownBundleID();
        app.name = QStringLiteral("Sorvanta");
        return app;
    }
    if (!instance.isEmpty() || !cls.isEmpty()) {
        identify(app, instance, cls);
        return app;
    }
    // Clipboard windows are often hidden and nameless; the process's managed windows name it.
    if (auto clients = x->property(x->root(), x->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, false, nullptr, 64 * 1024)) {
        // The property is a packed array of 32-bit window ids. The bound skips an incomplete tail:
        // with 10 bytes, ids are read at offsets 0 and 4, and the last two bytes are ignored.
        for (qsizetype i = 0; i + 4 <= clients->size(); i += 4) {
            xcb_window_t w;
            std::memcpy(&w, clients->constData() + i, 4);
            // pidOf is used rather than propertyPid, so windows without _NET_WM_PID can match too,
            // at the cost of a server query for each of those.
            if (pidOf(w) != pid) {
                continue;
            }
            const auto [clientInstance, clientClass] = classOf(w);
            if (!clientInstance.isEmpty() || !clientClass.isEmpty()) {
                identify(app, clientInstance, clientClass);
                return app;
            }
        }
    }
    // Last, the program's own name (what a .desktop file's Exec names).
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The process may have ended by now, in which case the open fails and the name stays unset.
    // The kernel ends the name with a newline, which trimmed() removes, and cuts long names to 15
    // characters.
    if (comm.open(QIODevice::ReadOnly)) {
        const QString program = QString::fromLocal8Bit(comm.read(256)).trimmed();
        if (!program.isEmpty()) {
            identify(app, program, program);
        }
    }
    return app;
}

// Empty only when the window has neither a _NET_WM_PID nor a class. A class without a pid still
// gives an application, with its pid left at the default.
std::optional<RunningApp> X11ActiveAppTracker::namedBy(xcb_window_t window) {
    const qint64 pid = propertyPid(window);
    const auto [instance, cls] = classOf(window);
    if (pid > 0) {
        return applicationOfProcess(pid, instance, cls);
    }
    if (instance.isEmpty() && cls.isEmpty()) {
        return std::nullopt;
    }
    RunningApp app;
    identify(app, instance, cls);
    return app;
}

// Related windows are tried only if the owner says nothing about itself. If it has a pid but no
// class, applicationOfProcess already gives an answer and the links are not followed.
std::optional<RunningApp> X11ActiveAppTracker::ownerApplication(qint64 window) {
    if (!x->isValid() || window <= 0) {
        return std::nullopt;
    }
    const auto owner = static_cast<xcb_window_t>(window);
    if (auto app = namedBy(owner)) {
        return app;
    }
    // A toolkit's clipboard window often names its application only through the window it belongs to.
    for (const char* link : {"WM_CLIENT_LEADER", "WM_TRANSIENT_FOR"}) {
        auto value = x->property(owner, x->atom(link), XCB_ATOM_WINDOW, false, nullptr, 64);
        if (!value || value->size() < 4) {
            continue;
        }
        xcb_window_t other;
        std::memcpy(&other, value->constData(), 4);
        // A group leader commonly names itself as its leader; following that link would repeat the
        // lookup that has just failed.
        if (other == XCB_NONE || other == owner) {
            continue;
        }
        if (auto app = namedBy(other)) {
            return app;
        }
    }
    return std::nullopt;
}

// Needs a process: the server may be asked for the pid, but a window whose process stays unknown
// gives nothing even if it has a class. No links to other windows are followed.
std::optional<RunningApp> X11ActiveAppTracker::ownerProcess(qint64 window) {
    if (!x->isValid() || window <= 0) {
        return std::nullopt;
    }
    const auto owner = static_cast<xcb_window_t>(window);
    const qint64 pid = pidOf(owner);
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto [instance, cls] = classOf(owner);
    return applicationOfProcess(pid, instance, cls);
}

// Reads the property afresh and leaves lastActive alone, so calling this does not suppress a later
// applicationActivated signal.
std::optional<RunningApp> X11ActiveAppTracker::activeApplication() {
    if (!x->isValid()) {
        return std::nullopt;
    }
    xcb_window_t w = activeWindow();
    if (w == XCB_NONE) {
        return std::nullopt;
    }
    return applicationOf(w);
}
