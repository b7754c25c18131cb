#pragma once

#include "core/Settings.h"
#include "core/ImageHostConfig.h"

#include <QStringList>
#include <functional>
#include <optional>

class KeychainStore;
class UserDefaults;

// Where the image-host configuration is kept: as one JSON document in one keychain item, never in the settings
// file. Earlier versions kept the fields in eight settings and the three secrets in keychain items of their own;
// a load carries those over until the first save. Every load reads the keychain afresh.
namespace ImageHostSettings {

inline const QString snapshotAccount = QStringLiteral("imageHost.configuration.v2");
inline const QStringList legacyAccounts{QStringLiteral("imageHost.accessKeyID"),
                                        QStringLiteral("imageHost.secretAccessKey"),
                                        QStringLiteral("imageHost.sessionToken")};
inline const QStringList legacyDefaultsKeys{
    Settings::Retired::imageHostProvider,      Settings::Retired::imageHostEndpoint,
    Settings::Retired::imageHostRegion,        Settings::Retired::imageHostBucket,
    Settings::Retired::imageHostAccessKeyID,   Settings::Retired::imageHostPathPrefix,
    Settings::Retired::imageHostPublicBaseURL, Settings::Retired::imageHostLinkFormat,
};

using Read = std::function<std::optional<QString>(const QString& account)>;
using Write = std::function<bool(const QString& value, const QString& account)>;
using Remove = std::function<bool(const QString& account)>;

// The stored configuration, the one carried over from the older storage, or the empty one. Never fails.
ImageHostConfig load(const UserDefaults& defaults, const Read& read);
// Trims the texts and normalises the prefix, then stores the snapshot; true when it was stored.
bool save(const ImageHostConfig& config, UserDefaults& defaults, const Write& write);
// Stores the empty configuration and removes the older storage; true when all of it succeeded.
bool clear(UserDefaults& defaults, const Write& write, const Remove& remove);

// The same over a keychain store.
ImageHostConfig load(const UserDefaults& defaults, KeychainStore& keychain);
// As load, but nothing when the keychain could not be asked (locked, no Secret Service): the empty form is then
// no answer, and saving it would write over what is stored.
std::optional<ImageHostConfig> loadReadable(const UserDefaults& defaults, KeychainStore& keychain);
bool save(const ImageHostConfig& config, UserDefaults& defaults, KeychainStore& keychain);
bool clear(UserDefaults& defaults, KeychainStore& keychain);

// The snapshot document as stored; nothing for a document that is not a version-2 snapshot.
QByteArray encodeSnapshot(const ImageHostConfig& config);
std::optional<ImageHostConfig> decodeSnapshot(const QByteArray& document);

} // namespace ImageHostSettings
