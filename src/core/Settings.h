#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

class UserDefaults;

// Every key of the user defaults, in one table: its type, what a reader takes when the key is absent or
// holds another type, the value registered at start-up (for the few that have one) and, for integers, the
// range a stored value is clamped into. Readers go through the functions below, so a key's default lives
// in one place.
namespace Settings {

enum class Type { boolean, integer, number, text, textList, data };

struct Setting {
    QString key;
    Type type = Type::boolean;
    QVariant fallback;                // what a read gives for an absent key or one of another type
    std::optional<QVariant> registered; // registered at start-up; reads of the raw value see it
    std::optional<qint64> minimum;    // integers only
    std::optional<qint64> maximum;
};

namespace Keys {
// Capture
inline const QString capturePaused = QStringLiteral("capturePaused");
inline const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
inline const QString ignoreConcealed = QStringLiteral("ignoreConcealed");
inline const QString ignoreTransient = QStringLiteral("ignoreTransient");
inline const QString excludedApps = QStringLiteral("excludedApps");
inline const QString ignoreSecrets = QStringLiteral("ignoreSecrets");
inline const QString captureRules = QStringLiteral("captureRules");
inline const QString generateLinkPreviews = QStringLiteral("generateLinkPreviews");
inline const QString recognizeImageText = QStringLiteral("recognizeImageText");
// Pasting
inline const QString pasteToActiveApp = QStringLiteral("pasteToActiveApp");
inline const QString alwaysPlainText = QStringLiteral("alwaysPlainText");
inline const QString pasteStackPlainText = QStringLiteral("pasteStackPlainText");
inline const QString suggestClips = QStringLiteral("suggestClips");
inline const QString quickPasteModifier = QStringLiteral("quickPasteModifier");
inline const QString plainTextModifier = QStringLiteral("plainTextModifier");
// Look and place
inline const QString language = QStringLiteral("language");
inline const QString panelPosition = QStringLiteral("panelPosition");
inline const QString cardDensity = QStringLiteral("cardDensity");
inline const QString cardHeaderStyle = QStringLiteral("cardHeaderStyle");
inline const QString showWhileScreenSharing = QStringLiteral("showWhileScreenSharing");
inline const QString panelLastDisplayID = QStringLiteral("panel.lastDisplayID");
inline const QString panelWindowOriginX = QStringLiteral("panelWindowOriginX");
inline const QString panelWindowOriginY = QStringLiteral("panelWindowOriginY");
// General
inline const QString soundEffects = QStringLiteral("soundEffects");
inline const QString showInMenuBar = QStringLiteral("showInMenuBar");
inline const QString retentionDays = QStringLiteral("retentionDays");
inline const QString storageWarningGB = QStringLiteral("storageWarningGB");
inline const QString checkForUpdates = QStringLiteral("checkForUpdates");
inline const QString betaUpdates = QStringLiteral("betaUpdates");
inline const QString lastUpdateCheck = QStringLiteral("lastUpdateCheck");
// Sync and the AI tool server
inline const QString cloudSync = QStringLiteral("iCloudSync");
inline const QString lastSync = QStringLiteral("lastSync");
inline const QString mcpEnabled = QStringLiteral("mcpEnabled");
inline const QString mcpAllowWrites = QStringLiteral("mcpAllowWrites");
inline const QString mcpLimitPinboards = QStringLiteral("mcpLimitPinboards");
inline const QString mcpPinboards = QStringLiteral("mcpPinboards");
inline const QString mcpClients = QStringLiteral("mcpClients");
inline const QString mcpAccessLog = QStringLiteral("mcpAccessLog");
// Global shortcuts, one JSON value each
inline const QString activationHotKey = QStringLiteral("activationHotKey");
inline const QString previousPinboardHotKey = QStringLiteral("previousPinboardHotKey");
inline const QString nextPinboardHotKey = QStringLiteral("nextPinboardHotKey");
inline const QString pauseCaptureHotKey = QStringLiteral("pauseCaptureHotKey");
inline const QString pasteStackHotKey = QStringLiteral("pasteStackHotKey");
inline const QString clearHistoryHotKey = QStringLiteral("clearHistoryHotKey");
} // namespace Keys

// The whole table, in the order above.
const QList<Setting>& table();
// The row of a key; null for a key that is not in the table.
const Setting* find(const QString& key);

// The stored value when it has the key's type (an integer clamped into its range), else the key's fallback.
// Asking for a key that is not in the table, or with the wrong type, is a programming error.
bool boolValue(const UserDefaults& defaults, const QString& key);
qint64 integerValue(const UserDefaults& defaults, const QString& key);
double numberValue(const UserDefaults& defaults, const QString& key);
QString textValue(const UserDefaults& defaults, const QString& key);
QStringList textListValue(const UserDefaults& defaults, const QString& key);
std::optional<QByteArray> dataValue(const UserDefaults& defaults, const QString& key);

} // namespace Settings

namespace SettingsDefaults {
// Registers the values of the rows that have one; called once at start-up before any service starts.
void registerDefaults(UserDefaults& defaults);
} // namespace SettingsDefaults
