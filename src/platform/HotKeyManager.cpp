/*
 * Keeps a table of global shortcuts in step with the stored settings and the registrar that grabs
 * the keys. start() reads the settings into the table, connects the registrar's signals and
 * registers the table; later changes come through setSpec(), resetToDefaults() or an edit of the
 * settings seen by followStored(). registerAll() releases what is held before it grabs anew, so
 * its errors describe one whole table. A press comes back as a raw number and runs that shortcut's
 * action on a later turn of the event loop.
 */
#include "platform/HotKeyManager.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/KeyTable.h"

#include <QMetaObject>

namespace {

using namespace ModifierMask;

ShortcutSpec spec(quint32 keyCode, quint32 modifiers) {
    return ShortcutSpec{keyCode, modifiers, ShortcutText::display(keyCode, modifiers)};
}

// Two earlier defaults moved to the bracket keys. Only an untouched earlier default moves: its
// display is the one written for it then (either spelling).
struct Move {
    ShortcutID id;
    quint32 oldKey;
    QString oldDisplay;
    quint32 newKey;
};

const Move moves[] = {
    {ShortcutID::previousPinboard, KeyTable::Code::left, QStringLiteral(u"\u2318\u2190"), 33},
    {ShortcutID::nextPinboard, KeyTable::Code::right, QStringLiteral(u"\u2318\u2192"), 30},
};

// A customised shortcut must stay, so the modifiers have to be Command alone and the display text
// must match as well as the key.
bool isOldDefault(const ShortcutSpec& s, const Move& m) {
    return s.keyCode == m.oldKey && s.modifiers == command &&
           (s.display == m.oldDisplay || s.display == ShortcutText::display(m.oldKey, command));
}

} // namespace

HotKeyManager::HotKeyManager(UserDefaults& defaults, HotKeyRegistrar* registrar, QObject* parent)
    : QObject(parent), defaults(defaults), registrar(registrar), table(defaultTable()) {}

// The registrar has to outlive this object, since releasing the held keys calls it.
HotKeyManager::~HotKeyManager() {
    unregisterAll();
}

const HotKeyManager::Table& HotKeyManager::defaultTable() {
    // Built on first use and kept until exit, so references to it stay valid. The bare codes 33,
    // 30, 35 and 8 are the keys [, ], P and C.
    static const Table defaults = {
        {ShortcutID::activation, spec(KeyTable::Code::v, shift | command)},
        {ShortcutID::previousPinboard, spec(33, control | command)},
        {ShortcutID::nextPinboard, spec(30, control | command)},
        {ShortcutID::pauseCapture, spec(35, control | option | command)},
        {ShortcutID::pasteStack, spec(8, shift | command)},
        {ShortcutID::clearHistory, spec(KeyTable::Code::backspace, control | option | command)},
    };
    return defaults;
}

QString HotKeyManager::unavailableText() {
    return L10n::t(QStringLiteral("Shortcut Unavailable"));
}

QString HotKeyManager::takenText() {
    return L10n::t(QStringLiteral("That shortcut is taken by another app")) + QStringLiteral(". ") +
           L10n::t(QStringLiteral("the previous one is still active."));
}

void HotKeyManager::start() {
    load();
    // The flags keep a second start() from connecting or observing twice; a doubled connection
    // would run an action twice per press.
    if (registrar && !handlerInstalled) {
        handlerInstalled = true;
        connect(registrar, &HotKeyRegistrar::pressed, this, &HotKeyManager::pressed);
        connect(registrar, &HotKeyRegistrar::registrationLost, this, &HotKeyManager::lost);
    }
    if (!following) {
        following = true;
        for (ShortcutID id : ShortcutIDs::all())
            Settings::observe(defaults, ShortcutIDs::defaultsKey(id), this, [this] { followStored(); });
    }
    errors = registerAll(table);
    logFailures(errors);
    logHeld();
}

void HotKeyManager::logHeld() {
    // The grabs are done on the server by now: a key pressed from here on reaches us. Said for anyone reading
    // the log (end-to-end tests press the panel's key after it).
    if (!registered.isEmpty()) {
        // Shortcuts without a combination don't count as wanted: with six entries, one of them
        // removed and one refused, the line reads 4 of 5.
        qsizetype wanted = 0;
        for (const auto& [id, spec] : table)
            wanted += spec ? 1 : 0;
        Diagnostics::log(QStringLiteral("Hot keys held: %1 of %2").arg(registered.size()).arg(wanted));
    }
}

void HotKeyManager::followStored() {
    // While save() writes key after key, the settings are a mix of new and earlier values; reading
    // them here would put that mix into the table.
    if (saving)
        return;
    bool moved = false;
    Table fresh = stored(moved);
    if (fresh == table)
        return;
    table = std::move(fresh);
    if (moved)
        save();
    Diagnostics::log(QStringLiteral("Stored shortcuts changed; the new ones apply"));
    // While a recorder listens nothing is registered; resume() registers the new table.
    if (!suspended) {
        errors = registerAll(table);
        logFailures(errors);
        logHeld();
    }
    Q_EMIT specsChanged();
}

void HotKeyManager::setAction(ShortcutID id, std::function<void()> action) {
    actions[id] = std::move(action);
}

std::optional<ShortcutSpec> HotKeyManager::currentSpec(ShortcutID id) const {
    auto it = table.find(id);
    return it == table.end() ? std::nullopt : it->second;
}

std::optional<QString> HotKeyManager::setSpec(const std::optional<ShortcutSpec>& spec, ShortcutID id) {
    // The shortcut itself is left out, so giving it the combination it already has is no conflict.
    // Removal skips the check, and registerAll() passes over an empty spec, so it cannot fail
    // below.
    if (spec && conflictingShortcutID(*spec, id)) {
        return unavailableText();
    }
    Table candidate = table;
    candidate[id] = spec;
    errors = registerAll(candidate);
    // Only a failure of this shortcut refuses the change; failures of others stay in errors and
    // the new table is kept.
    auto failed = errors.find(id);
    if (failed != errors.end()) {
        // The person just pressed it: say that another program holds it, whichever shortcut it was for.
        const QString reason = heldElsewhere.contains(id) ? takenText() : failed->second;
        logFailures({{id, reason}});
        // The reason was copied above because this call replaces errors, which `failed` points
        // into, and clears heldElsewhere. Afterwards errors describes the restored table, not the
        // refused attempt.
        errors = registerAll(table);
        return reason;
    }
    table = std::move(candidate);
    save();
    Q_EMIT specsChanged();
    return std::nullopt;
}

void HotKeyManager::suspend() {
    if (suspended) {
        return;
    }
    suspended = true;
    unregisterAll();
    errors.clear();
}

void HotKeyManager::resume() {
    if (!suspended) {
        return;
    }
    suspended = false;
    if (handlerInstalled) {
        errors = registerAll(table);
    }
}

void HotKeyManager::resetToDefaults() {
    table = defaultTable();
    // Unlike setSpec(), the reset stands even when a combination is refused; the refusal is kept
    // in errors.
    errors = registerAll(table);
    save();
    Q_EMIT specsChanged();
}

// Reads the settings without writing them: the caller has to save when `moved` comes back true. A
// missing or invalid value leaves that shortcut at its default.
HotKeyManager::Table HotKeyManager::stored(bool& moved) {
    Table read = defaultTable();
    for (ShortcutID id : ShortcutIDs::all()) {
        const Settings::Key<QByteArray>& key = ShortcutIDs::defaultsKey(id);
        if (!defaults.contains(key)) {
            continue;
        }
        const auto data = Settings::dataValue(defaults, key);
        ShortcutCoding::Decoded decoded;
        if (data) {
            decoded = ShortcutCoding::decode(*data);
        } else {
            decoded.error = QStringLiteral("not a data value");
        }
        if (!decoded.valid) {
            // A hand-edited or damaged value: the default applies, and the log says why once.
            if (!loggedBadValues.contains(key)) {
                loggedBadValues.insert(key);
                Diagnostics::log(QStringLiteral("Stored shortcut %1 ignored (%2); the default applies")
                                     .arg(key.name(), decoded.error));
            }
            continue;
        }
        read[id] = decoded.spec;
    }
    moved = false;
    for (const Move& m : moves) {
        auto& entry = read[m.id];
        if (entry && isOldDefault(*entry, m)) {
            entry = defaultTable().at(m.id);
            moved = true;
        }
    }
    return read;
}

void HotKeyManager::load() {
    bool moved = false;
    table = stored(moved);
    if (moved) {
        save();
    }
}

void HotKeyManager::save() {
    // Our own writes are no change to follow: the table already holds them.
    const bool wasSaving = std::exchange(saving, true);
    // Writes untouched defaults too. From then on each shortcut has a stored value, so a later
    // change of a default reaches these settings only through `moves`.
    for (ShortcutID id : ShortcutIDs::all()) {
        defaults.set(ShortcutIDs::defaultsKey(id), ShortcutCoding::encode(table[id]));
    }
    saving = wasSaving;
}

// Walks the map in ascending id order, so of two equal combinations the lower id wins. Without a
// registrar this duplicate check is all that happens.
HotKeyManager::Errors HotKeyManager::registerAll(const Table& candidate) {
    unregisterAll();
    heldElsewhere.clear();
    QSet<QString> seen;
    Errors failures;
    for (const auto& [id, spec] : candidate) {
        if (!spec) {
            continue;
        }
        // The colon keeps pairs apart that would run together: code 1 with mask 23 gives 1:23,
        // code 12 with mask 3 gives 12:3.
        const QString combination = QStringLiteral("%1:%2").arg(spec->keyCode).arg(spec->modifiers);
        if (seen.contains(combination)) {
            // The earlier shortcut keeps the combination.
            failures[id] = unavailableText();
            continue;
        }
        seen.insert(combination);
        if (!registrar) {
            continue;
        }
        const quint32 raw = static_cast<quint32>(id);
        const HotKeyRegistrar::Result result = registrar->registerHotKey(raw, spec->keyCode, spec->modifiers);
        if (result == HotKeyRegistrar::Result::registered) {
            registered.insert(raw);
        } else {
            // The activation shortcut gets the taken text whatever the cause; heldElsewhere
            // records when the registrar really answered taken, which setSpec() needs for its
            // wording.
            failures[id] = id == ShortcutID::activation ? takenText() : unavailableText();
            if (result == HotKeyRegistrar::Result::taken)
                heldElsewhere.insert(id);
        }
    }
    return failures;
}

void HotKeyManager::unregisterAll() {
    if (registrar) {
        for (quint32 raw : std::as_const(registered)) {
            registrar->unregisterHotKey(raw);
        }
    }
    registered.clear();
}

std::optional<ShortcutID> HotKeyManager::conflictingShortcutID(const ShortcutSpec& spec, ShortcutID excluding) const {
    for (const auto& [id, entry] : table) {
        if (id != excluding && entry && entry->sameKeys(spec)) {
            return id;
        }
    }
    return std::nullopt;
}

void HotKeyManager::logFailures(const Errors& failures) {
    for (const auto& [id, reason] : failures) {
        const QString line =
            QStringLiteral("Sorvanta hotkey %1 unavailable: %2").arg(ShortcutIDs::caseName(id), reason);
        qWarning("%s", qUtf8Printable(line));
        Diagnostics::log(line);
    }
}

void HotKeyManager::pressed(quint32 raw) {
    // The action runs on a later turn of the event loop, never inside the registrar's event handling.
    QMetaObject::invokeMethod(
        this,
        [this, raw] {
            const auto id = ShortcutIDs::fromRaw(raw);
            if (!id) {
                return;
            }
            // Looked up when the queued call runs, so an action replaced or cleared since the
            // press is respected. A call still pending when this object is destroyed is dropped.
            auto it = actions.find(*id);
            if (it != actions.end() && it->second) {
                it->second();
            }
        },
        Qt::QueuedConnection);
}

void HotKeyManager::lost(quint32 raw, HotKeyRegistrar::Result reason) {
    const auto id = ShortcutIDs::fromRaw(raw);
    // A late signal for a shortcut withdrawn meanwhile is ignored. The id stays in `registered`,
    // so the next unregisterAll() still withdraws it from the registrar.
    if (!id || !registered.contains(raw)) {
        return;
    }
    errors[*id] = *id == ShortcutID::activation ? takenText() : unavailableText();
    logFailures({{*id, errors[*id]}});
}
