#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// Bounds on everything that reaches the program from outside: the clipboard, pinboard packages, history backups,
// other programs over D-Bus, AI clients and the sync server. Every way in checks them before it does the work, so
// one huge or endless input costs no more than a refusal.
namespace InputLimits {

// ---- Texts

// The longest text taken from anywhere, in UTF-8 bytes of the untrimmed text. Capture and packages leave a longer
// text out whole (nothing is cut); the actions and the AI tools refuse it. A text of more UTF-16 units than this is
// over every text limit without being looked at.
constexpr qsizetype maxTextBytes = 4'000'000;
// A text other programs add through the actions or the AI tools, in characters (grapheme clusters), untrimmed.
constexpr qsizetype maxRequestTextCharacters = 200'000;
// A clip title, a pinboard name or an application name that arrives from a file or another program, in characters.
constexpr qsizetype maxNameCharacters = 1'000;
// A pinboard an AI client names or makes, in characters after trimming.
constexpr qsizetype maxToolPinboardNameCharacters = 80;

// ---- Counts

// Clips one pinboard package may hold.
constexpr int maxPackageClips = 100'000;
// Clip ids one request may name (a paste stack started by another program).
constexpr int maxRequestIDs = 1'000;
// Files one history backup may list: two for each of half a million pictures.
constexpr int maxArchiveFiles = 1'000'000;

// ---- Sizes, declared and actual

// An image's encoded bytes and a rich-text document (RTF or HTML), from the clipboard or a file.
constexpr qint64 maxImageBytes = 50LL * 1024 * 1024;
constexpr qint64 maxRichTextBytes = 4LL * 1024 * 1024;
// A pinboard package file, and the attachment (rich text, picture, link preview) one of its clips may carry.
constexpr qint64 maxPackageBytes = 64LL * 1024 * 1024;
constexpr qint64 maxPackageAttachmentBytes = 8LL * 1024 * 1024;
// One blob or thumbnail file, wherever it comes from: a restored backup, a sync download, a file pasted back.
constexpr qint64 maxBlobBytes = 512LL * 1024 * 1024;
// A history backup: its manifest, its database, and all its files together.
constexpr qint64 maxArchiveManifestBytes = 128LL * 1024 * 1024;
constexpr qint64 maxArchiveDatabaseBytes = 16LL * 1024 * 1024 * 1024;
constexpr qint64 maxArchiveBytes = 256LL * 1024 * 1024 * 1024;
// The sync server's own limits are taken only within these: a record's fields, the records and bytes of one
// downloaded page, and one downloaded asset (which is also never more than its record declares).
constexpr qint64 maxSyncRecordBytes = 16LL * 1024 * 1024;
constexpr int maxSyncPageRecords = 1'000;
constexpr qint64 maxSyncPageBytes = 512LL * 1024 * 1024;
constexpr qint64 maxSyncAssetBytes = maxBlobBytes;

// Whether the text has more than `limit` characters. Counts no further than limit + 1 characters, and a text of
// more than maxTextBytes UTF-16 units is over without being counted, so the answer costs little for any input.
bool exceedsCharacters(const QString& text, qsizetype limit);
// Whether the UTF-8 form of the text has more than `limit` bytes, counted without making it.
bool exceedsUtf8Bytes(QStringView text, qsizetype limit);

} // namespace InputLimits
