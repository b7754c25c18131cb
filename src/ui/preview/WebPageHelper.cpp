#include "ui/preview/WebPageHelper.h"

#include "core/Diagnostics.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {
// What the web engine says on its error output just before it ends the helper, run as root with its sandbox on.
constexpr char rootSandboxRefusal[] = "Running as root without --no-sandbox is not supported";
// Enough of the previous read to find the refusal across two reads.
constexpr qsizetype errorTailBytes = 256;
} // namespace

WebPageHelper::WebPageHelper(QString p, QObject* parent)
    : QObject(parent), program(p.isEmpty() ? defaultProgram() : std::move(p)) {}

WebPageHelper::~WebPageHelper() {
    if (process) {
        // Closing its input ends it; it gets a moment, then it is killed.
        process->disconnect(this);
        process->closeWriteChannel();
        if (!process->waitForFinished(1000))
            process->kill();
        process->waitForFinished(1000);
    }
}

QString WebPageHelper::defaultProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sorvanta-webview");
}

bool WebPageHelper::isRunning() const {
    return process && process->state() != QProcess::NotRunning;
}

qint64 WebPageHelper::processId() const {
    return process ? process->processId() : 0;
}

void WebPageHelper::ensureRunning() {
    if (isRunning())
        return;
    if (process) {
        process->disconnect(this);
        process->deleteLater();
    }
    reader = {};
    errorTail.clear();
    sandboxRefused = false;
    process = new QProcess(this);
    process->setProgram(program);
    connect(process, &QProcess::readyReadStandardOutput, this, &WebPageHelper::readOutput);
    connect(process, &QProcess::readyReadStandardError, this, &WebPageHelper::readErrors);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || error == QProcess::Crashed)
            ended();
    });
    connect(process, &QProcess::finished, this, [this] { ended(); });
    ++started;
    process->start();
}

qint64 WebPageHelper::open(const QUrl& url) {
    const qint64 view = nextView++;
    views.insert(view, Asked{url});
    ask(view);
    return view;
}

void WebPageHelper::ask(qint64 view) {
    ensureRunning();
    if (!process || process->state() == QProcess::NotRunning) {
        // Missing or not startable: reported once the caller has the number.
        QMetaObject::invokeMethod(this, [this, view] {
            if (views.remove(view))
                Q_EMIT viewLost(view, Loss::ended);
        }, Qt::QueuedConnection);
        return;
    }
    send(WebViewProtocol::line("open", view, {views.value(view).url.toEncoded()}));
}

void WebPageHelper::close(qint64 view) {
    if (!views.remove(view))
        return;
    if (isRunning())
        send(WebViewProtocol::line("close", view));
}

void WebPageHelper::send(const QByteArray& line) {
    // QProcess buffers the write and hands it over from the event loop: nothing here waits.
    if (process)
        process->write(line);
}

void WebPageHelper::readOutput() {
    if (!process)
        return;
    reader.feed(process->readAllStandardOutput());
    while (const std::optional<QByteArray> text = reader.next()) {
        const std::optional<WebViewProtocol::Message> m = WebViewProtocol::parse(*text);
        if (!m)
            continue;
        // Lines about views we let go of, or never asked for, are old news.
        if (m->verb == "memory") {
            Diagnostics::log(QStringLiteral("Sorvanta page helper ended itself above its memory limit (%1 bytes)")
                                 .arg(QString::fromLatin1(m->arguments.value(0))));
            continue;
        }
        const auto asked = views.find(m->view);
        if (asked == views.end())
            continue;
        asked->takenUp = true;
        const QByteArray first = m->arguments.value(0);
        if (m->verb == "window")
            Q_EMIT windowReady(m->view, WId(first.toULongLong()));
        else if (m->verb == "loading")
            Q_EMIT loadingChanged(m->view, first == "1");
        else if (m->verb == "title")
            Q_EMIT titleChanged(m->view, QString::fromUtf8(first));
        else if (m->verb == "external") {
            // Only a web address goes on to the browser, whatever the helper says.
            const QUrl target = QUrl::fromEncoded(first, QUrl::StrictMode);
            if (NavigationPolicy::isWebAddress(target))
                Q_EMIT linkClicked(m->view, target);
        }
    }
    if (reader.failed()) {
        Diagnostics::log(QStringLiteral("Sorvanta page helper wrote a line past the limit; it is stopped"));
        process->kill();
    }
}

void WebPageHelper::readErrors() {
    if (!process)
        return;
    // Its complaints go on to ours, not into the protocol; only a bounded tail is kept to look through.
    const QByteArray bytes = process->readAllStandardError();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    const QByteArray seen = errorTail + bytes;
    if (seen.contains(rootSandboxRefusal))
        sandboxRefused = true;
    errorTail = seen.right(errorTailBytes);
}

void WebPageHelper::ended() {
    if (!process)
        return;
    // Its last lines were read before it was reported ended; it says nothing more.
    process->disconnect(this);
    process->deleteLater();
    process = nullptr;
    const Loss why = sandboxRefused ? Loss::sandbox : Loss::ended;
    if (why == Loss::sandbox)
        Diagnostics::log(QStringLiteral("Sorvanta page helper ended: the web engine cannot start its sandbox while "
                                        "running as root; QTWEBENGINE_DISABLE_SANDBOX=1 runs the page view without "
                                        "it (README, Preview)"));
    QList<qint64> lost;
    QList<qint64> again;
    for (auto it = views.begin(); it != views.end();) {
        // A new helper would meet the same refusal.
        if (it->takenUp || it->askedAgain || why == Loss::sandbox) {
            lost.append(it.key());
            it = views.erase(it);
        } else {
            // Asked for as it went: it never saw the page, which is no reason to give the page up.
            it->askedAgain = true;
            again.append(it.key());
            ++it;
        }
    }
    if (!lost.isEmpty())
        Diagnostics::log(QStringLiteral("Sorvanta page helper ended with %1 page(s) open").arg(lost.size()));
    for (qint64 view : lost)
        Q_EMIT viewLost(view, why);
    for (qint64 view : again) {
        if (views.contains(view))
            ask(view);
    }
}
