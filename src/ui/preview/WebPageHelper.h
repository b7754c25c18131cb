#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/web/WebViewProtocol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWindow>

// The page helper (sorvanta-webview) as the preview sees it: started with the first page, asked for one
// view per page, told when a view goes. It ends itself a minute after its last page; when it is missing,
// crashes, is killed or outgrows its memory, every view it held is reported lost and the next page starts
// a new one. A view the helper ended before taking up (it was asked for as the helper died or ended itself
// idle) is asked of a new helper once instead. Its output is read as it comes, in bounded lines, never
// waited for; its error output is passed on to ours, watched for the web engine refusing to start its
// sandbox. Main thread only.
class WebPageHelper : public QObject {
    Q_OBJECT
public:
    // Why a view was lost.
    enum class Loss {
        ended,   // missing, crashed, killed or over its memory
        sandbox, // the web engine could not start its sandbox: run as root without QTWEBENGINE_DISABLE_SANDBOX
    };
    Q_ENUM(Loss)

    // `program` empty: sorvanta-webview beside our own executable.
    explicit WebPageHelper(QString program = QString(), QObject* parent = nullptr);
    ~WebPageHelper() override;

    static QString defaultProgram();

    // A new view of the address in a private profile of its own; its number names it in the signals.
    qint64 open(const QUrl& url);
    // The view goes with its profile (cookies, caches, storage).
    void close(qint64 view);

    bool isRunning() const;
    qint64 processId() const;
    // How many helper processes were started so far (tests, the bench).
    int starts() const { return started; }

Q_SIGNALS:
    void windowReady(qint64 view, WId window);
    void loadingChanged(qint64 view, bool loading);
    void titleChanged(qint64 view, const QString& title);
    // A link the user clicked in the page: for the default browser.
    void linkClicked(qint64 view, const QUrl& url);
    // The helper ended while it held the view.
    void viewLost(qint64 view, WebPageHelper::Loss why);

private:
    void ensureRunning();
    void ask(qint64 view);
    void readOutput();
    void readErrors();
    void ended();
    void send(const QByteArray& line);

    QString program;
    QProcess* process = nullptr;
    WebViewProtocol::LineReader reader;
    // The end of the error output read so far, so a message split between two reads is still seen.
    QByteArray errorTail;
    bool sandboxRefused = false;
    struct Asked {
        QUrl url;
        bool takenUp = false; // the helper said something about it
        bool askedAgain = false;
    };
    QHash<qint64, Asked> views;
    qint64 nextView = 1;
    int started = 0;
};
