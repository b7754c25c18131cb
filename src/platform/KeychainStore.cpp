/*
 * Turns the backend calls readItem, writeItem and deleteItem into text storage that reports
 * failure through return values. Reads run through lookup, which decodes the bytes as UTF-8, and
 * get folds its three outcomes into a text or nothing. Writes go through set, which hands an empty
 * text to remove. These paths test the headless flag before they reach the backend.
 */
#include "platform/KeychainStore.h"

#include "core/Diagnostics.h"

#include <QDebug>
#include <QStringDecoder>

namespace {
// The system log and our own log get the status; the account and the value never appear.
void logFailure(const char* what, int code, const QString& reason) {
    QString status = QString::number(code);
    // Code 5 with the reason "denied" is logged as "5 (denied)", without a reason as "5".
    if (!reason.isEmpty())
        status += QStringLiteral(" (") + reason + u')';
    qWarning().noquote() << QStringLiteral("Sorvanta keychain %1 failed: %2").arg(QLatin1String(what), status);
    Diagnostics::log(QStringLiteral("Keychain %1 failed: %2").arg(QLatin1String(what), status));
}
} // namespace

QString KeychainStore::defaultService() {
#ifdef SORVANTA_STAGING
    return QString::fromLatin1(stagingService);
#else
    return QString::fromLatin1(productionService);
#endif
}

bool KeychainStore::isHeadlessRun(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("--snapshot")))
            return true;
    }
    return false;
}

std::optional<QString> KeychainStore::get(const QString& account) {
    QString text;
    if (lookup(account, text) != Lookup::found)
        return std::nullopt;
    return text;
}

KeychainStore::Lookup KeychainStore::lookup(const QString& account, QString& value) {
    if (headless)
        return Lookup::unavailable;
    const Answer answer = readItem(account);
    if (answer.status == Answer::Status::notFound)
        return Lookup::absent;
    // Unlike a failed write or delete, a failed read is not logged here; it shows only in the
    // return value.
    if (answer.status != Answer::Status::ok)
        return Lookup::unavailable;
    // A leading byte-order mark is part of the secret, not a marker to drop.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(answer.data);
    if (utf8.hasError())
        return Lookup::absent;
    // Assigned only after decoding succeeded, so the caller's variable keeps its old content on
    // every outcome but found.
    value = std::move(text);
    return Lookup::found;
}

bool KeychainStore::set(const QString& value, const QString& account) {
    if (headless)
        return false;
    if (value.isEmpty())
        return remove(account);
    const Answer answer = writeItem(account, value.toUtf8());
    if (answer.status == Answer::Status::ok)
        return true;
    logFailure("update", answer.code, answer.reason);
    return false;
}

bool KeychainStore::remove(const QString& account) {
    if (headless)
        return false;
    const Answer answer = deleteItem(account);
    // notFound counts as success, so removing an item twice, or setting an empty text for an
    // unknown account, gives true.
    if (answer.status != Answer::Status::failed)
        return true;
    logFailure("delete", answer.code, answer.reason);
    return false;
}
