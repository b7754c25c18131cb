#pragma once

#include "platform/KeychainStore.h"

#include <QThread>
#include <functional>
#include <mutex>

namespace QKeychain {
class Job;
}

// The desktop's keychain through QtKeychain: the Secret Service (GNOME Keyring, KeePassXC, ...) or KWallet.
// Its jobs answer through an event loop, so they run on a thread of their own and a caller on any thread,
// the main one included, waits for the answer without spinning a nested loop. The keychain is another
// program and may show an unlock prompt: a call that has no answer within `timeoutMs` fails.
class QtKeychainStore : public KeychainStore {
public:
    // Room for the user to answer an unlock prompt.
    static constexpr int defaultTimeoutMs = 30000;
    // The code logged for a call that ran out of time.
    static constexpr int timedOutCode = -1;

    QtKeychainStore(QString service, bool headless, int timeoutMs = defaultTimeoutMs);
    ~QtKeychainStore() override;

protected:
    Answer readItem(const QString& account) override;
    Answer writeItem(const QString& account, const QByteArray& value) override;
    Answer deleteItem(const QString& account) override;

private:
    // Makes the job on the keychain thread, starts it and waits for it; `collect` reads a finished job.
    Answer run(std::function<QKeychain::Job*()> make, std::function<void(QKeychain::Job&, Answer&)> collect);
    QObject* keychainThreadContext();

    int timeoutMs;
    std::mutex startLock;
    QThread thread;
    QObject* context = nullptr; // lives on `thread`
};
