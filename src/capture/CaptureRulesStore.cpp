/*
 * Turns the stored rule list into compiled rules and judges a copy against them. Evaluation
 * fetches the setting's bytes, compares them with those its cache entry was built from, and
 * decodes and compiles again only when they differ; saving fills the cache itself with the list it
 * just wrote. One mutex guards the cache, and it is released before decoding, compiling or
 * matching, so a slow expression never blocks another thread's lookup.
 */
#include "capture/CaptureRulesStore.h"

#include "capture/SecretDetector.h"
#include "capture/TextBoundaries.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"

#include <QHash>
#include <QJsonDocument>
#include <memory>
#include <mutex>
#include <unicode/regex.h>

namespace CaptureRulesStore {
namespace {

// An isRegex rule whose regex is null is disabled, has a blank pattern or did not compile; it
// stays in the list and matches nothing by expression.
struct CompiledRule {
    CaptureRule rule;
    QString trimmedPattern;
    std::shared_ptr<icu::RegexPattern> regex; // shared: RegexPattern is immutable and thread-safe to match with
};

struct CacheEntry {
    QByteArray rawData;
    QList<CompiledRule> compiled;
};

std::mutex cacheLock;
// Call this with cacheLock held and keep the reference no longer than the lock. The key is
// compared as an address and never dereferenced.
QHash<const UserDefaults*, CacheEntry>& compiledCache() {
    static QHash<const UserDefaults*, CacheEntry> cache;
    return cache;
}

std::unique_ptr<icu::RegexPattern> compilePattern(const QString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // The explicit length: a pattern holding U+0000 is compiled whole, not cut at it.
    icu::UnicodeString source(reinterpret_cast<const char16_t*>(pattern.utf16()), static_cast<int32_t>(pattern.size()));
    // Flags of 0 leave an expression case-sensitive unless it says otherwise itself, while plain
    // patterns are matched without regard to case.
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return p;
}

CompiledRule compile(const CaptureRule& rule) {
    CompiledRule c{rule, UnicodeText::trimmed(rule.pattern), nullptr};
    if (rule.isEnabled && rule.isRegex && !c.trimmedPattern.isEmpty()) {
        c.regex = compilePattern(c.trimmedPattern);
    }
    return c;
}

QList<CompiledRule> compileAll(const QList<CaptureRule>& rules) {
    QList<CompiledRule> out;
    out.reserve(rules.size());
    for (const CaptureRule& r : rules) {
        out.append(compile(r));
    }
    return out;
}

void storeEntry(const UserDefaults* defaults, CacheEntry entry) {
    std::lock_guard lock(cacheLock);
    auto& cache = compiledCache();
    // With 16 instances cached, a seventeenth empties the whole table first and the others
    // recompile at their next copy; refreshing a known instance evicts nothing.
    if (cache.size() >= maxCachedInstances && !cache.contains(defaults)) {
        cache.clear();
    }
    cache.insert(defaults, std::move(entry));
}

// One line per distinct unusable value, not one per copy.
void logOnce(const QByteArray& what, const QString& message) {
    static std::mutex lock;
    static QByteArray lastLogged;
    {
        std::lock_guard guard(lock);
        if (lastLogged == what)
            return;
        lastLogged = what;
    }
    Diagnostics::log(message);
}

// The rules' JSON bytes: the data form the application writes, or a plain JSON array as a person writes it
// into settings.json. Any other type reads as no rules, with a line in the log.
std::optional<QByteArray> storedBytes(const UserDefaults& defaults) {
    const QVariant value = defaults.object(Settings::Keys::captureRules);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    // A hand-written list is serialised to the same form as the application's own bytes, so
    // decoding and the cache comparison need only one path.
    if (value.typeId() == QMetaType::QVariantList)
        return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    logOnce(QByteArray("type:") + value.typeName(),
            QStringLiteral("Setting \"%1\" is not an array of rules (it holds %2); no capture rules apply")
                .arg(Settings::Keys::captureRules.name(), QString::fromLatin1(value.typeName())));
    return std::nullopt;
}

std::optional<CaptureRule::Entries> decodeLogged(const QByteArray& bytes) {
    QString error;
    auto entries = CaptureRule::decodeEach(bytes, &error);
    if (!entries)
        logOnce(bytes, QStringLiteral("Setting \"%1\" cannot be read (%2); no capture rules apply")
                           .arg(Settings::Keys::captureRules.name(), error));
    else if (!entries->unreadable.isEmpty())
        logOnce(bytes, QStringLiteral("Setting \"%1\": %2 of its entries cannot be read (%3); the others apply")
                           .arg(Settings::Keys::captureRules.name())
                           .arg(entries->unreadable.size())
                           .arg(entries->firstError));
    return entries;
}

QList<CompiledRule> compiledRules(UserDefaults& defaults) {
    std::optional<QByteArray> bytes = storedBytes(defaults);
    if (!bytes) {
        std::lock_guard lock(cacheLock);
        compiledCache().remove(&defaults);
        return {};
    }
    {
        // The lock is dropped between this lookup and storeEntry. Two threads may then compile the
        // same bytes twice, which costs time but leaves an equal entry.
        std::lock_guard lock(cacheLock);
        auto it = compiledCache().constFind(&defaults);
        if (it != compiledCache().constEnd() && it->rawData == *bytes) {
            return it->compiled;
        }
    }
    auto entries = decodeLogged(*bytes);
    // Unreadable bytes get no cache entry, so they are decoded again at the next copy; logOnce
    // keeps that from repeating the log line.
    if (!entries) {
        return {};
    }
    QList<CompiledRule> compiled = compileAll(entries->rules);
    storeEntry(&defaults, {*bytes, compiled});
    return compiled;
}

bool regexMatches(const CompiledRule& rule, const QString& text) {
    return rule.regex && regexFinds(*rule.regex, text, rule.rule.name);
}

bool matches(const CompiledRule& c, const std::optional<QString>& text) {
    const bool hasApp = c.rule.appBundleID && !c.rule.appBundleID->isEmpty();
    // A rule with neither application nor pattern matches nothing, so a blank rule cannot drop or
    // file every copy.
    if (c.trimmedPattern.isEmpty()) {
        return hasApp; // an application rule without a pattern takes every copy of that application
    }
    if (!text || text->isEmpty()) {
        return false;
    }
    if (c.rule.isRegex) {
        return regexMatches(c, *text);
    }
    return text->contains(c.trimmedPattern, Qt::CaseInsensitive);
}

} // namespace

Stored read(UserDefaults& defaults) {
    Stored stored;
    // An absent setting is an empty list; notAList is kept for a value that is present but
    // unusable.
    if (!defaults.contains(Settings::Keys::captureRules))
        return stored;
    const std::optional<QByteArray> bytes = storedBytes(defaults);
    std::optional<CaptureRule::Entries> entries;
    if (bytes)
        entries = decodeLogged(*bytes);
    if (!entries) {
        stored.notAList = true;
        return stored;
    }
    stored.rules = std::move(entries->rules);
    stored.unreadable = static_cast<int>(entries->unreadable.size());
    return stored;
}

QList<CaptureRule> load(UserDefaults& defaults) {
    return read(defaults).rules;
}

bool save(const QList<CaptureRule>& rules, UserDefaults& defaults) {
    QList<QByteArray> unreadable;
    // The stored value is read again at each save because the caller's list holds only readable
    // rules; encoding that alone would erase the entries that could not be read.
    if (defaults.contains(Settings::Keys::captureRules)) {
        const std::optional<QByteArray> stored = storedBytes(defaults);
        std::optional<CaptureRule::Entries> entries;
        if (stored)
            entries = CaptureRule::decodeEach(*stored);
        if (!entries)
            return false;
        unreadable = std::move(entries->unreadable);
    }
    QByteArray bytes = CaptureRule::encode(rules, unreadable);
    defaults.set(Settings::Keys::captureRules, bytes);
    // The entry carries the bytes just set, so the next evaluation finds it by comparison and
    // needs no decoding.
    storeEntry(&defaults, {bytes, compileAll(rules)});
    return true;
}

bool compiles(const QString& pattern) {
    return compilePattern(pattern) != nullptr;
}

RuleDecision evaluate(const std::optional<QString>& text, const std::optional<QString>& bundleID,
                      UserDefaults& defaults, bool checkSecrets, QString* why) {
    if (checkSecrets && Settings::boolValue(defaults, Settings::Keys::ignoreSecrets) && text &&
        SecretDetector::containsSecret(*text)) {
        if (why)
            *why = QStringLiteral("it holds a credential");
        return RuleDecision::ignore();
    }
    const QList<CompiledRule> rules = compiledRules(defaults);
    std::optional<RuleDecision> route;
    for (const CompiledRule& c : rules) {
        if (!c.rule.isEnabled) {
            continue;
        }
        // A copy from an unknown application has no bundleID, which differs from any named one, so
        // application rules skip it.
        if (c.rule.appBundleID && !c.rule.appBundleID->isEmpty() && c.rule.appBundleID != bundleID) {
            continue;
        }
        if (!matches(c, text)) {
            continue;
        }
        if (std::holds_alternative<CaptureRule::Ignore>(c.rule.action)) {
            if (why)
                *why = QStringLiteral("capture rule \"%1\" ignores it").arg(c.rule.name);
            return RuleDecision::ignore();
        }
        // The loop goes on after a route because a later ignore rule still wins: with matches
        // route A, route B, ignore, A is remembered, B is passed over and the result is ignore.
        if (!route) {
            route = RuleDecision::route(std::get<CaptureRule::RouteToPinboard>(c.rule.action).pinboardUUID);
        }
    }
    return route.value_or(RuleDecision::allow());
}

bool regexFinds(const icu::RegexPattern& pattern, const QString& text, const QString& ruleName) {
    // This constructor borrows the text's buffer without copying it, so text must outlive both u
    // and the matcher made from it.
    const icu::UnicodeString u(false, reinterpret_cast<const char16_t*>(text.utf16()),
                               static_cast<int32_t>(text.size()));
    qsizetype end = text.size();
    // A text of 70,000 units is searched up to 65,536, or slightly less when a character straddles
    // that point.
    if (end > regexTextLimit) {
        end = TextBoundaries(u).clusterStartIfCrossed(regexTextLimit);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
    if (U_FAILURE(status)) {
        return false;
    }
    m->setTimeLimit(regexTimeLimitSteps, status);
    // ICU anchors ^ and $ to the region's ends by default, so $ can match where a long text is
    // cut.
    m->region(0, static_cast<int64_t>(end), status);
    if (U_FAILURE(status)) {
        return false;
    }
    bool found = m->find(status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_STOPPED_BY_CALLER) {
        // The rule's name only: the copied text never reaches the log.
        Diagnostics::log(QStringLiteral("Capture rule \"%1\" took too long to match; treated as no match")
                             .arg(ruleName));
        return false;
    }
    return U_SUCCESS(status) && found;
}

void clearCache() {
    std::lock_guard lock(cacheLock);
    compiledCache().clear();
}

} // namespace CaptureRulesStore
