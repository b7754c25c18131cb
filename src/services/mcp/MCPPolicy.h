#pragma once

#include "capture/CaptureRule.h"
#include "core/ClipTypes.h"
#include "core/search/ClipAccessFilter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class UserDefaults;

// What one AI client may see and do. Built from the privacy settings that capture uses, so an application
// excluded from capture, credential-shaped text and the user's ignore rules hide stored items from AI tools too.
// Immutable once built; read from the server's thread.
struct MCPPolicy {
    struct CompiledIgnoreRule {
        std::optional<QString> appBundleID; // absent or empty: items of any application
        QString trimmedPattern;
        bool isRegex = false;
        // Present only for an expression rule whose trimmed pattern is not empty and compiles.
        std::shared_ptr<const icu::RegexPattern> regex;
        QString ruleName; // for the log line of an expression that runs out of time
    };

    bool canWrite = false;
    std::optional<QSet<QString>> pinboardScope; // pinboard uuids; absent: everything, empty: nothing
    QSet<QString> excludedApps;
    bool ignoreSecrets = true;
    QList<CaptureRule> captureRules;
    QString clientName;
    QList<CompiledIgnoreRule> compiledIgnoreRules;

    // The enabled ignore rules in their stored order; routing and disabled rules are left out.
    static QList<CompiledIgnoreRule> compileIgnoreRules(const QList<CaptureRule>& rules);
    // The policy every client starts from: the pinboard scope, excluded applications, the credential filter and
    // the ignore rules of the settings; no writes, no client name.
    static MCPPolicy fromSettings(UserDefaults& defaults);
    // The same without reading or compiling the rules, for a caller that keeps compiled rules until they change.
    static MCPPolicy fromSettingsWithoutRules(const UserDefaults& defaults);
    // The capture rules as stored; none when absent or unreadable.
    static QList<CaptureRule> loadCaptureRules(UserDefaults& defaults);

    // True when the clip must not be handed out: a credential-shaped text, recognised text or title while
    // `ignoreSecrets` holds, or a matching ignore rule.
    static bool containsBlockedContent(const ClipItem& clip, const std::optional<QString>& ocrText, bool ignoreSecrets,
                                       const QList<CompiledIgnoreRule>& compiledIgnoreRules);

    // Excluded application, pinboard scope, then content. Concealed items are the store's business.
    bool isVisible(const ClipItem& clip, const QHash<qint64, Pinboard>& boards,
                   const std::optional<QString>& ocrText) const;
    // What the store leaves out before the row limit: concealed items, excluded applications, other pinboards.
    ClipAccessFilter accessFilter(const QHash<qint64, Pinboard>& boards) const;
    bool mayReach(const Pinboard& pinboard) const { return !pinboardScope || pinboardScope->contains(pinboard.uuid); }
};
