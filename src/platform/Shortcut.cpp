/*
 * Carries a shortcut from a key press to its stored bytes and back. KeyPress::fromQt translates a
 * Qt event through KeyTable and ModifierMask, shortcutFromKeyPress accepts or refuses the result,
 * and ShortcutCoding moves a spec to and from JSON. Both directions demand a known key that is no
 * modifier, plus at least one modifier; a press has its unknown modifier bits dropped, while
 * decode refuses a value that has them. ShortcutIDs ties each shortcut to its number, log name and
 * settings key.
 */
#include "platform/Shortcut.h"

#include "core/Settings.h"
#include "platform/KeyTable.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

namespace ShortcutIDs {

// fromRaw finds only what is listed here, so a new ShortcutID needs an entry and a larger array
// size.
const std::array<ShortcutID, 6>& all() {
    static const std::array<ShortcutID, 6> ids = {ShortcutID::activation,   ShortcutID::previousPinboard,
                                                  ShortcutID::nextPinboard, ShortcutID::pauseCapture,
                                                  ShortcutID::pasteStack,   ShortcutID::clearHistory};
    return ids;
}

// Searches the list instead of casting, so 0 or 7 gives none rather than an enum value without a
// case.
std::optional<ShortcutID> fromRaw(quint32 raw) {
    for (ShortcutID id : all()) {
        if (static_cast<quint32>(id) == raw) {
            return id;
        }
    }
    return std::nullopt;
}

QString caseName(ShortcutID id) {
    switch (id) {
    case ShortcutID::activation:
        return QStringLiteral("activation");
    case ShortcutID::previousPinboard:
        return QStringLiteral("previousPinboard");
    case ShortcutID::nextPinboard:
        return QStringLiteral("nextPinboard");
    case ShortcutID::pauseCapture:
        return QStringLiteral("pauseCapture");
    case ShortcutID::pasteStack:
        return QStringLiteral("pasteStack");
    case ShortcutID::clearHistory:
        return QStringLiteral("clearHistory");
    }
    return QString();
}

const Settings::Key<QByteArray>& defaultsKey(ShortcutID id) {
    namespace K = Settings::Keys;
    switch (id) {
    case ShortcutID::activation:
        return K::activationHotKey;
    case ShortcutID::previousPinboard:
        return K::previousPinboardHotKey;
    case ShortcutID::nextPinboard:
        return K::nextPinboardHotKey;
    case ShortcutID::pauseCapture:
        return K::pauseCaptureHotKey;
    case ShortcutID::pasteStack:
        return K::pasteStackHotKey;
    case ShortcutID::clearHistory:
        return K::clearHistoryHotKey;
    }
    // Reaching this is undefined behaviour, so a raw number must go through fromRaw before it is
    // used as an id here.
    Q_UNREACHABLE();
    return K::activationHotKey;
}

} // namespace ShortcutIDs

KeyPress KeyPress::fromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeKeysym, const QString& text) {
    KeyPress press;
    press.keyCode = KeyTable::fromKeyEvent(qtKey, modifiers, nativeKeysym);
    // In the hot-key context Super counts as Command, so a press of Super+V carries the mask 256.
    press.modifiers = ModifierMask::fromQt(modifiers, ModifierMask::Context::hotKey);
    // With Ctrl held the text is a control character; only a printable text names a key.
    if (!text.isEmpty() && text.at(0).isPrint()) {
        press.text = text;
    }
    return press;
}

namespace ShortcutText {

QString display(const KeyPress& press) {
    QString text = ModifierMask::prefix(press.modifiers, ModifierMask::Context::hotKey);
    QString key = press.keyCode ? KeyTable::name(*press.keyCode) : QString();
    return text + (key.isEmpty() ? press.text.toUpper() : key);
}

QString display(quint32 keyCode, quint32 modifiers) {
    // With an empty text there is nothing to fall back on: a code without a name and the mask 256
    // show as "Super+".
    return display(KeyPress{keyCode, modifiers, QString()});
}

} // namespace ShortcutText

std::optional<ShortcutSpec> shortcutFromKeyPress(const KeyPress& press) {
    // A KeyPress can be filled in without fromQt, so its code is checked against the table here
    // too.
    if (!press.keyCode || KeyTable::isModifierKey(*press.keyCode) || !KeyTable::byCode(*press.keyCode)) {
        return std::nullopt;
    }
    // Stray bits are dropped before the test, so they can neither pass for a modifier nor reach
    // the spec, which decode would then refuse.
    const quint32 mask = press.modifiers & ModifierMask::all;
    if (mask == 0) {
        return std::nullopt;
    }
    return ShortcutSpec{*press.keyCode, mask, ShortcutText::display(KeyPress{press.keyCode, mask, press.text})};
}

namespace ShortcutCoding {
namespace {

// Accepts a JSON number only when it fits 32 bits without loss: 4294967295 passes, 4294967296
// gives none.
std::optional<quint32> unsigned32(const ordered_json& v) {
    // Must come before the integer test, because is_number_integer is true for unsigned numbers as
    // well.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n <= std::numeric_limits<quint32>::max() ? std::optional<quint32>(static_cast<quint32>(n))
                                                        : std::nullopt;
    }
    if (v.is_number_integer()) {
        return std::nullopt; // negative
    }
    if (v.is_number_float()) {
        // 9.0 is the number 9; 9.5 is no key code.
        double d = v.get<double>();
        // The range is checked before the cast, since converting an out-of-range double to quint32
        // is undefined behaviour.
        if (std::isfinite(d) && d >= 0 && d <= std::numeric_limits<quint32>::max() && std::floor(d) == d) {
            return static_cast<quint32>(d);
        }
    }
    return std::nullopt;
}

// A bare spec object; an error text when it is not one.
std::optional<ShortcutSpec> specFrom(const ordered_json& v, QString& error) {
    // Reading a missing member of a const JSON object with operator[] is undefined behaviour, so
    // all three are confirmed before the reads below.
    if (!v.is_object() || !v.contains("keyCode") || !v.contains("modifiers") || !v.contains("display")) {
        error = QStringLiteral("not a shortcut");
        return std::nullopt;
    }
    auto keyCode = unsigned32(v["keyCode"]);
    auto modifiers = unsigned32(v["modifiers"]);
    if (!keyCode || !modifiers || !v["display"].is_string()) {
        error = QStringLiteral("not a shortcut");
        return std::nullopt;
    }
    if (!KeyTable::byCode(*keyCode) || KeyTable::isModifierKey(*keyCode)) {
        error = QStringLiteral("unknown key code %1").arg(*keyCode);
        return std::nullopt;
    }
    // 768 (256 + 512) passes, 0 has no modifier, and 257 is refused for its stray bit 1.
    if ((*modifiers & ModifierMask::all) == 0 || (*modifiers & ~ModifierMask::all) != 0) {
        error = QStringLiteral("modifiers %1 are not a modifier combination").arg(*modifiers);
        return std::nullopt;
    }
    return ShortcutSpec{*keyCode, *modifiers, QString::fromStdString(v["display"].get<std::string>())};
}

} // namespace

QByteArray encode(const std::optional<ShortcutSpec>& spec) {
    ordered_json root = ordered_json::object();
    if (spec) {
        ordered_json s = ordered_json::object();
        // ordered_json keeps insertion order, so the members are written in the order they are set
        // here.
        s["keyCode"] = spec->keyCode;
        s["modifiers"] = spec->modifiers;
        s["display"] = spec->display.toStdString();
        root["spec"] = std::move(s);
    }
    return QByteArray::fromStdString(root.dump());
}

Decoded decode(const QByteArray& data) {
    Decoded out;
    // The last argument turns parse exceptions off; malformed or empty input comes back as a
    // discarded value instead.
    ordered_json v = ordered_json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (v.is_discarded()) {
        out.error = QStringLiteral("not JSON");
        return out;
    }
    QString bareError;
    // The bare form is tried first and its error kept, because only the checks below tell whether
    // the value was meant as a bare spec.
    if (auto spec = specFrom(v, bareError)) {
        out.valid = true;
        out.spec = spec;
        return out;
    }
    if (!v.is_object()) {
        out.error = bareError;
        return out;
    }
    // A null "spec" counts as a removal, like {}; {"keyCode": 9} does not and is refused with "not
    // a shortcut".
    if (!v.contains("spec") || v["spec"].is_null()) {
        // {} is a removed shortcut. Members beside "spec" are ignored, as a bare spec's extras are.
        if (v.contains("keyCode") || v.contains("modifiers")) {
            out.error = bareError; // a bare spec that failed its checks is no removal
            return out;
        }
        out.valid = true;
        return out;
    }
    QString wrappedError;
    // Here "spec" is present and not null, so its own error is reported: a wrapped spec with key
    // code 9, modifiers 0 and a display text gives "modifiers 0 are not a modifier combination".
    if (auto spec = specFrom(v["spec"], wrappedError)) {
        out.valid = true;
        out.spec = spec;
        return out;
    }
    out.error = wrappedError;
    return out;
}

} // namespace ShortcutCoding
