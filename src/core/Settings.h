#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <variant>

class QObject;
class UserDefaults;

// Every key of the user defaults, in one table: its type, what a reader takes when the key is absent or
// holds another type, the value registered at start-up (for the few that have one) and, for numbers, the
// range a stored value must lie in. Each key is a typed handle below; the reads take only a handle of
// their own type, so a key's type and default live in one place and a wrong read does not compile.
namespace Settings {

enum class Type { boolean, integer, number, text, textList, data };

template <typename T> struct TypeOf;
template <> struct TypeOf<bool> { static constexpr Type value = Type::boolean; };
template <> struct TypeOf<qint64> { static constexpr Type value = Type::integer; };
template <> struct TypeOf<double> { static constexpr Type value = Type::number; };
template <> struct TypeOf<QString> { static constexpr Type value = Type::text; };
template <> struct TypeOf<QStringList> { static constexpr Type value = Type::textList; };
template <> struct TypeOf<QByteArray> { static constexpr Type value = Type::data; };

struct Setting;

// The name of a key of the table; it stands wherever a key name is asked for (writes, the raw reads).
class KeyName {
public:
    KeyName(const KeyName&) = delete;
    KeyName& operator=(const KeyName&) = delete;
    const QString& name() const { return text; }
    operator const QString&() const { return text; }

protected:
    explicit KeyName(QString name) : text(std::move(name)) {}
    ~KeyName() = default;

private:
    QString text;
};

namespace detail {
const Setting& rowOf(const QString& key, Type type); // a key missing from the table is fatal
} // namespace detail

// A key read as a T: bool, qint64, double, QString, QStringList or QByteArray.
template <typename T> class Key : public KeyName {
public:
    using Value = T;
    explicit Key(QString name) : KeyName(std::move(name)) {}

    const Setting& row() const {
        const Setting* found = cached.load(std::memory_order_acquire);
        if (!found) {
            found = &detail::rowOf(name(), TypeOf<T>::value);
            cached.store(found, std::memory_order_release);
        }
        return *found;
    }

private:
    mutable std::atomic<const Setting*> cached{nullptr};
};

// A key earlier versions wrote. Never a row: only the code that carries its value over or removes it names
// it, through the raw UserDefaults calls; the typed reads and observe() refuse it.
class RetiredKey {
public:
    explicit RetiredKey(QString name) : text(std::move(name)) {}
    RetiredKey(const RetiredKey&) = delete;
    RetiredKey& operator=(const RetiredKey&) = delete;
    const QString& name() const { return text; }
    operator const QString&() const { return text; }

private:
    QString text;
};

// What a number outside its range reads as: the nearest end, or the key's fallback.
enum class OutOfRange { clamp, fallback };

struct Range {
    double minimum = 0;
    double maximum = 0;
    OutOfRange below = OutOfRange::clamp;
    OutOfRange above = OutOfRange::clamp;
};

using AnyKey = std::variant<const Key<bool>*, const Key<qint64>*, const Key<double>*, const Key<QString>*,
                            const Key<QStringList>*, const Key<QByteArray>*>;

struct Setting {
    QString key;
    Type type = Type::boolean;
    QVariant fallback;                  // what a read gives for an absent key or one of another type
    std::optional<QVariant> registered; // registered at start-up; reads of the raw value see it
    std::optional<Range> range;         // integers and numbers only
    AnyKey handle;                      // the typed handle of this row
};

namespace Keys {
// Capture
inline const Key<bool> capturePaused{QStringLiteral("capturePaused")};
inline const Key<bool> hasCompletedOnboarding{QStringLiteral("hasCompletedOnboarding")};
inline const Key<bool> ignoreConcealed{QStringLiteral("ignoreConcealed")};
inline const Key<bool> ignoreTransient{QStringLiteral("ignoreTransient")};
inline const Key<QStringList> excludedApps{QStringLiteral("excludedApps")};
inline const Key<bool> ignoreSecrets{QStringLiteral("ignoreSecrets")};
inline const Key<QByteArray> captureRules{QStringLiteral("captureRules")};
inline const Key<bool> generateLinkPreviews{QStringLiteral("generateLinkPreviews")};
inline const Key<bool> recognizeImageText{QStringLiteral("recognizeImageText")};
// Pasting
inline const Key<bool> pasteToActiveApp{QStringLiteral("pasteToActiveApp")};
inline const Key<bool> alwaysPlainText{QStringLiteral("alwaysPlainText")};
inline const Key<bool> pasteStackPlainText{QStringLiteral("pasteStackPlainText")};
inline const Key<double> pasteStackDelay{QStringLiteral("pasteStackDelay")};
inline const Key<bool> suggestClips{QStringLiteral("suggestClips")};
inline const Key<QString> quickPasteModifier{QStringLiteral("quickPasteModifier")};
inline const Key<QString> plainTextModifier{QStringLiteral("plainTextModifier")};
// Look and place
inline const Key<QString> language{QStringLiteral("language")};
inline const Key<QString> panelPosition{QStringLiteral("panelPosition")};
inline const Key<QString> cardDensity{QStringLiteral("cardDensity")};
inline const Key<QString> cardHeaderStyle{QStringLiteral("cardHeaderStyle")};
inline const Key<bool> showWhileScreenSharing{QStringLiteral("showWhileScreenSharing")};
inline const Key<qint64> panelLastDisplayID{QStringLiteral("panel.lastDisplayID")};
inline const Key<double> panelWindowOriginX{QStringLiteral("panelWindowOriginX")};
inline const Key<double> panelWindowOriginY{QStringLiteral("panelWindowOriginY")};
inline const Key<double> pasteStackOriginX{QStringLiteral("pasteStackOriginX")};
inline const Key<double> pasteStackOriginY{QStringLiteral("pasteStackOriginY")};
// General
inline const Key<bool> soundEffects{QStringLiteral("soundEffects")};
inline const Key<bool> showInMenuBar{QStringLiteral("showInMenuBar")};
inline const Key<qint64> retentionDays{QStringLiteral("retentionDays")};
inline const Key<qint64> storageWarningGB{QStringLiteral("storageWarningGB")};
inline const Key<bool> checkForUpdates{QStringLiteral("checkForUpdates")};
inline const Key<bool> betaUpdates{QStringLiteral("betaUpdates")};
inline const Key<double> lastUpdateCheck{QStringLiteral("lastUpdateCheck")};
// Sync, its server, and the AI tool server
inline const Key<bool> cloudSync{QStringLiteral("iCloudSync")};
inline const Key<double> lastSync{QStringLiteral("lastSync")};
inline const Key<QString> syncServerHost{QStringLiteral("syncServerHost")};
inline const Key<qint64> syncServerPort{QStringLiteral("syncServerPort")};
inline const Key<QString> syncServerDatabase{QStringLiteral("syncServerDatabase")};
inline const Key<QString> syncServerUser{QStringLiteral("syncServerUser")};
inline const Key<QString> syncServerTLS{QStringLiteral("syncServerTLS")};
inline const Key<QString> syncServerRootCert{QStringLiteral("syncServerRootCert")};
inline const Key<QString> syncServerPeerUser{QStringLiteral("syncServerPeerUser")};
inline const Key<QString> syncServerClientCert{QStringLiteral("syncServerClientCert")};
inline const Key<QString> syncServerClientKey{QStringLiteral("syncServerClientKey")};
inline const Key<bool> mcpEnabled{QStringLiteral("mcpEnabled")};
inline const Key<qint64> mcpPort{QStringLiteral("mcpPort")};
inline const Key<bool> mcpAllowWrites{QStringLiteral("mcpAllowWrites")};
inline const Key<bool> mcpLimitPinboards{QStringLiteral("mcpLimitPinboards")};
inline const Key<QStringList> mcpPinboards{QStringLiteral("mcpPinboards")};
inline const Key<QByteArray> mcpClients{QStringLiteral("mcpClients")};
inline const Key<QByteArray> mcpAccessLog{QStringLiteral("mcpAccessLog")};
// Image hosting: the configuration itself is in the keychain; this says a saved one exists
inline const Key<bool> imageHostHasConfiguration{QStringLiteral("imageHost.hasConfigurationV2")};
// Global shortcuts, one JSON value each
inline const Key<QByteArray> activationHotKey{QStringLiteral("activationHotKey")};
inline const Key<QByteArray> previousPinboardHotKey{QStringLiteral("previousPinboardHotKey")};
inline const Key<QByteArray> nextPinboardHotKey{QStringLiteral("nextPinboardHotKey")};
inline const Key<QByteArray> pauseCaptureHotKey{QStringLiteral("pauseCaptureHotKey")};
inline const Key<QByteArray> pasteStackHotKey{QStringLiteral("pasteStackHotKey")};
inline const Key<QByteArray> clearHistoryHotKey{QStringLiteral("clearHistoryHotKey")};
} // namespace Keys

namespace Retired {
// The image host's fields before its configuration moved to one keychain item; read once to carry them
// over, removed when the configuration is cleared (imageHostAccessKeyID already on the first save).
inline const RetiredKey imageHostProvider{QStringLiteral("imageHostProvider")};
inline const RetiredKey imageHostEndpoint{QStringLiteral("imageHostEndpoint")};
inline const RetiredKey imageHostRegion{QStringLiteral("imageHostRegion")};
inline const RetiredKey imageHostBucket{QStringLiteral("imageHostBucket")};
inline const RetiredKey imageHostAccessKeyID{QStringLiteral("imageHostAccessKeyID")};
inline const RetiredKey imageHostPathPrefix{QStringLiteral("imageHostPathPrefix")};
inline const RetiredKey imageHostPublicBaseURL{QStringLiteral("imageHostPublicBaseURL")};
inline const RetiredKey imageHostLinkFormat{QStringLiteral("imageHostLinkFormat")};
// The change token an earlier sync kept: while it is there a run asks before it takes the history as its
// own; removed once that is settled.
inline const RetiredKey cloudChangeToken{QStringLiteral("SorvantaCloudChangeToken")};
} // namespace Retired

// The whole table, in the order above.
const QList<Setting>& table();
// The row of a key; null for a key that is not in the table (a retired one included).
const Setting* find(const QString& key);
// Every retired key, in the order above.
const QList<const RetiredKey*>& retired();

// What an absent or unreadable value of the key reads as.
template <typename T> T fallback(const Key<T>& key) {
    return qvariant_cast<T>(key.row().fallback);
}

// The stored (or registered) value when it has the key's type and, for numbers, lies in the key's range or
// is clamped into it; nothing otherwise.
std::optional<bool> stored(const UserDefaults& defaults, const Key<bool>& key);
std::optional<qint64> stored(const UserDefaults& defaults, const Key<qint64>& key);
std::optional<double> stored(const UserDefaults& defaults, const Key<double>& key);
std::optional<QString> stored(const UserDefaults& defaults, const Key<QString>& key);
std::optional<QStringList> stored(const UserDefaults& defaults, const Key<QStringList>& key);
std::optional<QByteArray> stored(const UserDefaults& defaults, const Key<QByteArray>& key);
// The stored value as above, else the key's fallback.
template <typename T> T value(const UserDefaults& defaults, const Key<T>& key) {
    return stored(defaults, key).value_or(fallback(key));
}
// The rule of the key's row applied to a value read elsewhere (nothing: absent).
double shapedNumber(const Key<double>& key, std::optional<double> candidate);

inline bool boolValue(const UserDefaults& defaults, const Key<bool>& key) {
    return value(defaults, key);
}
inline qint64 integerValue(const UserDefaults& defaults, const Key<qint64>& key) {
    return value(defaults, key);
}
inline double numberValue(const UserDefaults& defaults, const Key<double>& key) {
    return value(defaults, key);
}
inline QString textValue(const UserDefaults& defaults, const Key<QString>& key) {
    return value(defaults, key);
}
inline QStringList textListValue(const UserDefaults& defaults, const Key<QStringList>& key) {
    return value(defaults, key);
}
// Data keeps "absent" apart from "empty".
inline std::optional<QByteArray> dataValue(const UserDefaults& defaults, const Key<QByteArray>& key) {
    return stored(defaults, key);
}

// Calls `callback` on the context's thread after every change of the key's value: a write through these
// defaults, a registered value, or another program's edit of the file when the defaults watch it. Ends when
// `context` is destroyed; disconnect the returned connection to end it sooner.
QMetaObject::Connection observe(const UserDefaults& defaults, const KeyName& key, const QObject* context,
                                std::function<void()> callback);
// The same for several keys: one call per key that changed.
QMetaObject::Connection observe(const UserDefaults& defaults,
                                std::initializer_list<std::reference_wrapper<const KeyName>> keys,
                                const QObject* context, std::function<void()> callback);

} // namespace Settings

namespace SettingsDefaults {
// Registers the values of the rows that have one; called once at start-up before any service starts.
void registerDefaults(UserDefaults& defaults);
} // namespace SettingsDefaults
