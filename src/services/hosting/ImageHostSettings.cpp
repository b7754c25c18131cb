/*
 * Turns the image-host configuration into a versioned JSON snapshot and back, and decides which
 * storage a load believes. The snapshot comes first; without one, a flag in the settings tells
 * whether the older separate fields may still be used. Saving writes the snapshot before it
 * touches the flag or the old access key, so a failed write leaves the earlier state usable. The
 * core functions take callbacks for keychain access, and the KeychainStore overloads only supply
 * them.
 */
#include "services/hosting/ImageHostSettings.h"

#include "core/UserDefaults.h"
#include "platform/KeychainStore.h"

#include <nlohmann/json.hpp>

namespace ImageHostSettings {

namespace {
constexpr int snapshotVersion = 2;

ImageHostConfig carriedOver(const UserDefaults& defaults, const Read& read) {
    namespace R = Settings::Retired;
    auto text = [&](const Settings::RetiredKey& key) { return defaults.stringValue(key); };
    ImageHostConfig config;
    // An absent or unrecognised provider name falls back to r2.
    config.provider = ImageHostEnums::provider(text(R::imageHostProvider).value_or(QString()))
                          .value_or(ImageHostProvider::r2);
    config.endpoint = text(R::imageHostEndpoint).value_or(QString());
    config.region = text(R::imageHostRegion).value_or(QString());
    config.bucket = text(R::imageHostBucket).value_or(QString());
    // The access key ID has two older homes: the keychain item wins, and the plain setting is used
    // only when that item is absent.
    config.accessKeyID = read(legacyAccounts[0]).value_or(text(R::imageHostAccessKeyID).value_or(QString()));
    config.secretAccessKey = read(legacyAccounts[1]).value_or(QString());
    config.sessionToken = read(legacyAccounts[2]).value_or(QString());
    config.pathPrefix = text(R::imageHostPathPrefix).value_or(ImageHostConfig::defaultPathPrefix);
    config.publicBaseURL = text(R::imageHostPublicBaseURL).value_or(QString());
    config.linkFormat = text(R::imageHostLinkFormat) == QStringLiteral("markdown") ? UploadLinkFormat::markdown
                                                                                   : UploadLinkFormat::url;
    return config;
}
} // namespace

QByteArray encodeSnapshot(const ImageHostConfig& config) {
    nlohmann::json document;
    document["version"] = snapshotVersion;
    // The configuration's text is parsed again so that it nests as an object; added as a string it
    // would fail the object check in decodeSnapshot.
    document["config"] = nlohmann::json::parse(config.toJson().toStdString());
    return QByteArray::fromStdString(document.dump());
}

std::optional<ImageHostConfig> decodeSnapshot(const QByteArray& bytes) {
    // With exceptions switched off, malformed text gives a discarded value, which the next check
    // turns into no result.
    const nlohmann::json document = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    const auto version = document.find("version");
    const auto config = document.find("config");
    // The type is tested before the value is read. A version of 3, the text "2" or the fraction
    // 2.0 is refused.
    if (version == document.end() || !version->is_number_integer() || version->get<int64_t>() != snapshotVersion)
        return std::nullopt;
    if (config == document.end() || !config->is_object())
        return std::nullopt;
    return ImageHostConfig::fromJson(QByteArray::fromStdString(config->dump()));
}

ImageHostConfig load(const UserDefaults& defaults, const Read& read) {
    // A snapshot that exists but cannot be decoded gives the empty configuration; the older fields
    // are not consulted, as they may be out of date.
    if (const std::optional<QString> stored = read(snapshotAccount))
        return decodeSnapshot(stored->toUtf8()).value_or(ImageHostConfig());
    // The flag says that a snapshot was saved before. If it is missing now, carrying over would
    // bring back values that the save had replaced.
    if (Settings::boolValue(defaults, Settings::Keys::imageHostHasConfiguration))
        return ImageHostConfig();
    return carriedOver(defaults, read);
}

bool save(const ImageHostConfig& config, UserDefaults& defaults, const Write& write) {
    ImageHostConfig normal = config;
    for (QString* field : {&normal.endpoint, &normal.region, &normal.bucket, &normal.accessKeyID,
                           &normal.secretAccessKey, &normal.sessionToken, &normal.publicBaseURL})
        *field = field->trimmed();
    normal.pathPrefix = ImageHostNaming::normalizePrefix(normal.pathPrefix);
    // On failure nothing else changes, so a configuration not yet carried over can still be loaded
    // from the older storage.
    if (!write(QString::fromUtf8(encodeSnapshot(normal)), snapshotAccount))
        return false;
    defaults.set(Settings::Keys::imageHostHasConfiguration, true);
    defaults.remove(Settings::Retired::imageHostAccessKeyID);
    return true;
}

bool clear(UserDefaults& defaults, const Write& write, const Remove& remove) {
    // The empty snapshot goes in first. From then on a load stops at it, even if some old keychain
    // items cannot be removed below.
    if (!save(ImageHostConfig(), defaults, write))
        return false;
    bool removedAll = true;
    for (const QString& account : legacyAccounts)
        removedAll = remove(account) && removedAll; // every removal is tried
    for (const QString& key : legacyDefaultsKeys)
        defaults.remove(key);
    return removedAll;
}

ImageHostConfig load(const UserDefaults& defaults, KeychainStore& keychain) {
    return load(defaults, [&](const QString& account) { return keychain.get(account); });
}

std::optional<ImageHostConfig> loadReadable(const UserDefaults& defaults, KeychainStore& keychain) {
    bool readable = true;
    const ImageHostConfig config = load(defaults, [&](const QString& account) -> std::optional<QString> {
        QString value;
        switch (keychain.lookup(account, value)) {
        case KeychainStore::Lookup::found:
            return value;
        case KeychainStore::Lookup::absent:
            return std::nullopt;
        case KeychainStore::Lookup::unavailable:
            // The reader can only answer with a value or nothing, so this variable keeps "could
            // not ask" apart from "not there". One unavailable item is enough to discard the whole
            // result.
            readable = false;
            return std::nullopt;
        }
        return std::nullopt;
    });
    if (!readable)
        return std::nullopt;
    return config;
}

bool save(const ImageHostConfig& config, UserDefaults& defaults, KeychainStore& keychain) {
    return save(config, defaults, [&](const QString& value, const QString& account) { return keychain.set(value, account); });
}

bool clear(UserDefaults& defaults, KeychainStore& keychain) {
    return clear(
        defaults, [&](const QString& value, const QString& account) { return keychain.set(value, account); },
        [&](const QString& account) { return keychain.remove(account); });
}

} // namespace ImageHostSettings
