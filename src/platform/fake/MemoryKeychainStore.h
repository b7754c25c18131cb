#pragma once

#include "platform/KeychainStore.h"

#include <QHash>
#include <QPair>
#include <memory>
#include <mutex>
#include <optional>

// A keychain in memory for tests and benchmarks. Stores made with `sharing` see the same items, each under its
// own service, like two builds on one machine. A test can fail each kind of call with a status code, put raw
// bytes in an item and count the calls that reached the keychain.
class MemoryKeychainStore : public KeychainStore {
public:
    using Items = QHash<QPair<QString, QString>, QByteArray>; // (service, account) -> value

    explicit MemoryKeychainStore(QString service = defaultService(), bool headless = false)
        : KeychainStore(std::move(service), headless), shared(std::make_shared<Shared>()) {}
    MemoryKeychainStore(const MemoryKeychainStore& sharing, QString service, bool headless = false)
        : KeychainStore(std::move(service), headless), shared(sharing.shared) {}

    // Raw access for tests.
    std::optional<QByteArray> rawItem(const QString& account) const;
    void putRawItem(const QString& account, const QByteArray& bytes);
    int itemCount() const;
    int callCount() const;

    // A status code makes every later call of that kind fail with it; nothing restores success.
    std::optional<int> failReads;
    std::optional<int> failWrites;
    std::optional<int> failDeletes;

protected:
    Answer readItem(const QString& account) override;
    Answer writeItem(const QString& account, const QByteArray& value) override;
    Answer deleteItem(const QString& account) override;

private:
    struct Shared {
        mutable std::mutex mutex;
        Items items;
        int calls = 0;
    };
    static Answer failure(int code);
    std::shared_ptr<Shared> shared;
};
