#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

// One Sorvanta per user and data folder: a lock file in the data folder decides which process
// runs; a later start forwards its request over a local socket to the running one and ends.
// Only connections from our own user are listened to.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary, failed };

    explicit SingleInstance(const QString& dataRoot, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening (primary), or finds the running instance (secondary).
    Role acquire();
    // Asks the running instance to open the files, or to show its panel when there are none; false when it
    // cannot be reached.
    bool forward(const QStringList& filesToOpen);

    // A private folder for the socket: $XDG_RUNTIME_DIR, else a 0700 folder of ours under /tmp.
    static QString socketPath(const QString& dataRoot);

    static constexpr int connectTimeoutMs = 2000;
    static constexpr qint64 maxMessageBytes = 64 * 1024;

Q_SIGNALS:
    void showPanelRequested();
    // All files of one later start, in their order.
    void openRequested(const QStringList& paths);

private:
    void onNewConnection();
    void handleMessage(const QByteArray& message, QStringList& files);

    QString root;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QLocalServer> server;
};
