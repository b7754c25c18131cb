#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

class NotificationCenter;
class UserDefaults;

enum class AppLanguage {
    system,
    english,
    simplifiedChinese,
    traditionalChinese,
    japanese,
    german,
    french,
    spanish,
    korean,
    portuguese,
    arabic,
    indonesian,
    hindi,
    russian,
};

namespace AppLanguages {
const std::array<AppLanguage, 14>& all();
QString rawValue(AppLanguage l);
std::optional<AppLanguage> fromRawValue(const QString& raw);
QString label(AppLanguage l);            // the language's own name; "System" is translated
QString code(AppLanguage l);             // string-table name: resources/translations/<code>.json
QString localeIdentifier(AppLanguage l); // for date and count formatting
// The first preferred identifier that names one of our languages; English when none does. Never `system`.
AppLanguage match(const QStringList& preferred);
} // namespace AppLanguages

// The interface-language lookup. Every user-visible text passes through L10n::t with its English text as key.
class L10n : public QObject {
    Q_OBJECT
public:
    // The process's lookup; `system` until the application attaches its settings.
    static L10n& shared();

    // Main thread. The application's settings, where the language is kept, and its notification centre: the
    // stored language is read now, and every later choice is stored there and told to the centre. Null detaches.
    void attach(UserDefaults* defaults, NotificationCenter* center);

    // Safe from any thread.
    AppLanguage language() const { return current.load(); }
    // Main thread: stores the raw value as the language setting of the attached settings, then posts
    // Notifications::languageChanged to the attached centre.
    void setLanguage(AppLanguage language);

    // The text of `key` in the interface language; the key itself when no table has it.
    static QString t(const QString& key);
    static QString t(const char* key) { return t(QString::fromUtf8(key)); }

    // The system's preferred languages (QLocale::system().uiLanguages()), unless overridden (tests).
    static QStringList preferredLanguages();
    static void setPreferredLanguagesOverride(const std::optional<QStringList>& languages);

    // The language `system` resolves to.
    AppLanguage effectiveLanguage() const;

    // The stored language setting: `system` when absent, not a text or no raw value.
    static AppLanguage storedLanguage(const UserDefaults& defaults);

    // How many string tables were looked up (tests: a miss is cached too).
    int tableLoadCount() const;

Q_SIGNALS:
    void languageChanged();

private:
    L10n();
    const QHash<QString, QString>* table(AppLanguage language);
    std::atomic<AppLanguage> current{AppLanguage::system};
    UserDefaults* settings = nullptr;
    NotificationCenter* notifications = nullptr;
    mutable std::mutex tableLock;
    QHash<QString, std::optional<QHash<QString, QString>>> tables;
    int loads = 0;
};
