// sorvanta-webview: the preview's web pages, each in a private profile of its own, driven by lines on
// standard input and telling what happens on standard output (core/web/WebViewProtocol.h).

#include "core/web/WebViewProtocol.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace {

// A page that loads no further than this is given up: the preview's flag ends.
constexpr int loadTimeoutMs = 20000;
// The helper stays this long after its last page, so the next one opens at once.
constexpr int idleExitMs = 60000;
// The resident memory of the helper and its renderers together; above it the helper ends itself and the
// preview says the page view stopped. (An address-space limit is no use: the renderer needs far more.)
constexpr qint64 defaultMemoryLimit = qint64(1536) << 20;
constexpr int memoryCheckMs = 500;

void say(const QByteArray& line) {
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0); // the preview is gone
        done += n;
    }
}

qint64 residentBytes(qint64 pid) {
    QFile statm(pid > 0 ? QStringLiteral("/proc/%1/statm").arg(pid) : QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.read(256).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

class PolicyPage : public QWebEnginePage {
public:
    PolicyPage(QWebEngineProfile* profile, qint64 id, QObject* parent) : QWebEnginePage(profile, parent), id(id) {
        connect(this, &QWebEnginePage::linkHovered, this, [this](const QString& link) { clicks.hovered(QUrl(link)); });
    }

    // The person's clicks in this page, from the pointer's buttons and the link under it.
    NavigationPolicy::ClickGate clicks;

    // A new window the page asks for; a link the person clicked goes to the browser.
    void windowAsked(QWebEngineNewWindowRequest& request) {
        const QUrl target = request.requestedUrl();
        const bool byPerson = request.isUserInitiated() && clicks.take(target) == NavigationPolicy::Click::onTarget;
        if (NavigationPolicy::decideNewWindow(target, byPerson) == NavigationPolicy::Decision::openInBrowser)
            say(WebViewProtocol::line("external", id, {target.toEncoded()}));
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        // The engine calls a script's navigation a click as well: only the person's click on that link counts,
        // so a page that moves itself stays in the preview and never reaches the browser. While a click waits, a
        // form sent, a reload or a step in history is the click's doing too; the view's own load, redirects and
        // the frames a page fills by itself go on.
        using NavigationPolicy::Click;
        Click click = Click::none;
        if (type == NavigationTypeLinkClicked)
            click = clicks.take(url);
        else if ((type == NavigationTypeFormSubmitted || type == NavigationTypeReload ||
                  type == NavigationTypeBackForward) &&
                 clicks.waiting())
            click = Click::waiting;
        const NavigationPolicy::Decision d = NavigationPolicy::decide(url, click);
        if (d == NavigationPolicy::Decision::openInBrowser)
            say(WebViewProtocol::line("external", id, {url.toEncoded()}));
        return d == NavigationPolicy::Decision::allow;
    }
    // Scripts get no dialogs: an alert is acknowledged, a question answered no, a prompt left empty.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    qint64 id;
};

struct View {
    std::unique_ptr<QWebEngineProfile> profile; // off the record: nothing outlives the view
    QPointer<QWebEngineView> widget;
    QPointer<PolicyPage> page;
    QTimer* timeout = nullptr;
    bool loading = false;
};

// Keys pressed while the pointer is over the page would come to us, not to the preview that holds the
// keyboard: the window stops asking for them, and X hands them on to the preview around it.
void passKeysOn(xcb_window_t window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    free(attributes);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

class Helper : public QObject {
public:
    explicit Helper(qint64 memoryLimit) : limit(memoryLimit) {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, &Helper::readInput);
        idle.setSingleShot(true);
        idle.setInterval(idleExitMs);
        connect(&idle, &QTimer::timeout, qApp, &QCoreApplication::quit);
        idle.start();
        memory.setInterval(memoryCheckMs);
        connect(&memory, &QTimer::timeout, this, &Helper::checkMemory);
        memory.start();
        // The page's own widgets take the pointer's buttons; they are seen on their way.
        qApp->installEventFilter(&pointer);
        say("ready 0\n");
    }

    ~Helper() override {
        for (auto& [id, view] : views)
            destroy(view);
    }

private:
    void readInput() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                reader.feed(QByteArray(buffer, int(n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                // The preview closed our input: it is gone or done with us.
                input->setEnabled(false);
                QCoreApplication::quit();
            }
            break;
        }
        if (reader.failed())
            QCoreApplication::exit(2);
        while (const std::optional<QByteArray> text = reader.next()) {
            if (const std::optional<WebViewProtocol::Message> m = WebViewProtocol::parse(*text))
                handle(*m);
        }
    }

    void handle(const WebViewProtocol::Message& m) {
        if (m.verb == "open" && m.arguments.size() == 1 && !views.count(m.view)) {
            open(m.view, QUrl::fromEncoded(m.arguments.first()));
        } else if (m.verb == "close") {
            if (const auto it = views.find(m.view); it != views.end()) {
                destroy(it->second);
                views.erase(it);
            }
            if (views.empty())
                idle.start();
        } else if (m.verb == "quit") {
            QCoreApplication::quit();
        }
    }

    void open(qint64 id, const QUrl& url) {
        idle.stop();
        View& v = views[id];
        v.profile = std::make_unique<QWebEngineProfile>(); // no storage name: off the record
        v.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        v.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        auto* widget = new QWebEngineView;
        auto* page = new PolicyPage(v.profile.get(), id, widget);
        QWebEngineSettings* s = page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        widget->setPage(page);
        v.widget = widget;
        v.page = page;
        v.timeout = new QTimer(widget);
        v.timeout->setSingleShot(true);
        v.timeout->setInterval(loadTimeoutMs);
        connect(v.timeout, &QTimer::timeout, widget, [this, id] {
            if (!views.count(id))
                return;
            View& view = views[id];
            view.page->triggerAction(QWebEnginePage::Stop);
            setLoading(id, false);
        });
        connect(page, &QWebEnginePage::loadingChanged, widget, [this, id](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                setLoading(id, true);
            else
                setLoading(id, false);
        });
        connect(page, &QWebEnginePage::titleChanged, widget, [id, widget](const QString& title) {
            // The window carries the title too, so the desktop's tools can find the page.
            widget->setWindowTitle(title);
            say(WebViewProtocol::line("title", id, {title.toUtf8()}));
        });
        // Never a window of ours.
        connect(page, &QWebEnginePage::newWindowRequested, page, &PolicyPage::windowAsked);
        // A window the preview takes in: no frame, no place in the window manager's lists, out of sight
        // until it is reparented. It never takes the keyboard: the preview keeps its keys while the page is clicked.
        widget->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::Tool |
                               Qt::WindowDoesNotAcceptFocus);
        widget->setAttribute(Qt::WA_NativeWindow);
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        widget->setGeometry(-30000, -30000, 720, 400);
        // The engine draws through OpenGL: the toolkit makes the window anew for it, under another id.
        widget->installEventFilter(this);
        shownWindows.insert(widget, 0);
        widget->show();
        tellWindow(id, widget);
        page->load(url);
    }

    // Tells the preview the window to take in; again should the toolkit ever make it anew.
    void tellWindow(qint64 id, QWidget* widget) {
        const quint64 window = quint64(widget->winId());
        if (shownWindows.value(widget) == window)
            return;
        shownWindows[widget] = window;
        passKeysOn(xcb_window_t(window));
        say(WebViewProtocol::line("window", id, {QByteArray::number(window)}));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A view being torn down is no longer a web view (and has no window to tell of): only live ones are
        // looked up, since the look-up casts to the view's type.
        auto* view = event->type() == QEvent::WinIdChange ? qobject_cast<QWebEngineView*>(watched) : nullptr;
        if (view) {
            for (const auto& [id, v] : views) {
                if (v.widget == view)
                    QTimer::singleShot(0, v.widget, [this, id = id, w = v.widget] {
                        if (w)
                            tellWindow(id, w);
                    });
            }
        }
        return QObject::eventFilter(watched, event);
    }

    void setLoading(qint64 id, bool on) {
        View& v = views[id];
        if (on)
            v.timeout->start();
        else
            v.timeout->stop();
        if (v.loading == on)
            return;
        v.loading = on;
        say(WebViewProtocol::line("loading", id, {on ? "1" : "0"}));
    }

    void destroy(View& v) {
        shownWindows.remove(v.widget.data());
        // The page before its profile: a profile outliving no page takes its data with it.
        delete v.widget;
        v.profile.reset();
    }

    void checkMemory() {
        qint64 total = residentBytes(0);
        for (const auto& [id, v] : views) {
            if (v.page)
                total += residentBytes(v.page->renderProcessPid());
        }
        if (total > limit) {
            say(WebViewProtocol::line("memory", 0, {QByteArray::number(total)}));
            ::_exit(3);
        }
    }

    // Presses and releases of the pointer's buttons inside a page, for that page's clicks.
    class PointerWatch : public QObject {
    public:
        explicit PointerWatch(Helper& helper) : helper(helper) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            const QEvent::Type type = event->type();
            if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
                type != QEvent::MouseButtonDblClick)
                return false;
            auto* target = qobject_cast<QWidget*>(watched);
            if (!target)
                return false;
            for (const auto& [id, v] : helper.views) {
                if (!v.widget || !v.page || (target != v.widget && !v.widget->isAncestorOf(target)))
                    continue;
                if (type == QEvent::MouseButtonRelease)
                    v.page->clicks.released();
                else
                    v.page->clicks.pressed();
                break;
            }
            return false;
        }

    private:
        Helper& helper;
    };

    qint64 limit;
    PointerWatch pointer{*this};
    QSocketNotifier* input = nullptr;
    WebViewProtocol::LineReader reader;
    std::map<qint64, View> views;
    QHash<QObject*, quint64> shownWindows;
    QTimer idle;
    QTimer memory;
};

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANTA_WEBVIEW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SORVANTA_WEBVIEW_ASAN)
// The web engine's own code frees some objects through a type of another size, which AddressSanitizer
// stops on in every sanitized run; our code is still checked for everything else.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv) {
    // Chromium's sandbox stays on; tests running as root turn it off through their own environment. Run as root
    // with it on, the engine says so on standard error and ends us: the preview reads that and names the cause.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    qint64 limit = defaultMemoryLimit;
    if (const QByteArray mb = qgetenv("SORVANTA_WEBVIEW_MEMORY_MB"); !mb.isEmpty() && mb.toLongLong() > 0)
        limit = mb.toLongLong() << 20;
    Helper helper(limit);
    return app.exec();
}
