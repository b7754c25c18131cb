// Paste events, recognised text and concealed clips.
#include "core/store/Database.h"

#include "core/DateFormat.h"

// ----- Paste events -----

void Database::recordPaste(const QList<qint64>& clipIDs, const QString& targetBundleID, Date at) {
    // With no clips nothing runs, so old events are not pruned by such a call either.
    if (clipIDs.isEmpty())
        return;
    write(false, [&] {
        // One prepared statement serves the whole list. ?1 is both the value inserted and the id
        // looked up, so a clip that has been deleted meanwhile adds no row instead of an event
        // that points at nothing.
        SqlStatement insert = prepareLocked("INSERT INTO pasteEvent (clipID, targetBundleID, pastedAt) "
                                            "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM clip WHERE id = ?1)");
        for (qint64 clipID : clipIDs) {
            insert.bind(1, clipID);
            insert.bind(2, targetBundleID);
            insert.bind(3, at.secondsSince1970);
            insert.run();
            // SQLite takes no new bindings on a statement that has been stepped until it is reset,
            // so this must come before the next clip is bound.
            insert.reset();
            insert.clearBindings();
        }
        // Kept for 90 days before the recorded paste.
        SqlStatement prune = prepareLocked("DELETE FROM pasteEvent WHERE pastedAt < ?");
        // The limit counts back from `at`, not from the clock. With a lifetime of 7,776,000
        // seconds and a paste at 10,000,000, events before 2,224,000 go and one at exactly
        // 2,224,000 stays.
        prune.bind(1, at.secondsSince1970 - pasteEventLifetimeSeconds);
        prune.run();
        return true;
    });
}

// Groups the target's events by clip; a clip never pasted there has no key. The query sets no
// order, so the times within a list must not be taken as sorted. A statement that cannot be
// prepared gives an empty hash, and a step that fails midway keeps the rows read before it.
QHash<qint64, QList<Date>> Database::pasteTimesLocked(const QString& targetBundleID) {
    QHash<qint64, QList<Date>> times;
    try {
        SqlStatement select = prepareLocked("SELECT clipID, pastedAt FROM pasteEvent WHERE targetBundleID = ?");
        select.bind(1, targetBundleID);
        while (select.readRow())
            times[select.int64(0)].append(Date::fromSeconds(select.real(1)));
    } catch (const DatabaseError&) {
    }
    return times;
}

void Database::clearPasteHistory() {
    write(false, [&] {
        executeLocked("DELETE FROM pasteEvent");
        return true;
    });
}

// ----- Recognised text -----

QList<Database::ImageNeedingOCR> Database::imagesNeedingOCR(int limit) {
    return read(QList<ImageNeedingOCR>(), [&] {
        // The join keeps images without a clipOCR row. A row with empty text still counts as done,
        // so an image in which nothing was recognised is not offered again. The id settles the
        // order of clips created at the same time.
        SqlStatement select =
            prepareLocked("SELECT c.id, c.blobPath FROM clip c LEFT JOIN clipOCR o ON o.clipID = c.id "
                          "WHERE c.kind = 'image' AND c.blobPath IS NOT NULL AND o.clipID IS NULL "
                          "ORDER BY c.createdAt DESC, c.id DESC LIMIT ?");
        select.bind(1, limit);
        QList<ImageNeedingOCR> images;
        while (select.readRow())
            images.append(ImageNeedingOCR{select.int64(0), select.text(1)});
        return images;
    });
}

bool Database::saveOCR(qint64 clipID, const QString& text, const std::optional<QString>& lines,
                       const std::optional<QString>& expectedBlobPath) {
    return write(false, [&] {
        QString sql = QStringLiteral("INSERT INTO clipOCR (clipID, text, lines, recognizedAt) SELECT ?1, ?2, ?3, ?4 ");
        // With an expected path, the text is stored only while the clip still has that blob, so a
        // result for an image replaced during recognition is dropped. Without one, it is enough
        // that the clip exists.
        sql += expectedBlobPath ? QLatin1String("WHERE EXISTS (SELECT 1 FROM clip WHERE id = ?1 AND blobPath = ?5) ")
                                : QLatin1String("WHERE EXISTS (SELECT 1 FROM clip WHERE id = ?1) ");
        sql += QLatin1String("ON CONFLICT(clipID) DO UPDATE SET text = excluded.text, lines = excluded.lines, "
                             "recognizedAt = excluded.recognizedAt");
        SqlStatement upsert = prepareLocked(sql);
        upsert.bind(1, clipID);
        upsert.bind(2, text);
        upsert.bind(3, lines);
        upsert.bind(4, DateFormat::string(Date::now()));
        // ?5 occurs in only one of the two SQL texts, so it is bound under the same condition that
        // chose that text.
        if (expectedBlobPath)
            upsert.bind(5, *expectedBlobPath);
        upsert.run();
        // No changed row means that the WHERE found no matching clip and nothing was stored.
        return changesLocked() > 0;
    });
}

// No value means that no result is stored, while a result with empty text means that one was
// stored without any text. `lines` can be absent on its own.
std::optional<Database::RecognizedText> Database::ocrResult(qint64 clipID) {
    return read(std::optional<RecognizedText>(), [&]() -> std::optional<RecognizedText> {
        SqlStatement select = prepareLocked("SELECT text, lines FROM clipOCR WHERE clipID = ?");
        select.bind(1, clipID);
        if (!select.readRow())
            return std::nullopt;
        return RecognizedText{select.text(0), select.optionalText(1)};
    });
}

QHash<qint64, Database::RecognizedText> Database::ocrResults(const QList<qint64>& clipIDs) {
    QHash<qint64, RecognizedText> results;
    QList<qint64> keys;
    {
        // Repeated ids are dropped and the first occurrence keeps its place: 7, 3, 7 becomes 7, 3.
        QSet<qint64> seen;
        for (qint64 id : clipIDs) {
            if (!seen.contains(id)) {
                seen.insert(id);
                keys.append(id);
            }
        }
    }
    if (keys.isEmpty())
        return results;
    // Held across all batches, not taken anew for each one.
    ReadScope reading(*this);
    // The SQL stops after the opening parenthesis of the id list. The first lambda binds one key,
    // the second takes one row; ids without a stored result are simply missing from the hash.
    readInBatchesLocked(
        keys, QStringLiteral("SELECT clipID, text, lines FROM clipOCR WHERE clipID IN ("), QString(),
        [](SqlStatement& statement, int index, qint64 key) { statement.bind(index, key); },
        [&](const SqlStatement& statement) {
            results.insert(statement.int64(0), RecognizedText{statement.text(1), statement.optionalText(2)});
        });
    return results;
}

// ----- Concealed clips -----

QSet<qint64> Database::concealedClipIDsLocked() {
    QSet<qint64> ids;
    // An error here leaves the set empty or short, so a missing id does not prove that the clip is
    // not concealed.
    try {
        SqlStatement select = prepareLocked("SELECT clipID FROM clipConcealed");
        while (select.readRow())
            ids.insert(select.int64(0));
    } catch (const DatabaseError&) {
    }
    return ids;
}

QSet<qint64> Database::concealedClipIDs() {
    ReadScope reading(*this);
    return concealedClipIDsLocked();
}

// `unknown` comes only from the default handed to read(); the lambda itself answers just concealed
// or notConcealed.
Database::Concealment Database::clipConcealment(qint64 id) {
    return read(Concealment::unknown, [&] {
        SqlStatement check = prepareLocked("SELECT 1 FROM clipConcealed WHERE clipID = ? LIMIT 1");
        check.bind(1, id);
        return check.readRow() ? Concealment::concealed : Concealment::notConcealed;
    });
}

// Has no third answer: the default is false, the same value that a clip without a row gets.
bool Database::isClipConcealed(qint64 id) {
    return read(false, [&] {
        SqlStatement check = prepareLocked("SELECT 1 FROM clipConcealed WHERE clipID = ? LIMIT 1");
        check.bind(1, id);
        return check.readRow();
    });
}
