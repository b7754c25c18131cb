/*
 * Lets one process own a data folder and lets later starts pass their request to it. acquire()
 * takes a lock file in the folder: the holder is primary and listens on a local socket, while a
 * process that finds it locked is secondary and is expected to call forward(). The lock decides
 * the role and the socket only carries messages, so a primary that cannot listen still runs.
 * Messages are lines of text: "open" with a file URL, "end" to hand over the files gathered so
 * far, or "show-panel".
 */
#include "app/SingleInstance.h"

#include "core/Diagnostics.h"
#include "core/Paths.h"
#include "core/store/StoreFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat does not follow links, so a symbolic link fails the folder test even if it points to a
// good folder. The mask rejects any right for group or others: mode 0700 passes, 0750 does not.
bool isPrivateFolderOfOurs(const QString& path) {
    struct stat st {};
    QByteArray p = QFile::encodeName(path);
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

// The kernel supplies these credentials for the connected peer, so they do not depend on anything
// the peer sends.
bool peerIsOurUser(QLocalSocket* socket) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    return cred.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& dataRoot, QObject* parent) : QObject(parent), root(dataRoot) {}

SingleInstance::~SingleInstance() {
    if (server) {
        server->close();
    }
}

// Both sides work out the path from the data folder alone, so primary and secondary must be given
// the same folder. Without a usable XDG_RUNTIME_DIR it falls back to a folder in the temporary
// directory that carries the user's id.
QString SingleInstance::socketPath(const QString& dataRoot) {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !isPrivateFolderOfOurs(folder)) {
        folder = QDir::tempPath() + QStringLiteral("/sorvanta-%1").arg(::getuid());
        Paths::ensurePrivateDirectory(folder);
    }
    // One socket per data folder, so test instances never meet the user's.
    QByteArray hash = QCryptographicHash::hash(QDir(dataRoot).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    // Sixteen of the 64 hex digits are used, which keeps the name short; Unix socket paths have a
    // small fixed length limit.
    return folder + QStringLiteral("/sorvanta-%1.sock").arg(QString::fromLatin1(hash.toHex().left(16)));
}

SingleInstance::Role SingleInstance::acquire() {
    if (!Paths::ensurePrivateDirectory(root)) {
        return Role::failed;
    }
    lock = std::make_unique<QLockFile>(root + QStringLiteral("/sorvanta.lock"));
    lock->setStaleLockTime(0); // stale only when the holding process is gone
    // Zero means no waiting. LockFailedError says that another process holds the lock; other
    // errors, such as missing permission, mean that the role cannot be decided.
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            return Role::secondary;
        }
        return Role::failed;
    }
    // QLockFile makes the file with the umask's mode; like every file of the data folder it is private.
    StoreFiles::makePrivateFile(lock->fileName(), false);
    QString path = socketPath(root);
    QString folder = QFileInfo(path).absolutePath();
    // socketPath does not report whether it could make its fallback folder private, so the result
    // is tested here before anything is removed or created in it.
    if (!isPrivateFolderOfOurs(folder)) {
        Diagnostics::log(QStringLiteral("Single instance: the socket folder is not private; not listening"));
        return Role::primary;
    }
    QLocalServer::removeServer(path); // left by a process that ended without cleaning up; we hold the lock
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        Diagnostics::log(QStringLiteral("Single instance: cannot listen: %1").arg(server->errorString()));
        server.reset();
        return Role::primary;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Role::primary;
}

// For two files the message is two "open" lines and then "end"; with no files it is "show-panel"
// alone. Paths are made absolute because the receiver may have another working directory, and
// encoding turns a line break in a name into %0A, so it cannot split the line.
bool SingleInstance::forward(const QStringList& filesToOpen) {
    QByteArray message;
    for (const QString& f : filesToOpen) {
        message += "open " + QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath()).toEncoded() + '\n';
    }
    // Opened files decide for themselves whether the panel shows; a bare start asks for it.
    message += filesToOpen.isEmpty() ? QByteArray("show-panel\n") : QByteArray("end\n");
    QString path = socketPath(root);
    QElapsedTimer elapsed;
    elapsed.start();
    // The running instance may still be starting; give it a moment to listen.
    while (elapsed.elapsed() < connectTimeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(path);
        // An attempt that fails is followed by a short pause and a new socket until the time is
        // up. Once connected there is no second try: the result is whether the bytes were written,
        // not whether the receiver acted on them.
        if (socket.waitForConnected(500)) {
            socket.write(message);
            bool ok = socket.waitForBytesWritten(connectTimeoutMs);
            socket.disconnectFromServer();
            return ok;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // Connected before the user check, so that a refused socket is also deleted when abort()
        // disconnects it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOurUser(socket)) {
            socket->abort();
            continue;
        }
        // Each connection has its own buffer and file list, kept alive by the lambda that the
        // signal connection holds.
        auto buffer = std::make_shared<QByteArray>();
        auto files = std::make_shared<QStringList>();
        auto consume = [this, socket, buffer, files] {
            *buffer += socket->readAll();
            // The limit applies to what is waiting in the buffer, including a last line without
            // its line break. It is tested before any line is handled, so an oversized chunk is
            // dropped whole.
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
                return;
            }
            qsizetype nl;
            while ((nl = buffer->indexOf('\n')) >= 0) {
                handleMessage(buffer->left(nl), *files);
                buffer->remove(0, nl + 1);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, consume);
        // Data may have arrived before readyRead was connected, and no further signal is certain
        // to come for it.
        consume();
    }
}

// Lines of another form, URLs that are not local files and an "end" with no files are ignored.
void SingleInstance::handleMessage(const QByteArray& line, QStringList& files) {
    if (line == "show-panel") {
        Q_EMIT showPanelRequested();
    } else if (line.startsWith("open ")) {
        QUrl url = QUrl::fromEncoded(line.mid(5));
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        }
    } else if (line == "end" && !files.isEmpty()) {
        // Handed over together, so they are imported one after another.
        const QStringList batch = std::exchange(files, {});
        // The exchange has already emptied the list, so a further batch on the same connection
        // starts afresh.
        Q_EMIT openRequested(batch);
    }
}
