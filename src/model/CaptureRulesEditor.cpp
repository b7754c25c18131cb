/*
 * Keeps an in-memory list of rules in step with the stored one: load() fills it, and each change
 * edits the list first and then writes the whole list through save(). fromStored() and toStored()
 * translate between the stored action variant and the optional pinboard id used here. The
 * pinboards are a snapshot taken by load() or reloadPinboards(), so the names in
 * actionDescription() are as old as the last reload.
 */
#include "model/CaptureRulesEditor.h"

#include "capture/CaptureRulesStore.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "core/UserDefaults.h"

namespace {

CaptureRulesEditor::Rule fromStored(const CaptureRule& stored) {
    CaptureRulesEditor::Rule rule{stored.id, stored.name, stored.pattern, stored.isRegex, stored.appBundleID,
                                  std::nullopt, stored.isEnabled};
    // Any other action leaves pinboardUUID empty, which actionDescription() words as "Ignore
    // Copy".
    if (const auto* route = std::get_if<CaptureRule::RouteToPinboard>(&stored.action))
        rule.pinboardUUID = route->pinboardUUID;
    return rule;
}

CaptureRule toStored(const CaptureRulesEditor::Rule& rule) {
    CaptureRule stored;
    stored.id = rule.id;
    stored.name = rule.name;
    stored.pattern = rule.pattern;
    stored.isRegex = rule.isRegex;
    stored.appBundleID = rule.appID;
    // Without a pinboard the action keeps the value a new CaptureRule starts with, so that default
    // has to mean ignoring the copy.
    if (rule.pinboardUUID)
        stored.action = CaptureRule::RouteToPinboard{*rule.pinboardUUID};
    stored.isEnabled = rule.isEnabled;
    return stored;
}

} // namespace

CaptureRulesEditor::CaptureRulesEditor(Services s) : services(std::move(s)) {}

void CaptureRulesEditor::load() {
    const CaptureRulesStore::Stored stored = CaptureRulesStore::read(*services.defaults);
    list.clear();
    for (const CaptureRule& rule : stored.rules)
        list.append(fromStored(rule));
    unreadable = stored.unreadable;
    locked = stored.notAList;
    reloadPinboards();
}

void CaptureRulesEditor::reloadPinboards() {
    // Calling an unset std::function would throw, so a missing service gives an empty list.
    boards = services.pinboards ? services.pinboards() : QList<Pinboard>();
}

std::optional<QString> CaptureRulesEditor::add(const Draft& draft) {
    const QString pattern = UnicodeText::trimmed(draft.pattern);
    const QString app = UnicodeText::trimmed(draft.appID);
    // One of the two is enough. Both are trimmed first, so a draft holding only spaces is refused.
    if (pattern.isEmpty() && app.isEmpty())
        return L10n::t(QStringLiteral("Enter a pattern to match."));
    // An application-only rule has nothing to compile, whatever the switch says.
    if (!pattern.isEmpty() && draft.isRegex && !CaptureRulesStore::compiles(pattern))
        return L10n::t(QStringLiteral("Invalid regular expression."));
    QString name = UnicodeText::trimmed(draft.name);
    if (name.isEmpty())
        name = pattern.isEmpty() ? appName(app) : pattern;
    Rule rule{QUuid::createUuid(), name, pattern, draft.isRegex,
              app.isEmpty() ? std::nullopt : std::optional(app), draft.pinboardUUID, true};
    list.append(rule);
    // The rule was appended last, so removeLast() takes back exactly this one and the list shows
    // no rule that failed to be stored.
    if (!save()) {
        list.removeLast();
        return L10n::t(QStringLiteral("Some changes could not be saved. Please try again."));
    }
    return std::nullopt;
}

void CaptureRulesEditor::setEnabled(const QUuid& id, bool enabled) {
    for (Rule& rule : list) {
        if (rule.id == id)
            rule.isEnabled = enabled;
    }
    save();
}

void CaptureRulesEditor::remove(const QUuid& id) {
    list.removeIf([&](const Rule& rule) { return rule.id == id; });
    save();
}

QString CaptureRulesEditor::appName(const QString& appID) const {
    if (services.appName) {
        const QString name = services.appName(appID);
        if (!name.isEmpty())
            return name;
    }
    return appID;
}

QString CaptureRulesEditor::actionDescription(const Rule& rule) const {
    if (!rule.pinboardUUID)
        return L10n::t(QStringLiteral("Ignore Copy"));
    // A pinboard created since the last reload is not found here either and gets the general
    // wording below.
    for (const Pinboard& board : boards) {
        if (board.uuid == *rule.pinboardUUID)
            return QStringLiteral("→ ") + board.name;
    }
    return L10n::t(QStringLiteral("Move to Pinboard"));
}

bool CaptureRulesEditor::save() {
    QList<CaptureRule> stored;
    stored.reserve(list.size());
    for (const Rule& rule : list)
        stored.append(toStored(rule));
    return CaptureRulesStore::save(stored, *services.defaults);
}
