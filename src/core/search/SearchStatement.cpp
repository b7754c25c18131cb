#include "core/search/SearchStatement.h"

#include "core/DateFormat.h"
#include "core/search/FoldedMatch.h"
#include "core/search/SearchText.h"
#include "core/store/LongTexts.h"

#include <sqlite3.h>

#include <QSet>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

constexpr int minimumFtsWordLength = 3; // the trigram index cannot answer shorter words

// SQLite's LIKE and the FTS5 query parser stop at a NUL, which would cut the pattern short and widen the match;
// an unpaired surrogate would reach SQLite as "?", a character the user never typed. Both become U+FFFD, which
// stands for itself and matches only itself.
QString sanitized(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out.at(i).unicode();
        if (c == 0) {
            out[i] = QChar(QChar::ReplacementCharacter);
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < out.size() && QChar::isLowSurrogate(out.at(i + 1).unicode()))
                ++i;
            else
                out[i] = QChar(QChar::ReplacementCharacter);
        } else if (QChar::isLowSurrogate(c)) {
            out[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

QString wrapped(const QString& escaped) {
    return u'%' + escaped + u'%';
}

QString placeholders(qsizetype count) {
    QString out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            out += u',';
        out += u'?';
    }
    return out;
}

const char* const plainColumns = "c.id, c.kind, c.text, c.blobPath, c.sourceBundleID, c.sourceAppName, c.createdAt, "
                                 "c.pinboardID, c.fingerprint, c.meta, c.title, c.uuid, c.pinOrder";

const char* const previewColumns =
    "c.id, c.kind,\n"
    "CASE WHEN c.kind IN ('text', 'richText') AND length(c.text) > ? THEN substr(c.text, 1, ?) ELSE c.text END,\n"
    "c.blobPath, c.sourceBundleID, c.sourceAppName, c.createdAt, c.pinboardID, c.fingerprint, c.meta, c.title, "
    "c.uuid, c.pinOrder,\n"
    "CASE WHEN c.kind IN ('text', 'richText') AND length(c.text) > ? THEN length(c.text) ELSE NULL END";

// The same columns where the stored beginnings of long texts are long enough for the preview: a long text is
// never read, its beginning and length come from clipLongText (joined as "lt").
const char* const storedPreviewColumns =
    "c.id, c.kind,\n"
    "CASE WHEN c.kind NOT IN ('text', 'richText') THEN c.text\n"
    " WHEN lt.clipID IS NOT NULL THEN substr(lt.textPrefix, 1, ?)\n"
    " WHEN length(c.text) > ? THEN substr(c.text, 1, ?) ELSE c.text END,\n"
    "c.blobPath, c.sourceBundleID, c.sourceAppName, c.createdAt, c.pinboardID, c.fingerprint, c.meta, c.title, "
    "c.uuid, c.pinOrder,\n"
    "CASE WHEN c.kind NOT IN ('text', 'richText') THEN NULL\n"
    " WHEN lt.clipID IS NOT NULL THEN CASE WHEN lt.textLength > ? THEN lt.textLength END\n"
    " WHEN length(c.text) > ? THEN length(c.text) ELSE NULL END";

// The clips whose text or title holds a word, as one list: the index answers for the clips it holds, and the long
// ones it leaves out (LongTexts.h) are read, once per statement, with the same folding as the index.
const char* const textMatchList =
    "SELECT rowid FROM clipFTS WHERE clipFTS MATCH ?\n"
    " UNION ALL SELECT lt.clipID FROM clipLongText lt CROSS JOIN clip x ON x.id = lt.clipID\n"
    " WHERE foldedContains(x.text, ?) OR foldedContains(x.title, ?)";

// SQLite parses "a AND b AND c ..." into a tree as deep as the list is long and refuses trees deeper than 1000,
// so a long pasted search text would fail to prepare. Past a modest size the same list is grouped into a
// balanced tree, which means the same and stays shallow.
constexpr qsizetype flatListLimit = 64;

QString balanced(const QStringList& parts, qsizetype from, qsizetype to, const QString& op) {
    if (to - from == 1)
        return parts[from];
    const qsizetype middle = from + (to - from) / 2;
    return u'(' + balanced(parts, from, middle, op) + u')' + op + u'(' + balanced(parts, middle, to, op) + u')';
}

QString joined(const QStringList& parts, const QString& op) {
    if (parts.size() <= flatListLimit)
        return parts.join(op);
    return balanced(parts, 0, parts.size(), op);
}

// Equal patterns or words give equal conditions; each is kept once, in first-seen order.
QStringList distinct(const QStringList& items) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& item : items)
        if (!seen.contains(item)) {
            seen.insert(item);
            out.append(item);
        }
    return out;
}

// The first `count` UTF-16 units, one less when that would split a surrogate pair.
QString cut(const QString& text, qsizetype count) {
    if (text.size() <= count)
        return text;
    if (count > 0 && QChar::isHighSurrogate(text.at(count - 1).unicode()))
        --count;
    return text.left(count);
}

QStringList boundedPatterns(const QStringList& patterns) {
    QStringList out;
    for (const QString& pattern : distinct(patterns)) {
        if (out.size() == SearchStatement::maxPatterns)
            break;
        out.append(cut(pattern, SearchStatement::maxTermCharacters));
    }
    return out;
}

// foldedContains(text, word): the word is prepared once per statement (SQLite keeps it beside the bound
// parameter), so a row costs only the scan of its text.
void foldedContains(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL || sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const std::string_view haystack(text ? text : "", size_t(sqlite3_value_bytes(values[0])));
    if (auto* kept = static_cast<FoldedMatch::Needle*>(sqlite3_get_auxdata(context, 1))) {
        sqlite3_result_int(context, kept->foundIn(haystack) ? 1 : 0);
        return;
    }
    const auto* word = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    auto needle =
        std::make_unique<FoldedMatch::Needle>(std::string_view(word ? word : "", size_t(sqlite3_value_bytes(values[1]))));
    sqlite3_result_int(context, needle->foundIn(haystack) ? 1 : 0);
    // SQLite may free it at once (a word that is not constant over the statement): last use above.
    sqlite3_set_auxdata(context, 1, needle.release(), [](void* p) { delete static_cast<FoldedMatch::Needle*>(p); });
}

} // namespace

bool SearchStatement::registerFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "foldedContains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, &foldedContains, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString SearchStatement::foldedWord(const QString& word) {
    const QString clean = sanitized(word);
    QString out;
    out.reserve(clean.size());
    for (qsizetype i = 0; i < clean.size(); ++i) {
        char32_t c = clean.at(i).unicode();
        if (QChar::isHighSurrogate(char16_t(c)) && i + 1 < clean.size() &&
            QChar::isLowSurrogate(clean.at(i + 1).unicode()))
            c = QChar::surrogateToUcs4(char16_t(c), clean.at(++i).unicode());
        const char32_t folded = FoldedMatch::fold(c);
        if (QChar::requiresSurrogates(folded)) {
            out.append(QChar(QChar::highSurrogate(folded)));
            out.append(QChar(QChar::lowSurrogate(folded)));
        } else {
            out.append(QChar(char16_t(folded)));
        }
    }
    return out;
}

SearchQuery SearchStatement::bounded(const SearchQuery& query) {
    SearchQuery out = query;
    QStringList words = distinct(SearchText::splitAtWhiteSpace(cut(query.terms, maxTermCharacters)));
    if (words.size() > maxWords)
        words.resize(maxWords);
    out.terms = words.join(u' ');
    out.apps = boundedPatterns(query.apps);
    out.pinboards = boundedPatterns(query.pinboards);
    return out;
}

bool SearchStatement::searchesRecognizedText(const SearchQuery& query) {
    return !query.colorsOnly && (query.kinds.empty() || query.kinds.count(ClipKind::image) > 0);
}

bool SearchStatement::usesTrigramIndex(const QString& word, bool ftsAvailable) {
    return ftsAvailable && SearchText::hasAtLeastGraphemes(word, minimumFtsWordLength);
}

QStringList SearchStatement::trigramWords(const SearchQuery& query, bool ftsAvailable) {
    QStringList out;
    for (const QString& word : distinct(SearchText::splitAtWhiteSpace(query.terms)))
        if (usesTrigramIndex(word, ftsAvailable))
            out.append(word);
    return out;
}

QString SearchStatement::escapeLike(const QString& text) {
    QString out = sanitized(text);
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'%', QStringLiteral("\\%"));
    out.replace(u'_', QStringLiteral("\\_"));
    return out;
}

QString SearchStatement::ftsPhrase(const QString& word) {
    QString inner = sanitized(word);
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

std::optional<SearchStatement> SearchStatement::build(const SearchQuery& query, const Options& options) {
    SearchStatement st;
    QStringList conditions;
    auto& params = st.parameters;

    // Longer previews than the stored beginnings read the texts themselves.
    const bool storedPreviews = options.previewTextLimit && *options.previewTextLimit <= LongTexts::prefixCharacters;
    if (options.previewTextLimit)
        for (int i = 0; i < (storedPreviews ? 5 : 3); ++i)
            params.emplace_back(qint64(*options.previewTextLimit));

    if (const auto& access = options.accessFilter) {
        if (access->allowedPinboardIDs) {
            if (access->allowedPinboardIDs->isEmpty())
                return std::nullopt;
            QList<qint64> ids = access->allowedPinboardIDs->values();
            std::sort(ids.begin(), ids.end());
            conditions.append(QStringLiteral("c.pinboardID IN (") + placeholders(ids.size()) + u')');
            for (qint64 id : ids)
                params.emplace_back(id);
        }
        if (access->excludesConcealed)
            conditions.append(QStringLiteral("NOT EXISTS (SELECT 1 FROM clipConcealed cc WHERE cc.clipID = c.id)"));
        if (!access->excludedBundleIDs.isEmpty()) {
            QStringList ids = access->excludedBundleIDs.values();
            std::sort(ids.begin(), ids.end());
            conditions.append(QStringLiteral("(c.sourceBundleID IS NULL OR c.sourceBundleID NOT IN (") +
                              placeholders(ids.size()) + QStringLiteral("))"));
            for (const QString& id : ids)
                params.emplace_back(id);
        }
    }

    if (options.pinboardID) {
        conditions.append(QStringLiteral("c.pinboardID = ?"));
        params.emplace_back(*options.pinboardID);
    }

    if (!query.kinds.empty()) {
        conditions.append(QStringLiteral("c.kind IN (") + placeholders(qsizetype(query.kinds.size())) + u')');
        for (ClipKind kind : query.kinds)
            params.emplace_back(ClipKinds::rawValue(kind));
    }

    if (!query.apps.isEmpty()) {
        QStringList alternatives;
        for (const QString& pattern : distinct(query.apps)) {
            const QString first = escapeLike(pattern);
            const QString second = escapeLike(QString(pattern).replace(u' ', u'_'));
            if (first == second) {
                alternatives.append(
                    QStringLiteral("(c.sourceAppName LIKE ? ESCAPE '\\' OR c.sourceBundleID LIKE ? ESCAPE '\\')"));
                params.emplace_back(wrapped(first));
                params.emplace_back(wrapped(first));
            } else {
                alternatives.append(QStringLiteral(
                    "(c.sourceAppName LIKE ? ESCAPE '\\' OR c.sourceBundleID LIKE ? ESCAPE '\\' OR c.sourceAppName "
                    "LIKE ? ESCAPE '\\' OR c.sourceBundleID LIKE ? ESCAPE '\\')"));
                params.emplace_back(wrapped(first));
                params.emplace_back(wrapped(first));
                params.emplace_back(wrapped(second));
                params.emplace_back(wrapped(second));
            }
        }
        conditions.append(u'(' + joined(alternatives, QStringLiteral(" OR ")) + u')');
    }

    if (!query.pinboards.isEmpty()) {
        QStringList alternatives;
        for (const QString& pattern : distinct(query.pinboards)) {
            const QString first = escapeLike(pattern);
            const QString second = escapeLike(QString(pattern).replace(u' ', u'_'));
            alternatives.append(QStringLiteral("name LIKE ? ESCAPE '\\'"));
            params.emplace_back(wrapped(first));
            if (second != first) {
                alternatives.append(QStringLiteral("name LIKE ? ESCAPE '\\'"));
                params.emplace_back(wrapped(second));
            }
        }
        conditions.append(QStringLiteral("c.pinboardID IN (SELECT id FROM pinboard WHERE ") +
                          joined(alternatives, QStringLiteral(" OR ")) + u')');
    }

    if (query.dateRange) {
        conditions.append(QStringLiteral("c.createdAt >= ? AND c.createdAt < ?"));
        params.emplace_back(DateFormat::string(query.dateRange->start));
        params.emplace_back(DateFormat::string(query.dateRange->end));
    }

    if (query.device == DeviceScope::thisComputer)
        conditions.append(QStringLiteral("c.origin = 'local'"));
    else if (query.device == DeviceScope::otherDevices)
        conditions.append(QStringLiteral("c.origin = 'remote'"));

    if (query.colorsOnly)
        conditions.append(QStringLiteral("c.kind = 'text' AND c.meta = 'color'"));

    const QStringList words = distinct(SearchText::splitAtWhiteSpace(query.terms));
    const bool withRecognizedText = searchesRecognizedText(query);
    // "+c.id" keeps SQLite from driving the query by the match lists, so it walks clips newest first instead.
    const QString id = options.plan == Plan::newestFirst ? QStringLiteral("+c.id") : QStringLiteral("c.id");
    for (const QString& word : words) {
        if (usesTrigramIndex(word, options.ftsAvailable)) {
            const QString phrase = ftsPhrase(word);
            const QString folded = foldedWord(word);
            const QString textMatch = id + QStringLiteral(" IN (") + QLatin1String(textMatchList) + u')';
            if (withRecognizedText) {
                conditions.append(u'(' + textMatch + QStringLiteral("\n OR ") + id +
                                  QStringLiteral(" IN (SELECT rowid FROM ocrFTS WHERE ocrFTS MATCH ?))"));
                params.emplace_back(phrase);
                params.emplace_back(folded);
                params.emplace_back(folded);
                params.emplace_back(phrase);
            } else {
                conditions.append(textMatch);
                params.emplace_back(phrase);
                params.emplace_back(folded);
                params.emplace_back(folded);
            }
        } else {
            // Short words fold every character, as the trigram index does for longer ones: LIKE would fold
            // only ASCII, so "ÉT" would miss "été" while "ÉTÉ" finds it.
            const QString folded = foldedWord(word);
            if (withRecognizedText) {
                conditions.append(QStringLiteral(
                    "(foldedContains(c.text, ?) OR foldedContains(c.title, ?)\n"
                    " OR (c.kind = 'image' AND EXISTS (SELECT 1 FROM clipOCR o WHERE o.clipID = c.id AND "
                    "foldedContains(o.text, ?))))"));
                params.emplace_back(folded);
                params.emplace_back(folded);
                params.emplace_back(folded);
            } else {
                conditions.append(QStringLiteral("(foldedContains(c.text, ?) OR foldedContains(c.title, ?))"));
                params.emplace_back(folded);
                params.emplace_back(folded);
            }
        }
    }

    const char* columns = storedPreviews ? storedPreviewColumns : options.previewTextLimit ? previewColumns : plainColumns;
    st.sql = QStringLiteral("SELECT ") + QString::fromLatin1(columns) + QStringLiteral(" FROM clip c");
    if (storedPreviews)
        st.sql += QStringLiteral(" LEFT JOIN clipLongText lt ON lt.clipID = c.id");
    if (!conditions.isEmpty())
        st.sql += QStringLiteral(" WHERE ") + joined(conditions, QStringLiteral(" AND "));
    // Every ordering ends with the id, so clips that share a time come in one order whatever the plan.
    if (options.pinboardID)
        st.sql += QStringLiteral(" ORDER BY CASE WHEN c.pinOrder IS NOT NULL THEN 0 ELSE 1 END ASC, c.pinOrder ASC, "
                                 "c.createdAt DESC, c.id DESC LIMIT ?");
    else if (options.plan == Plan::scanAndSort) // "+" keeps the time index out of it: read in storage order, sort
        st.sql += QStringLiteral(" ORDER BY +c.createdAt DESC, +c.id DESC LIMIT ?");
    else
        st.sql += QStringLiteral(" ORDER BY c.createdAt DESC, c.id DESC LIMIT ?");
    params.emplace_back(qint64(options.limit));
    return st;
}

bool SearchStatement::bind(sqlite3_stmt* statement) const {
    int index = 1;
    for (const Value& value : parameters) {
        int rc = SQLITE_OK;
        if (const auto* i = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto* s = std::get_if<QString>(&value)) {
            const QByteArray utf8 = s->toUtf8();
            rc = sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(statement, index);
        }
        if (rc != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}
