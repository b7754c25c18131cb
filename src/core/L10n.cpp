/*
 * Turns English interface text into the chosen language. A lookup resolves the effective language,
 * going to the system's preferred list while the choice is `system`, then looks the key up in a
 * JSON string table that is loaded on first need and kept; the English key is the answer when
 * nothing matches. One static table ties each language to its stored value, label, file code and
 * locale. The choice is atomic, and the string tables, the preferred-language override and the key
 * recorder each have their own mutex, so lookups may come from several threads at once.
 */
#include "core/L10n.h"
#include "core/L10nKeys.h"

#include "core/Settings.h"

#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <nlohmann/json.hpp>

namespace {
struct LanguageInfo {
    AppLanguage language;
    const char* raw;
    const char* label; // the language's own name; empty for system
    const char* code;
    const char* locale;
};

// Rows must stand in the order of the AppLanguage enumerators, because info() uses the
// enumerator's number as the index: german is 5 and finds row 5. A new language needs its
// enumerator and its row at the same position, and the array sizes of 14 raised with them.
const std::array<LanguageInfo, 14> languageTable = {{
    {AppLanguage::system, "system", "", "en", "en_US"},
    {AppLanguage::english, "english", "English", "en", "en_US"},
    {AppLanguage::simplifiedChinese, "chinese", "简体中文", "zh-Hans", "zh_Hans"},
    {AppLanguage::traditionalChinese, "traditional-chinese", "繁體中文", "zh-Hant", "zh_Hant"},
    {AppLanguage::japanese, "japanese", "日本語", "ja", "ja_JP"},
    {AppLanguage::german, "german", "Deutsch", "de", "de_DE"},
    {AppLanguage::french, "french", "Français", "fr", "fr_FR"},
    {AppLanguage::spanish, "spanish", "Español", "es", "es_ES"},
    {AppLanguage::korean, "korean", "한국어", "ko", "ko_KR"},
    {AppLanguage::portuguese, "portuguese", "Português (Brasil)", "pt-BR", "pt_BR"},
    {AppLanguage::arabic, "arabic", "العربية", "ar", "ar"},
    {AppLanguage::indonesian, "indonesian", "Bahasa Indonesia", "id", "id_ID"},
    {AppLanguage::hindi, "hindi", "हिन्दी", "hi", "hi_IN"},
    {AppLanguage::russian, "russian", "Русский", "ru", "ru_RU"},
}};

const LanguageInfo& info(AppLanguage l) {
    return languageTable[size_t(l)];
}

std::mutex preferredLock;

std::atomic<QSet<QString>*> recordedKeys{nullptr};
std::mutex recordLock;
std::optional<QStringList> preferredOverride;

// Where the string tables live: an explicit folder, the installed share folder, then the source tree.
QStringList translationFolders() {
    QStringList folders;
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("SORVANTA_RESOURCE_DIR"));
    if (!fromEnvironment.isEmpty())
        folders << fromEnvironment + QStringLiteral("/translations");
    QString exeDir;
    // applicationDirPath() needs an application object. Before one exists the folder comes from
    // the link /proc/self/exe, so early lookups still find the installed tables.
    if (QCoreApplication::instance())
        exeDir = QCoreApplication::applicationDirPath();
    else
        exeDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    // For a program in /usr/bin this gives /usr/share/sorvanta/translations.
    if (!exeDir.isEmpty())
        folders << QDir::cleanPath(exeDir + QStringLiteral("/../share/sorvanta/translations"));
#ifdef SORVANTA_RESOURCE_DIR
    folders << QStringLiteral(SORVANTA_RESOURCE_DIR "/translations");
#endif
    return folders;
}

// The first folder with a usable file wins and tables are not merged. A file that cannot be
// opened, is not valid JSON or is not an object passes the search on to the next folder; nullopt
// means that no folder had one.
std::optional<QHash<QString, QString>> readTable(const QString& code) {
    for (const QString& folder : translationFolders()) {
        QFile file(folder + QLatin1Char('/') + code + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // The last argument turns parse exceptions off, so broken JSON comes back as a discarded
        // value, which is tested below.
        const auto document =
            nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (document.is_discarded() || !document.is_object())
            continue;
        QHash<QString, QString> table;
        for (auto it = document.begin(); it != document.end(); ++it)
            if (it.value().is_string())
                table.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        return table;
    }
    return std::nullopt;
}
} // namespace

namespace AppLanguages {

const std::array<AppLanguage, 14>& all() {
    static const std::array<AppLanguage, 14> values = [] {
        std::array<AppLanguage, 14> out{};
        for (size_t i = 0; i < languageTable.size(); ++i)
            out[i] = languageTable[i].language;
        return out;
    }();
    return values;
}

QString rawValue(AppLanguage l) {
    return QString::fromUtf8(info(l).raw);
}

std::optional<AppLanguage> fromRawValue(const QString& raw) {
    for (const auto& entry : languageTable)
        if (raw == QLatin1String(entry.raw))
            return entry.language;
    return std::nullopt;
}

QString label(AppLanguage l) {
    if (l == AppLanguage::system)
        return L10n::t(QStringLiteral("System"));
    return QString::fromUtf8(info(l).label);
}

QString code(AppLanguage l) {
    return QString::fromUtf8(info(l).code);
}

QString localeIdentifier(AppLanguage l) {
    return QString::fromUtf8(info(l).locale);
}

// The order of the list decides: each identifier is tried against every language before the next
// one is looked at. With "nl-NL", "de-AT" the first names none of ours and the second gives
// German.
AppLanguage match(const QStringList& preferred) {
    static const std::array<std::pair<const char*, AppLanguage>, 11> prefixes = {{
        {"ja", AppLanguage::japanese},
        {"de", AppLanguage::german},
        {"fr", AppLanguage::french},
        {"es", AppLanguage::spanish},
        {"ko", AppLanguage::korean},
        {"pt", AppLanguage::portuguese},
        {"ar", AppLanguage::arabic},
        {"hi", AppLanguage::hindi},
        {"ru", AppLanguage::russian},
        {"id", AppLanguage::indonesian},
        {"in", AppLanguage::indonesian},
    }};
    for (const QString& identifier : preferred) {
        // Brings both spellings to one form, so "pt_BR" and "pt-BR" are compared as "pt-br".
        const QString id = identifier.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        // Chinese needs more than its prefix, since script or region picks the table: "zh-TW" is
        // traditional, "zh-CN" simplified.
        if (id.startsWith(QLatin1String("zh"))) {
            const bool traditional = id.contains(QLatin1String("hant")) || id.contains(QLatin1String("-tw")) ||
                                     id.contains(QLatin1String("-hk")) || id.contains(QLatin1String("-mo"));
            return traditional ? AppLanguage::traditionalChinese : AppLanguage::simplifiedChinese;
        }
        for (const auto& [prefix, language] : prefixes)
            if (id.startsWith(QLatin1String(prefix)))
                return language;
        // English has to be recognised here and not left to the final return; otherwise "en-US",
        // "de-DE" would run on to German.
        if (id.startsWith(QLatin1String("en")))
            return AppLanguage::english;
    }
    return AppLanguage::english;
}

} // namespace AppLanguages

L10n::L10n() = default;

void L10n::attach(UserDefaults* defaults, NotificationCenter* center) {
    settings = defaults;
    notifications = center;
    // Only the value is loaded: no signal or notification goes out, and detaching leaves the
    // current language as it was.
    if (settings)
        current.store(storedLanguage(*settings));
}

AppLanguage L10n::storedLanguage(const UserDefaults& defaults) {
    const auto raw = defaults.stringValue(Settings::Keys::language);
    return raw ? AppLanguages::fromRawValue(*raw).value_or(AppLanguage::system) : AppLanguage::system;
}

L10n& L10n::shared() {
    static L10n* instance = [] {
        auto* l10n = new L10n; // lives for the process
        // The first caller may be on a worker thread. The object is moved to the application's
        // thread so that its thread affinity does not depend on who asked first.
        if (auto* app = QCoreApplication::instance(); app && l10n->thread() != app->thread())
            l10n->moveToThread(app->thread());
        return l10n;
    }();
    return *instance;
}

void L10n::setLanguage(AppLanguage language) {
    // The new language is in place before anyone is told, so a handler that calls t() already gets
    // the new texts. The signal fires only on a real change, while the setting is written and the
    // notification posted even when the same language is chosen again.
    const AppLanguage previous = current.exchange(language);
    if (settings)
        settings->set(Settings::Keys::language, AppLanguages::rawValue(language));
    if (previous != language)
        Q_EMIT languageChanged();
    if (notifications)
        notifications->post(Notifications::languageChanged);
}

AppLanguage L10n::effectiveLanguage() const {
    const AppLanguage chosen = current.load();
    if (chosen != AppLanguage::system)
        return chosen;
    return AppLanguages::match(preferredLanguages());
}

void L10nKeys::record(QSet<QString>* into) {
    // Waits for an insert in progress, so once record(nullptr) has returned no thread touches the
    // old set and the caller may destroy it.
    std::lock_guard guard(recordLock);
    recordedKeys.store(into);
}

QString L10n::t(const QString& key) {
    // The first load keeps ordinary lookups off the lock. The pointer is read again under the lock
    // because recording may have stopped in between.
    if (recordedKeys.load(std::memory_order_relaxed)) {
        std::lock_guard guard(recordLock);
        if (QSet<QString>* keys = recordedKeys.load())
            keys->insert(key);
    }
    L10n& self = shared();
    const AppLanguage language = self.effectiveLanguage();
    // The keys are the English texts, so English needs no table and no lock.
    if (language == AppLanguage::english)
        return key;
    // The hash may grow while another thread loads a table, so the lookup stays under the lock.
    std::lock_guard guard(self.tableLock);
    const QHash<QString, QString>* strings = self.table(language);
    if (!strings)
        return key;
    return strings->value(key, key);
}

// Called with tableLock held; the pointer is valid only while it is held.
const QHash<QString, QString>* L10n::table(AppLanguage language) {
    const QString key = AppLanguages::code(language).toLower();
    auto it = tables.find(key);
    if (it == tables.end()) {
        // A failed read is stored as an empty optional, so a missing table costs one search of the
        // folders and not one for each text. The cache key is lower-cased, but the file is opened
        // by the code as written, such as zh-Hans.
        ++loads;
        it = tables.insert(key, readTable(AppLanguages::code(language)));
    }
    return it->has_value() ? &it->value() : nullptr;
}

int L10n::tableLoadCount() const {
    std::lock_guard guard(tableLock);
    return loads;
}

QStringList L10n::preferredLanguages() {
    {
        // The inner scope releases the lock before the system locale is queried.
        std::lock_guard guard(preferredLock);
        if (preferredOverride)
            return *preferredOverride;
    }
    return QLocale::system().uiLanguages();
}

void L10n::setPreferredLanguagesOverride(const std::optional<QStringList>& languages) {
    std::lock_guard guard(preferredLock);
    preferredOverride = languages;
}

