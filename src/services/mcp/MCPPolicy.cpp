/*
 * Turns the stored privacy settings into a policy and applies it to clips. Expressions are
 * compiled while the policy is built, so checking a clip only has to run them. A clip can be held
 * back at two stages: accessFilter() gives the store conditions on application and pinboard, and
 * isVisible() repeats those on a loaded clip and adds the content checks. The second stage reads
 * compiledIgnoreRules and not captureRules, so rules that were loaded but not compiled hide
 * nothing.
 */
#include "services/mcp/MCPPolicy.h"

#include "capture/CaptureRulesStore.h"
#include "capture/ExcludedApps.h"
#include "capture/SecretDetector.h"
#include "core/Settings.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"

#include <unicode/regex.h>

namespace {

// The fields a rule or the credential filter looks at, in their order: text, recognised text, title.
QList<QString> contentFields(const ClipItem& clip, const std::optional<QString>& ocrText) {
    QList<QString> fields;
    if (!clip.text.isEmpty())
        fields.append(clip.text);
    if (ocrText && !ocrText->isEmpty())
        fields.append(*ocrText);
    if (clip.title && !clip.title->isEmpty())
        fields.append(*clip.title);
    return fields;
}

bool ruleMatches(const MCPPolicy::CompiledIgnoreRule& rule, const QString& field) {
    if (rule.isRegex)
        return rule.regex && CaptureRulesStore::regexFinds(*rule.regex, field, rule.ruleName);
    return field.contains(rule.trimmedPattern, Qt::CaseInsensitive);
}

} // namespace

QList<MCPPolicy::CompiledIgnoreRule> MCPPolicy::compileIgnoreRules(const QList<CaptureRule>& rules) {
    QList<CompiledIgnoreRule> compiled;
    for (const CaptureRule& rule : rules) {
        if (!rule.isEnabled || !std::holds_alternative<CaptureRule::Ignore>(rule.action))
            continue;
        CompiledIgnoreRule c{rule.appBundleID, UnicodeText::trimmed(rule.pattern), rule.isRegex, nullptr, rule.name};
        // An empty pattern stays uncompiled: together with an application it stands for every item
        // of it, which containsBlockedContent() decides without a match.
        if (c.isRegex && !c.trimmedPattern.isEmpty()) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            const icu::UnicodeString source(reinterpret_cast<const char16_t*>(c.trimmedPattern.utf16()),
                                            static_cast<int32_t>(c.trimmedPattern.size()));
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(source, 0, parseError, status));
            if (U_SUCCESS(status) && pattern)
                c.regex = std::move(pattern);
        }
        // Kept even when compiling failed. Its pattern is still non-empty, so it is not mistaken
        // for a rule that blocks a whole application.
        compiled.append(std::move(c));
    }
    return compiled;
}

MCPPolicy MCPPolicy::fromSettingsWithoutRules(const UserDefaults& defaults) {
    MCPPolicy policy;
    // Off leaves the scope absent, which lets every pinboard through; on with no boards chosen
    // gives an empty set, which lets none through.
    if (Settings::boolValue(defaults, Settings::Keys::mcpLimitPinboards)) {
        const QStringList uuids = Settings::textListValue(defaults, Settings::Keys::mcpPinboards);
        policy.pinboardScope = QSet<QString>(uuids.begin(), uuids.end());
    }
    policy.excludedApps = ExcludedApps::load(defaults);
    policy.ignoreSecrets = Settings::boolValue(defaults, Settings::Keys::ignoreSecrets);
    return policy;
}

QList<CaptureRule> MCPPolicy::loadCaptureRules(UserDefaults& defaults) {
    return CaptureRulesStore::load(defaults);
}

MCPPolicy MCPPolicy::fromSettings(UserDefaults& defaults) {
    MCPPolicy policy = fromSettingsWithoutRules(defaults);
    policy.captureRules = loadCaptureRules(defaults);
    policy.compiledIgnoreRules = compileIgnoreRules(policy.captureRules);
    return policy;
}

bool MCPPolicy::containsBlockedContent(const ClipItem& clip, const std::optional<QString>& ocrText, bool ignoreSecrets,
                                       const QList<CompiledIgnoreRule>& compiledIgnoreRules) {
    const QList<QString> fields = contentFields(clip, ocrText);
    if (ignoreSecrets) {
        for (const QString& field : fields) {
            if (SecretDetector::containsSecret(field))
                return true;
        }
    }
    for (const CompiledIgnoreRule& rule : compiledIgnoreRules) {
        const bool hasApp = rule.appBundleID && !rule.appBundleID->isEmpty();
        // Both sides are optional, so a clip of unknown source differs from any named application
        // and the rule is passed over.
        if (hasApp && clip.sourceBundleID != rule.appBundleID)
            continue;
        // Without this branch an empty pattern would be found in every field, and a rule with
        // neither application nor pattern would hide every clip that has text.
        if (rule.trimmedPattern.isEmpty()) {
            if (hasApp)
                return true; // every item of that application
            continue;
        }
        for (const QString& field : fields) {
            if (ruleMatches(rule, field))
                return true;
        }
    }
    return false;
}

bool MCPPolicy::isVisible(const ClipItem& clip, const QHash<qint64, Pinboard>& boards,
                          const std::optional<QString>& ocrText) const {
    if (clip.sourceBundleID && excludedApps.contains(*clip.sourceBundleID))
        return false;
    if (pinboardScope) {
        if (!clip.pinboardID || pinboardScope->isEmpty())
            return false;
        const auto board = boards.constFind(*clip.pinboardID);
        // The scope holds uuids while a clip holds a row id, so the map joins the two; a clip
        // whose board is not in the map stays hidden.
        if (board == boards.constEnd() || !pinboardScope->contains(board->uuid))
            return false;
    }
    return !containsBlockedContent(clip, ocrText, ignoreSecrets, compiledIgnoreRules);
}

ClipAccessFilter MCPPolicy::accessFilter(const QHash<qint64, Pinboard>& boards) const {
    ClipAccessFilter filter;
    filter.excludesConcealed = true;
    filter.excludedBundleIDs = excludedApps;
    if (pinboardScope) {
        QSet<qint64> ids;
        for (const Pinboard& board : boards) {
            if (pinboardScope->contains(board.uuid))
                ids.insert(board.id);
        }
        // Assigned even when empty, so a scope that matches no board stays distinct from no scope
        // at all. With boards 3 ("a") and 7 ("b") and the scope {"b"}, the ids are {7}.
        filter.allowedPinboardIDs = ids;
    }
    return filter;
}
