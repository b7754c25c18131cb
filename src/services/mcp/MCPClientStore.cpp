/*
 * Keeps the connected AI clients and the log of their tool calls in two JSON settings, and in
 * memory the digests that match a presented key to a client id. MCPClientStore loads list and keys
 * once, then follows the setting through its observer. insert, revoke and noteUse alter the
 * memory, save, and then call onChange. List and digests must agree: parse rebuilds only the list,
 * and its callers mend the digests. A new key is written to the secret store before its client is
 * listed.
 */
#include "services/mcp/MCPClientStore.h"

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>
#include <sys/random.h>

namespace {

// Gives nothing both for a missing setting and for one that is no JSON array; parse, which must
// tell the two apart, asks contains first.
std::optional<QJsonArray> storedArray(const UserDefaults& defaults, const Settings::Key<QByteArray>& key) {
    const std::optional<QByteArray> bytes = Settings::dataValue(defaults, key);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isArray())
        return std::nullopt;
    return document.array();
}

std::optional<MCPClient> decodeClient(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const std::optional<MCPClientKind> kind = MCPClientKinds::fromRawValue(object.value("kind").toString());
    if (!value.isObject() || !object.value("id").isString() || !object.value("name").isString() ||
        !object.value("createdAt").isDouble() || !kind)
        return std::nullopt;
    MCPClient client{object.value("id").toString(), *kind, object.value("name").toString(),
                     MCPStoredDates::decode(object.value("createdAt").toDouble()), std::nullopt};
    // A missing or null lastUsedAt means no use was noted. Any other type than a number rejects
    // the whole entry, which parse then keeps as unreadable.
    const QJsonValue lastUsed = object.value("lastUsedAt");
    if (lastUsed.isDouble())
        client.lastUsedAt = MCPStoredDates::decode(lastUsed.toDouble());
    else if (!lastUsed.isUndefined() && !lastUsed.isNull())
        return std::nullopt;
    return client;
}

QJsonObject encodeClient(const MCPClient& client) {
    QJsonObject object{{"id", client.id},
                       {"kind", MCPClientKinds::rawValue(client.kind)},
                       {"name", client.name},
                       {"createdAt", MCPStoredDates::encode(client.createdAt)}};
    if (client.lastUsedAt)
        object.insert("lastUsedAt", MCPStoredDates::encode(*client.lastUsedAt));
    return object;
}

} // namespace

MCPClientStore::MCPClientStore(UserDefaults& defaults, ReadSecret readSecret, WriteSecret writeSecret,
                               RemoveSecret removeSecret, QObject* parent)
    : QObject(parent), defaults(defaults), readSecret(std::move(readSecret)), writeSecret(std::move(writeSecret)),
      removeSecret(std::move(removeSecret)) {
    load();
    Settings::observe(defaults, Settings::Keys::mcpClients, this, [this] { settingsChanged(); });
}

void MCPClientStore::load() {
    digests.clear();
    parse();
    for (const MCPClient& client : list) {
        const std::optional<QString> key = readSecret ? readSecret(account(client.id)) : std::nullopt;
        if (key && !key->isEmpty())
            digests.insert(hash(*key), client.id);
    }
}

void MCPClientStore::settingsChanged() {
    const std::optional<QByteArray> stored = Settings::dataValue(defaults, Settings::Keys::mcpClients);
    if (stored == written)
        return;
    // Forgotten after a foreign edit. If the store wrote A and someone changed it to B and back to
    // A, a kept A would pass for the store's own write and the list would stay at B.
    written.reset();
    QSet<QString> known;
    // Taken before parse replaces the list, to tell new clients from known ones afterwards. If the
    // stored value is no array, the list comes out empty and every digest goes; once it can be
    // read again, its clients count as new and their keys are read again.
    for (const MCPClient& client : list)
        known.insert(client.id);
    parse();
    QSet<QString> present;
    for (const MCPClient& client : list)
        present.insert(client.id);
    // A client removed from the file loses its key's digest: it stops working at once.
    digests.removeIf([&](const auto& entry) { return !present.contains(entry.value()); });
    for (const MCPClient& client : list) {
        if (known.contains(client.id))
            continue;
        if (readKeyLater) {
            readKeyLater(client.id);
        } else if (const std::optional<QString> key = readSecret ? readSecret(account(client.id)) : std::nullopt) {
            if (!key->isEmpty())
                digests.insert(hash(*key), client.id);
        }
    }
    if (onChange)
        onChange();
}

void MCPClientStore::acceptKey(const QString& clientID, const QString& key) {
    // A key read in the background may arrive after its client was removed; it must not start
    // working again then.
    const bool listed = std::any_of(list.cbegin(), list.cend(), [&](const MCPClient& c) { return c.id == clientID; });
    if (!listed || key.isEmpty())
        return;
    digests.insert(hash(key), clientID);
    if (onChange)
        onChange();
}

// Leaves one of three states: a missing setting gives an empty list that may be written, a value
// that is no array blocks writing, and an array is split into clients and unreadable entries.
void MCPClientStore::parse() {
    list.clear();
    unreadable.clear();
    storedValueUnreadable = false;
    if (!defaults.contains(Settings::Keys::mcpClients))
        return;
    const std::optional<QJsonArray> stored = storedArray(defaults, Settings::Keys::mcpClients);
    if (!stored) {
        storedValueUnreadable = true;
        Diagnostics::log(QStringLiteral("Setting \"%1\" cannot be read; the AI clients stored there are kept as they "
                                        "are and no client can be added")
                             .arg(Settings::Keys::mcpClients.name()));
        return;
    }
    for (qsizetype i = 0; i < stored->size(); ++i) {
        if (const std::optional<MCPClient> client = decodeClient(stored->at(i))) {
            list.append(*client);
        } else {
            unreadable.append(stored->at(i));
            Diagnostics::log(
                QStringLiteral("Setting \"%1\": entry %2 cannot be read and is skipped; it stays stored")
                    .arg(Settings::Keys::mcpClients.name())
                    .arg(i));
        }
    }
}

bool MCPClientStore::save() {
    if (storedValueUnreadable)
        return false;
    QJsonArray array;
    for (const MCPClient& client : list)
        array.append(encodeClient(client));
    // Unreadable entries move behind the clients: a stored good, bad, good comes back as good,
    // good, bad.
    for (const QJsonValue& kept : unreadable)
        array.append(kept);
    // Remembered before the setting is written, so that an observer running inside the set call
    // already finds these bytes and does nothing.
    written = QJsonDocument(array).toJson(QJsonDocument::Compact);
    defaults.set(Settings::Keys::mcpClients, *written);
    return true;
}

// A presented key must be hashed the same way, as UTF-8, to find its digest.
QByteArray MCPClientStore::hash(const QString& key) {
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
}

std::optional<QByteArray> MCPClientStore::systemRandomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is filled. Any other failure gives nothing, never a partly filled array.
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        filled += n;
    }
    return bytes;
}

std::optional<QString> MCPClientStore::makeKey(const RandomBytes& random) {
    const std::optional<QByteArray> bytes = random ? random(keyRandomBytes) : std::nullopt;
    // A short result is refused instead of making a shorter key. 32 bytes give 44 base64
    // characters, one of them padding, so 43 follow the prefix.
    if (!bytes || bytes->size() != keyRandomBytes)
        return std::nullopt;
    return QStringLiteral("sv_") +
           QString::fromLatin1(bytes->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Touches no member, which lets it run off the main thread. The key is returned only after write
// reported success, so no client is made for a key that was not kept.
std::optional<MCPClientStore::NewKey> MCPClientStore::makeClientKey(const WriteSecret& write,
                                                                   const RandomBytes& random) {
    const std::optional<QString> key = makeKey(random);
    if (!key)
        return std::nullopt;
    NewKey made{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), *key};
    if (!write || !write(made.key, account(made.id)))
        return std::nullopt;
    return made;
}

std::optional<MCPClient> MCPClientStore::insert(MCPClientKind kind, const NewKey& made, Date now) {
    if (storedValueUnreadable)
        return std::nullopt; // a client that could not be recorded would leave its key behind
    // Counted before the new client is appended: the first is "Cursor", and with one already
    // listed the next is "Cursor 2".
    const auto sameKind = std::count_if(list.cbegin(), list.cend(), [&](const MCPClient& c) { return c.kind == kind; });
    QString name = MCPClientKinds::displayName(kind);
    if (sameKind > 0)
        name += QStringLiteral(" %1").arg(sameKind + 1);
    const MCPClient client{made.id, kind, name, now, std::nullopt};
    list.append(client);
    digests.insert(hash(made.key), client.id);
    save();
    if (onChange)
        onChange();
    return client;
}

std::optional<std::pair<MCPClient, QString>> MCPClientStore::add(MCPClientKind kind, Date now) {
    // Checked before a key is made, because makeClientKey already writes it to the secret store.
    if (storedValueUnreadable)
        return std::nullopt;
    const std::optional<NewKey> made = makeClientKey(writeSecret, randomBytes);
    if (!made)
        return std::nullopt;
    const std::optional<MCPClient> client = insert(kind, *made, now);
    if (!client)
        return std::nullopt;
    return std::make_pair(*client, made->key);
}

void MCPClientStore::revoke(const MCPClient& client) {
    if (removeSecret)
        removeSecret(account(client.id));
    list.removeIf([&](const MCPClient& c) { return c.id == client.id; });
    digests.removeIf([&](const auto& entry) { return entry.value() == client.id; });
    save();
    if (onChange)
        onChange();
}

void MCPClientStore::noteUse(const QString& id, Date at) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const MCPClient& c) { return c.id == id; });
    if (it == list.end())
        return;
    // Spares a settings write on each call. With a last use at 100 s, a use at 159 s is skipped
    // and one at 160 s is recorded; a time before the last use gives a negative difference and is
    // skipped too.
    if (it->lastUsedAt && at.secondsSince(*it->lastUsedAt) < useNotingInterval)
        return;
    it->lastUsedAt = at;
    save();
    if (onChange)
        onChange();
}

MCPAccessLog::MCPAccessLog(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults(defaults) {
    const std::optional<QJsonArray> stored = storedArray(defaults, Settings::Keys::mcpAccessLog);
    if (!stored)
        return;
    for (const QJsonValue& value : *stored) {
        const QJsonObject object = value.toObject();
        if (!value.isObject() || !object.value("id").isString() || !object.value("date").isDouble() ||
            !object.value("client").isString() || !object.value("tool").isString() ||
            !object.value("succeeded").isBool()) {
            list.clear(); // the log is read whole or not at all
            return;
        }
        list.append({object.value("id").toString(), MCPStoredDates::decode(object.value("date").toDouble()),
                     object.value("client").toString(), object.value("tool").toString(),
                     object.value("succeeded").toBool()});
    }
    if (list.size() > maxEntries)
        list.resize(maxEntries);
}

void MCPAccessLog::record(const QString& client, const QString& tool, bool succeeded, Date at) {
    // With 200 entries this makes 201, and the resize drops the last one, the oldest.
    list.prepend({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), at, client, tool, succeeded});
    if (list.size() > maxEntries)
        list.resize(maxEntries);
    save();
    if (onChange)
        onChange();
}

void MCPAccessLog::clear() {
    list.clear();
    // Stores an empty array; the setting itself is not removed.
    save();
    if (onChange)
        onChange();
}

void MCPAccessLog::save() {
    QJsonArray array;
    for (const Entry& entry : list)
        array.append(QJsonObject{{"id", entry.id},
                                 {"date", MCPStoredDates::encode(entry.date)},
                                 {"client", entry.client},
                                 {"tool", entry.tool},
                                 {"succeeded", entry.succeeded}});
    defaults.set(Settings::Keys::mcpAccessLog, QJsonDocument(array).toJson(QJsonDocument::Compact));
}
