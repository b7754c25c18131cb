/*
 * Turns a URL or MIME type into the desktop applications that can handle it, and opens files,
 * addresses and folders through GIO. A URL is first mapped to a type string, which keys both the
 * default and the full list of handlers. Launches report a result and log GIO's reason when one
 * does not start. Revealing files first tries the file manager on the session bus, then goes
 * through the same default-open path as any other folder. GLib objects, strings and errors are
 * released by hand here, so ownership matters in every helper.
 */
#include "platform/x11/GioWorkspace.h"

#include "core/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMimeDatabase>

// GLib names a struct member "signals", which Qt defines as a macro.
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace {

constexpr int fileManagerTimeoutMs = 2000;

// Adopts the reference it is given without adding one, and drops it on scope exit, so early
// returns do not leak. Copying is disabled because two holders would release the same reference
// twice.
template <class T> struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* object) : p(object) {}
    ~GObjectRef() {
        if (p)
            g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// Copies everything out of `info`, so the result stays valid after the caller releases it. The id,
// name and icon are borrowed from `info`; the icon's string form is newly allocated and may be
// null, which gives an empty icon.
DesktopApplication describe(GAppInfo* info) {
    DesktopApplication app;
    app.id = fromUtf8(g_app_info_get_id(info));
    app.name = fromUtf8(g_app_info_get_name(info));
    if (GIcon* icon = g_app_info_get_icon(info)) {
        char* text = g_icon_to_string(icon);
        app.icon = fromUtf8(text);
        g_free(text);
    }
    return app;
}

void log(const QString& line) {
    Diagnostics::log(line);
}

// Consumes the error: it is freed here, so the caller must not touch it afterwards. The message is
// copied before the free.
QString takeError(GError* error) {
    const QString message = error ? fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return message;
}

} // namespace

// For example, an https address gives x-scheme-handler/https and a folder gives inode/directory. A
// local path that is missing, or is neither folder nor regular file, gives an empty type, which
// applicationsForType answers with an empty list.
QString GioWorkspace::typeForURL(const QUrl& url) {
    if (!url.isLocalFile())
        return url.scheme().isEmpty() ? QString() : QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
    const QFileInfo info(url.toLocalFile());
    if (info.isDir())
        return QStringLiteral("inode/directory");
    if (!info.isFile())
        return QString();
    return QMimeDatabase().mimeTypeForFile(info).name();
}

QList<DesktopApplication> GioWorkspace::applicationsForType(const QString& mimeType) {
    if (mimeType.isEmpty())
        return {};
    const QByteArray type = mimeType.toUtf8();
    std::optional<DesktopApplication> first;
    // A type may have no default, so `first` stays empty then. The default is looked up separately
    // because the full list does not mark which entry it is.
    if (GAppInfo* fallback = g_app_info_get_default_for_type(type.constData(), FALSE)) {
        first = describe(fallback);
        g_object_unref(fallback);
    }
    QList<DesktopApplication> all;
    GList* infos = g_app_info_get_all_for_type(type.constData());
    for (GList* node = infos; node; node = node->next)
        all.append(describe(G_APP_INFO(node->data)));
    // The list and a reference on each entry belong to this call; both are released once describe
    // has copied the fields.
    g_list_free_full(infos, g_object_unref);
    return ordered(all, first);
}

QList<DesktopApplication> GioWorkspace::applicationsForURL(const QUrl& url) {
    return applicationsForType(typeForURL(url));
}

Workspace::Result GioWorkspace::openWith(const QList<QUrl>& urls, const QString& applicationID) {
    if (urls.isEmpty() || applicationID.isEmpty())
        return Result::failed;
    GObjectRef<GDesktopAppInfo> app(g_desktop_app_info_new(applicationID.toUtf8().constData()));
    if (!app.p) {
        log(QStringLiteral("Sorvanta open: no application ") + applicationID);
        return Result::failed;
    }
    QList<QByteArray> texts;
    GList* uris = nullptr;
    // The GList stores bare pointers into these byte arrays, so `texts` is filled before any
    // pointer is taken and must outlive the launch. The list owns its nodes but not the strings,
    // hence g_list_free without a free function below.
    for (const QUrl& url : urls)
        texts.append(url.toEncoded());
    for (const QByteArray& text : texts)
        uris = g_list_append(uris, const_cast<char*>(text.constData()));
    GError* error = nullptr;
    const bool started = g_app_info_launch_uris(G_APP_INFO(app.p), uris, nullptr, &error);
    g_list_free(uris);
    if (!started) {
        log(QStringLiteral("Sorvanta open: %1 did not start: %2").arg(applicationID, takeError(error)));
        return Result::failed;
    }
    return Result::opened;
}

// Local files pass two checks before GIO sees them: a missing one fails, and one for which
// runsWhenOpened holds is refused. Other addresses go straight to the default handler.
Workspace::Result GioWorkspace::openWithDefault(const QUrl& url) {
    if (!url.isValid())
        return Result::failed;
    if (url.isLocalFile()) {
        if (!QFileInfo::exists(url.toLocalFile()))
            return Result::failed;
        if (runsWhenOpened(url.toLocalFile()))
            return Result::refused;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.toEncoded().constData(), nullptr, &error)) {
        log(QStringLiteral("Sorvanta open: no default handler started: ") + takeError(error));
        return Result::failed;
    }
    return Result::opened;
}

// Paths that do not exist are skipped. Given a missing /a/x, then /b/y and /c/z, the file manager
// is asked to show the last two, while the fallback opens just /b, the folder of the first path
// found.
Workspace::Result GioWorkspace::reveal(const QStringList& paths) {
    QStringList uris;
    QString firstFolder;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        uris.append(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded));
        if (firstFolder.isEmpty())
            firstFolder = info.absolutePath();
    }
    if (uris.isEmpty())
        return Result::failed;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // Asks whether the name has an owner now; a file manager that is merely installed does not
    // count and the folder is opened instead.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << uris << QString();
        // Blocks the calling thread for at most fileManagerTimeoutMs. A timeout comes back as an
        // error message, so it takes the fallback like any other refusal.
        const QDBusMessage reply = bus.call(call, QDBus::Block, fileManagerTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Result::opened;
    }
    return openWithDefault(QUrl::fromLocalFile(firstFolder));
}
