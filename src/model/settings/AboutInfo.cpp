/*
 * Builds two things for the About information: addresses of pages on the app's website, and the
 * facts of a diagnostics report. For an address, url joins the configured or built-in base with a
 * language part and the page, after namesFile has decided whether the page is a file. For the
 * report, gather collects the facts from the system, the store, the keychain and the crash folder,
 * and environment turns them into labelled text pairs. The two halves share no state.
 */
#include "model/settings/AboutInfo.h"

#include "core/store/Database.h"
#include "platform/KeychainStore.h"
#include "services/hosting/ImageHostSettings.h"

#include <QDateTime>
#include <QSysInfo>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <sys/utsname.h>

namespace ReplicaSite {

namespace {
// Strips every leading and trailing c, so "//a/b/" with a slash becomes "a/b", and a text made
// only of slashes becomes empty.
QString trimmedOf(QString text, QChar c) {
    while (text.startsWith(c))
        text.remove(0, 1);
    while (text.endsWith(c))
        text.chop(1);
    return text;
}

// Asks for a host as well as a scheme, so a bare path or a name typed without its scheme does not
// pass.
bool isAbsolute(const QUrl& url) {
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}
} // namespace

QUrl builtInBase() {
    return QUrl(QStringLiteral("https://sorvanta.app"));
}

// An empty, malformed or relative setting falls back to the built-in address, so callers always
// get an absolute one.
QUrl base(const QString& configured) {
    const QUrl url(configured.trimmed(), QUrl::StrictMode);
    return isAbsolute(url) ? url : builtInBase();
}

// Tells a file such as "files/feed.xml" from a page such as "help". Only the last segment counts,
// so the dot in "v1.2/notes" does not make it a file.
bool namesFile(const QString& page) {
    const QStringList segments = page.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return false;
    const QString& last = segments.last();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // The dot needs text on both sides: ".hidden" and "name." are not files.
    if (dot <= 0 || dot == last.size() - 1)
        return false;
    for (qsizetype i = dot + 1; i < last.size(); ++i) {
        const QChar c = last[i];
        // The ending may hold only ASCII letters and digits, so "a.b-c" is still a page.
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

// Files are addressed directly, with no language part and no closing slash; pages get both where
// they apply. Slashes at the ends of page and base are removed first, so joining them does not
// double any.
QUrl url(const QString& rawPage, AppLanguage language, const QString& configuredBase) {
    const QUrl siteBase = base(configuredBase);
    const QString page = trimmedOf(rawPage.trimmed(), QLatin1Char('/'));
    const QString root = trimmedOf(siteBase.toString(), QLatin1Char('/'));
    if (namesFile(page)) {
        const QUrl direct(root + QLatin1Char('/') + page, QUrl::StrictMode);
        if (isAbsolute(direct))
            return direct;
        QUrl appended = siteBase;
        appended.setPath(trimmedOf(siteBase.path(), QLatin1Char('/')).prepend(QLatin1Char('/')) + QLatin1Char('/') + page);
        return appended;
    }
    QStringList parts;
    // English and the system setting use the site's root, so only other languages add a part. The
    // page "/help/" gives "/help/" in English and "/de/help/" for the code "de"; an empty page
    // gives "/" or "/de/".
    if (language != AppLanguage::english && language != AppLanguage::system)
        parts << AppLanguages::code(language);
    if (!page.isEmpty())
        parts << page;
    const QString path = parts.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1Char('/');
    const QUrl address(root + path, QUrl::StrictMode);
    return isAbsolute(address) ? address : siteBase;
}

} // namespace ReplicaSite

namespace AboutDiagnostics {

// The pairs come in a fixed order, and the labels are not translated. The crash line is added only
// when there is something to list.
QList<QPair<QString, QString>> environment(const DiagnosticsFacts& f) {
    QList<QPair<QString, QString>> pairs = {
        {QStringLiteral("Version"), f.version + QStringLiteral(" (") + f.build + QLatin1Char(')')},
        {QStringLiteral("OS"), f.operatingSystem},
        {QStringLiteral("Architecture"), f.architecture},
        {QStringLiteral("Language"), f.language},
        {QStringLiteral("Database"), f.databaseReady ? QStringLiteral("ready") : QStringLiteral("not ready")},
        {QStringLiteral("Clips"), QString::number(f.clips)},
        {QStringLiteral("Uploads"), QString::number(f.uploads) + QStringLiteral(" · ") + byteCount(f.uploadBytes)},
        {QStringLiteral("Image hosting"), f.imageHosting},
        {QStringLiteral("Data folder"), f.dataFolder},
        {QStringLiteral("Log"), f.logPath},
    };
    if (f.recentCrashes && !f.recentCrashes->isEmpty())
        pairs.append({QStringLiteral("Recent crashes"), f.recentCrashes->join(QStringLiteral(", "))});
    return pairs;
}

// Counts in steps of 1000, not 1024. Zero and negative sizes both read "Zero KB".
QString byteCount(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QString::number(bytes) + QStringLiteral(" bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    // The limit is 999.5 rather than 1000, so that rounding never shows "1000 KB": 999,500 bytes
    // become 0.9995 MB and print as "1 MB". Terabytes are the last unit and may grow past it.
    while (value >= 999.5 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes whole, larger units with one decimal (two for gigabytes and up), as file sizes are shown.
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QString::number(value, 'f', decimals);
    // Drops zeros after the decimal point, then a point left bare: 2,000,000,000 bytes go from
    // "2.00" to "2 GB", and 1,234,567,890 give "1.23 GB". Whole kilobytes are left out, or "100"
    // would shrink to "1".
    if (decimals > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// Names of the newest crash files, at most limit of them. Gives nothing, rather than an empty
// list, when the folder is unnamed, absent or unreadable, or when no file matches.
std::optional<QStringList> recentCrashReports(const QString& folder, int limit) {
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable())
        return std::nullopt;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
    QList<QPair<QDateTime, QString>> found;
    for (const QFileInfo& entry : entries) {
        // The name is lowered first, so the prefix matches in any letter case.
        if (!entry.fileName().toLower().startsWith(QLatin1String("core.sorvanta.")))
            continue;
        const QDateTime modified = entry.lastModified();
        // A file without a valid time is dated to the start of 1970, which puts it behind files
        // with current dates.
        found.append({modified.isValid() ? modified : QDateTime::fromMSecsSinceEpoch(0), entry.fileName()});
    }
    // Newest first; files with equal times keep the order in which the folder listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList names;
    for (qsizetype i = 0; i < found.size() && i < limit; ++i)
        names << found[i].second;
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

namespace {
// The report's own provider names, shorter than the hosting pane's.
QString providerName(ImageHostProvider provider) {
    switch (provider) {
    case ImageHostProvider::r2:
        return QStringLiteral("Cloudflare R2");
    case ImageHostProvider::oss:
        return L10n::t(QStringLiteral("Alibaba OSS"));
    case ImageHostProvider::cos:
        return L10n::t(QStringLiteral("Tencent COS"));
    case ImageHostProvider::minio:
        return QStringLiteral("MinIO");
    case ImageHostProvider::custom:
        return L10n::t(QStringLiteral("Custom S3"));
    }
    // Reached only by a value outside the listed ones; the name is then empty.
    return QString();
}
} // namespace

// Sums up the hosting setup in one phrase; of the settings, only the provider's name and the
// bucket are written out.
QString imageHosting(const UserDefaults& defaults, KeychainStore& keychain) {
    QString ignored;
    // A keychain that will not answer says nothing about the configuration.
    if (keychain.lookup(ImageHostSettings::snapshotAccount, ignored) == KeychainStore::Lookup::unavailable)
        return QStringLiteral("unavailable");
    const ImageHostConfig config = ImageHostSettings::load(defaults, keychain);
    // Problems with at least one value filled in mean a setup that was begun; with none filled in,
    // hosting was never set up.
    if (!config.validationProblems().isEmpty())
        return config.hasAnyValue() ? QStringLiteral("incomplete") : QStringLiteral("not configured");
    return QStringLiteral("configured (") + providerName(config.provider) + QStringLiteral(", ") + config.bucket +
           QLatin1Char(')');
}

// Reads everything at the time of the call. The store, keychain and defaults may each be null, and
// the rest of the report is still filled in.
DiagnosticsFacts gather(const Sources& s) {
    DiagnosticsFacts f;
    f.version = s.version;
    f.build = s.build;
    f.operatingSystem = QSysInfo::prettyProductName();
    struct utsname machine {};
    // The kernel's own machine name is preferred; Qt's name for the processor stands in when uname
    // fails.
    f.architecture = ::uname(&machine) == 0 ? QString::fromLocal8Bit(machine.machine) : QSysInfo::currentCpuArchitecture();
    f.language = s.language;
    // Without a store, the database, clip and upload facts keep the values they start with.
    if (s.store) {
        f.databaseReady = s.store->isReady();
        f.clips = s.store->totalClipCount();
        const Database::UploadStats stats = s.store->uploadStats();
        f.uploads = stats.count;
        f.uploadBytes = stats.bytes;
    }
    // Both the defaults and the keychain are needed to load the configuration; lacking either, the
    // report says the same as for a keychain that does not answer.
    f.imageHosting = s.keychain && s.defaults ? imageHosting(*s.defaults, *s.keychain) : QStringLiteral("unavailable");
    f.dataFolder = s.dataFolder;
    f.logPath = s.logPath;
    f.recentCrashes = recentCrashReports(s.crashFolder);
    return f;
}

} // namespace AboutDiagnostics
