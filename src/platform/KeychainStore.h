#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Short secret texts (image-host credentials, AI client keys, the sync password) kept in the user's keychain
// as items of one service, one item per account name. The only place secrets are kept: never in settings or
// logs. Calls are synchronous and may come from any thread; they never throw, a failure reads as nothing or
// false and the caller decides.
//
// In a headless run (the developer snapshot mode) nothing is read or written: reads give nothing, writes and
// removals give false, and the keychain is not touched.
class KeychainStore {
public:
    static constexpr const char* productionService = "com.sorvanta.mac";
    // A build for the test environment keeps its items apart from the production build's.
    static constexpr const char* stagingService = "com.sorvanta.mac.staging";

    // The service of this build.
    static QString defaultService();
    // True when any argument begins with "--snapshot" (the snapshot mode's flags).
    static bool isHeadlessRun(const QStringList& arguments);

    KeychainStore(QString service, bool headless) : itemService(std::move(service)), headless(headless) {}
    virtual ~KeychainStore() = default;
    KeychainStore(const KeychainStore&) = delete;
    KeychainStore& operator=(const KeychainStore&) = delete;

    // The stored text of the account; nothing when there is no item, the keychain refused, or the bytes are not
    // UTF-8.
    std::optional<QString> get(const QString& account);
    // Stores the text for the account, replacing an earlier one; the empty text removes the item instead.
    bool set(const QString& value, const QString& account);
    // Deletes the account's item; true when it was deleted or there was none.
    bool remove(const QString& account);

    // Like get, but tells a missing item from a keychain that could not be asked (a refusal, a failure, or a
    // headless run). An item whose bytes are not UTF-8 reads as absent, as it does through get.
    enum class Lookup { found, absent, unavailable };
    Lookup lookup(const QString& account, QString& value);

    // What the keychain answered to one call on one item (for backends).
    struct Answer {
        enum class Status { ok, notFound, failed };
        Status status = Status::failed;
        int code = 0;      // the backend's own code, logged on failure
        QByteArray data;   // a read's bytes
        QString reason;    // the backend's explanation, when it gives one
    };

    const QString& service() const { return itemService; }
    bool isHeadless() const { return headless; }

protected:
    virtual Answer readItem(const QString& account) = 0;
    // Adds the item or replaces its value.
    virtual Answer writeItem(const QString& account, const QByteArray& value) = 0;
    virtual Answer deleteItem(const QString& account) = 0;

private:
    QString itemService;
    bool headless;
};
