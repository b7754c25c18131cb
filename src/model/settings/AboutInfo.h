#pragma once

#include "core/L10n.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class Database;
class KeychainStore;
class UserDefaults;

// The product web site's pages. The base comes from the build; every call takes it afresh.
namespace ReplicaSite {
// Used when the build names no usable base.
QUrl builtInBase();
// `configured` trimmed, when it is an absolute address; else the built-in one.
QUrl base(const QString& configured);
// True when the last non-empty segment has a final dot, neither first nor last, followed by letters
// and digits only ("legal/terms.html"; not "terms", ".hidden", "notes." or "a.b-c").
bool namesFile(const QString& page);
// The page in a language: base/terms/ in English, base/ja/terms/ in Japanese; a file page is never
// put under a language. `language` must not be `system` (resolve it first).
QUrl url(const QString& page, AppLanguage language, const QString& configuredBase);
} // namespace ReplicaSite

// What the diagnostics report says about this computer and this program, in the report's order.
struct DiagnosticsFacts {
    QString version;
    QString build;
    QString operatingSystem;
    QString architecture;
    QString language; // the effective language's code
    bool databaseReady = false;
    qint64 clips = 0;
    qint64 uploads = 0;
    qint64 uploadBytes = 0;
    QString imageHosting;
    QString dataFolder;
    QString logPath;
    std::optional<QStringList> recentCrashes; // nothing: no line
};

namespace AboutDiagnostics {
constexpr int crashLimit = 5;
// The key and value pairs of the report.
QList<QPair<QString, QString>> environment(const DiagnosticsFacts& facts);
// Bytes as a person reads them, in decimal units ("Zero KB", "84 KB", "1.2 MB").
QString byteCount(qint64 bytes);
// The newest `limit` crash dumps of this program in `folder` (names beginning "core.sorvanta.", any
// case), newest first; nothing when the folder cannot be listed or holds none.
std::optional<QStringList> recentCrashReports(const QString& folder, int limit = crashLimit);
// "configured (MinIO, photos)", "incomplete", "not configured", or "unavailable" when the keychain
// refused; never a secret. Reads the keychain: call it off the main thread.
QString imageHosting(const UserDefaults& defaults, KeychainStore& keychain);

// Where the facts come from. Every read is safe off the main thread.
struct Sources {
    QString version;
    QString build;
    QString language;
    QString dataFolder;
    QString logPath;
    QString crashFolder;
    Database* store = nullptr;
    const UserDefaults* defaults = nullptr;
    KeychainStore* keychain = nullptr; // null: "unavailable"
};
DiagnosticsFacts gather(const Sources& sources);
} // namespace AboutDiagnostics
