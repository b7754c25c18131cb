#include "ui/preview/WebPageHelper.h"

#include "core/Diagnostics.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    process = new QProcess(this);
    process->setProgram(program);
    // Its complaints go to our log, not into the protocol.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, &WebPageHelper::readOutput);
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
                Q_EMIT viewLost(view);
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

void WebPageHelper::ended() {
    if (!process)
        return;
    // Its last lines were read before it was reported ended; it says nothing more.
    process->disconnect(this);
    process->deleteLater();
    process = nullptr;
    QList<qint64> lost;
    QList<qint64> again;
    for (auto it = views.begin(); it != views.end();) {
        if (it->takenUp || it->askedAgain) {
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
        Q_EMIT viewLost(view);
    for (qint64 view : again) {
        if (views.contains(view))
            ask(view);
    }
}
