/*
 * Converts capture rules to and from a JSON array. decode is all or nothing, while decodeEach
 * keeps the rules it can read and sets the JSON of the others aside; given back to encode, those
 * entries are written out again, so a save does not lose them. Both readers use decodeRule, whose
 * helpers throw DecodeError, and turn that into a message for the caller.
 */
#include "capture/CaptureRule.h"

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

namespace {

struct DecodeError {
    QString message;
};

// The reference points into the parsed document and is valid only as long as that is. A key
// holding null counts as present and fails later, at the type check.
const ordered_json& require(const ordered_json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw DecodeError{QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key))};
    }
    return *it;
}

QString requireString(const ordered_json& object, const char* key) {
    const ordered_json& v = require(object, key);
    if (!v.is_string()) {
        throw DecodeError{QStringLiteral("Expected to decode String for key \"%1\".").arg(QLatin1String(key))};
    }
    return QString::fromStdString(v.get<std::string>());
}

// Takes only a JSON true or false; 0, 1 and "true" are refused.
bool requireBool(const ordered_json& object, const char* key) {
    const ordered_json& v = require(object, key);
    if (!v.is_boolean()) {
        throw DecodeError{QStringLiteral("Expected to decode Bool for key \"%1\".").arg(QLatin1String(key))};
    }
    return v.get<bool>();
}

CaptureRule::Action decodeAction(const ordered_json& v) {
    if (!v.is_object()) {
        throw DecodeError{QStringLiteral("Expected to decode an object for key \"action\".")};
    }
    // The single key names the action and its value holds the arguments, as in
    // {"routeToPinboard":{"_0":"..."}} or {"ignore":{}}. With two keys nothing would say which
    // action applies.
    if (v.size() != 1) {
        throw DecodeError{QStringLiteral("Invalid number of keys found, expected one.")};
    }
    // Plain iterator: items() returns a proxy whose elements must not outlive it.
    const auto first = v.begin();
    const std::string& key = first.key();
    const ordered_json& value = first.value();
    if (!value.is_object()) {
        throw DecodeError{QStringLiteral("Expected to decode an object for the action's value.")};
    }
    if (key == "ignore") {
        return CaptureRule::Ignore{};
    }
    if (key == "routeToPinboard") {
        return CaptureRule::RouteToPinboard{requireString(value, "_0")};
    }
    throw DecodeError{QStringLiteral("Unknown action \"%1\".").arg(QString::fromStdString(key))};
}

CaptureRule decodeRule(const ordered_json& v) {
    if (!v.is_object()) {
        throw DecodeError{QStringLiteral("Expected to decode a rule object.")};
    }
    CaptureRule rule;
    QString idText = requireString(v, "id");
    rule.id = QUuid::fromString(idText);
    // QUuid gives a null id for text it cannot read, but it also reads the 38-character form in
    // braces. The length check leaves only the plain form that encode writes.
    if (rule.id.isNull() || idText.size() != 36) {
        throw DecodeError{QStringLiteral("Attempted to decode UUID from invalid UUID string.")};
    }
    rule.name = requireString(v, "name");
    rule.pattern = requireString(v, "pattern");
    rule.isRegex = requireBool(v, "isRegex");
    // The one optional key: missing and null both leave it unset, but a value of another type
    // fails the rule.
    if (auto it = v.find("appBundleID"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) {
            throw DecodeError{QStringLiteral("Expected to decode String for key \"appBundleID\".")};
        }
        rule.appBundleID = QString::fromStdString(it->get<std::string>());
    }
    rule.action = decodeAction(require(v, "action"));
    rule.isEnabled = requireBool(v, "isEnabled");
    return rule;
}

} // namespace

QByteArray CaptureRule::encode(const QList<CaptureRule>& rules) {
    return encode(rules, {});
}

QByteArray CaptureRule::encode(const QList<CaptureRule>& rules, const QList<QByteArray>& unreadable) {
    ordered_json array = ordered_json::array();
    for (const CaptureRule& r : rules) {
        ordered_json o;
        o["id"] = r.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        o["name"] = r.name.toStdString();
        o["pattern"] = r.pattern.toStdString();
        o["isRegex"] = r.isRegex;
        // Left out when unset, which decodeRule reads back as unset. An empty string that was set
        // is written and stays set.
        if (r.appBundleID) {
            o["appBundleID"] = r.appBundleID->toStdString();
        }
        if (const auto* route = std::get_if<RouteToPinboard>(&r.action)) {
            o["action"] = {{"routeToPinboard", {{"_0", route->pinboardUUID.toStdString()}}}};
        } else {
            // The empty object is spelled out because empty braces would become null here, which
            // decodeAction refuses.
            o["action"] = {{"ignore", ordered_json::object()}};
        }
        o["isEnabled"] = r.isEnabled;
        array.push_back(std::move(o));
    }
    // These go after the rules, so an entry that once stood between two rules moves to the end.
    for (const QByteArray& entry : unreadable) {
        // Each was cut from a parsed array, so it parses again.
        array.push_back(ordered_json::parse(entry.constBegin(), entry.constEnd(), nullptr, false));
    }
    // Lone surrogates in a QString would make dump() throw; replace them rather than lose the rules.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::optional<QList<CaptureRule>> CaptureRule::decode(const QByteArray& json, QString* error) {
    try {
        ordered_json doc = ordered_json::parse(json.constBegin(), json.constEnd());
        if (!doc.is_array()) {
            throw DecodeError{QStringLiteral("Expected to decode an array of rules.")};
        }
        QList<CaptureRule> rules;
        // The first bad rule throws out of the loop, and the rules read before it are dropped with
        // the list.
        for (const auto& item : doc) {
            rules.append(decodeRule(item));
        }
        return rules;
    } catch (const DecodeError& e) {
        if (error) {
            *error = e.message;
        }
    } catch (const nlohmann::json::exception& e) {
        if (error) {
            *error = QString::fromUtf8(e.what());
        }
    }
    return std::nullopt;
}

std::optional<CaptureRule::Entries> CaptureRule::decodeEach(const QByteArray& json, QString* error) {
    // Parsing with exceptions off yields a discarded value for broken JSON. Only that, or a
    // document that is no array, gives nullopt and sets `error`; bad single entries are told
    // through firstError.
    ordered_json doc = ordered_json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        if (error) {
            *error = doc.is_discarded() ? QStringLiteral("The data isn't valid JSON.")
                                        : QStringLiteral("Expected to decode an array of rules.");
        }
        return std::nullopt;
    }
    Entries entries;
    for (const auto& item : doc) {
        try {
            entries.rules.append(decodeRule(item));
        } catch (const DecodeError& e) {
            // Checked before this entry is added, so the first message is kept. One good entry
            // followed by two bad ones gives one rule, two unreadable entries and the message of
            // the second entry.
            if (entries.unreadable.isEmpty())
                entries.firstError = e.message;
            entries.unreadable.append(
                QByteArray::fromStdString(item.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
        } catch (const nlohmann::json::exception& e) {
            if (entries.unreadable.isEmpty())
                entries.firstError = QString::fromUtf8(e.what());
            entries.unreadable.append(
                QByteArray::fromStdString(item.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
        }
    }
    return entries;
}
