/*
 * Implements the keychain's read, write and delete on a hash keyed by service and account. The
 * hash, its mutex and the call counter sit in one shared block, so stores made from one another
 * see the same items and add to the same count.
 */
#include "platform/fake/MemoryKeychainStore.h"

std::optional<QByteArray> MemoryKeychainStore::rawItem(const QString& account) const {
    std::lock_guard guard(shared->mutex);
    const auto it = shared->items.constFind({service(), account});
    if (it == shared->items.cend())
        return std::nullopt;
    return *it;
}

void MemoryKeychainStore::putRawItem(const QString& account, const QByteArray& bytes) {
    std::lock_guard guard(shared->mutex);
    shared->items.insert({service(), account}, bytes);
}

// Counts the items of every service in the shared block, not just this store's.
int MemoryKeychainStore::itemCount() const {
    std::lock_guard guard(shared->mutex);
    return int(shared->items.size());
}

// Raw access is not counted, so a test can prepare or inspect items without changing this number.
int MemoryKeychainStore::callCount() const {
    std::lock_guard guard(shared->mutex);
    return shared->calls;
}

KeychainStore::Answer MemoryKeychainStore::failure(int code) {
    Answer answer;
    answer.status = Answer::Status::failed;
    answer.code = code;
    return answer;
}

KeychainStore::Answer MemoryKeychainStore::readItem(const QString& account) {
    std::lock_guard guard(shared->mutex);
    // Counted before the failure check, so calls told to fail are included.
    ++shared->calls;
    // The failure codes belong to this store alone: another store sharing the items can still
    // succeed.
    if (failReads)
        return failure(*failReads);
    Answer answer;
    const auto it = shared->items.constFind({service(), account});
    if (it == shared->items.cend()) {
        answer.status = Answer::Status::notFound;
        return answer;
    }
    answer.status = Answer::Status::ok;
    answer.data = *it;
    return answer;
}

KeychainStore::Answer MemoryKeychainStore::writeItem(const QString& account, const QByteArray& value) {
    std::lock_guard guard(shared->mutex);
    ++shared->calls;
    if (failWrites)
        return failure(*failWrites);
    // Replaces an existing value, so writing the same account twice leaves one item.
    shared->items.insert({service(), account}, value);
    Answer answer;
    answer.status = Answer::Status::ok;
    return answer;
}

KeychainStore::Answer MemoryKeychainStore::deleteItem(const QString& account) {
    std::lock_guard guard(shared->mutex);
    ++shared->calls;
    if (failDeletes)
        return failure(*failDeletes);
    Answer answer;
    // Deleting the same account twice gives ok, then notFound.
    answer.status = shared->items.remove({service(), account}) ? Answer::Status::ok : Answer::Status::notFound;
    return answer;
}
