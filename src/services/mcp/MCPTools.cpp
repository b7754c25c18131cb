/*
 * Answers an AI client's tool calls against the clipboard database, showing it only what its
 * policy lets through. call() checks the write permission, wraps the JSON arguments and hands them
 * to one method per tool; a refusal or bad argument leaves as an MCPToolError carrying text for
 * the client. Searches and listings narrow twice, first with a filter inside the database query
 * and then item by item in memory, where recognised image text is at hand as well. Tools that name
 * an item or pinboard resolve it through visibleClip() or resolvePinboard() before using it, so
 * those checks must stay ahead of any change to the store.
 */
#include "services/mcp/MCPTools.h"

#include "core/ColorValue.h"
#include "core/InputLimits.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"
#include "media/MediaFiles.h"
#include "platform/ActiveAppTracker.h"
#include "services/mcp/MCPToolOutput.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Json = MCPJson;

// The JSON library expects strings in UTF-8 and throws on invalid bytes when it serialises, so
// text from the store passes through here on its way out.
std::string utf8(const QString& text) {
    return text.toStdString();
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

const QString changesTurnedOff =
    QStringLiteral("Changes are turned off. The user can allow them in Sorvanta → Settings → AI Tools.");

// The earliest moment a `days` window reaches back to: a huge count saturates here instead of overflowing.
constexpr double earliestSearchSeconds = -62135596800.0; // 0001-01-01T00:00:00Z

// The failure texts name the limits.
static_assert(InputLimits::maxRequestTextCharacters == 200'000);
// The numbers are spelled out by hand in createText() and createPinboard(); changing a limit stops
// the build here until those messages are changed too.
static_assert(InputLimits::maxToolPinboardNameCharacters == 80);
static_assert(InputLimits::maxNameCharacters == 1'000);

// The text cut to `limit` characters with an ellipsis, or nothing when it fits.
std::optional<QString> cut(const QString& text, qsizetype limit) {
    // A cheap way out: size() counts UTF-16 units, and a text never has more graphemes than units,
    // so a text this short must fit.
    if (text.size() <= limit)
        return std::nullopt;
    // The limit counts graphemes, so an emoji made of several units is neither split nor counted
    // more than once. With a limit of 3, four such emoji become three and the ellipsis, while
    // three come back whole and give nothing.
    const QString prefix = UnicodeText::prefixGraphemes(text, limit);
    if (prefix.size() == text.size())
        return std::nullopt;
    return prefix + QChar(0x2026);
}

// Unknown arguments are ruled out only in the schema told to the client; Arguments looks up the
// keys it is asked for and passes over the rest. `required` is left out when no argument is
// mandatory.
Json objectSchema(Json properties, const std::vector<std::string>& required) {
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty())
        schema["required"] = required;
    return schema;
}

Json tool(const char* name, const char* title, const char* description, Json schema, Json annotations) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", std::move(schema)},
            {"annotations", std::move(annotations)}};
}

// "color" is not a ClipKind. apply() turns it into a flag on the query and summary() reports it
// from the item's meta, so these names have to stay in step with both.
const Json& kindEnum() {
    static const Json values = Json::array({"text", "richText", "image", "file", "link", "color"});
    return values;
}

// The range is advice to the client. clampedLimit() pulls a value outside it back to the nearest
// end instead of refusing the call.
Json limitProperty(int defaultLimit) {
    return {{"type", "integer"}, {"minimum", 1}, {"maximum", MCPTools::maxLimit}, {"default", defaultLimit}};
}

} // namespace

// The `arguments` object of one call: absent keys and JSON null read as absent; a value of the wrong type fails.
class MCPTools::Arguments {
public:
    // Keeps a reference, not a copy, so the JSON must outlive this object; call() builds it on the
    // stack for the length of one call.
    explicit Arguments(const Json& object) : object(object) {}

    std::optional<QString> string(const char* key) const {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            throw MCPToolError(QStringLiteral("%1 must be a string.").arg(QLatin1String(key)));
        return qtext(value->get_ref<const std::string&>());
    }

    // A number without fraction, 5.0 included, that fits a signed 64-bit integer.
    std::optional<qint64> integer(const char* key) const {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        // is_number_integer() is true for unsigned values as well, so the second test leaves only
        // the signed ones. The parser stores non-negative numbers as unsigned, which is why a
        // plain 5 takes the next branch.
        if (value->is_number_integer() && !value->is_number_unsigned())
            return value->get<qint64>();
        if (value->is_number_unsigned()) {
            const auto unsignedValue = value->get<std::uint64_t>();
            // A value above 2^63 - 1 would turn negative in the cast; it drops through to the
            // error at the end instead.
            if (unsignedValue <= std::uint64_t(std::numeric_limits<qint64>::max()))
                return qint64(unsignedValue);
        } else if (value->is_number_float()) {
            const double d = value->get<double>();
            // 2^63 itself is out of range; every double below it converts exactly.
            if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return qint64(d);
        }
        throw MCPToolError(QStringLiteral("%1 must be a whole number.").arg(QLatin1String(key)));
    }

    std::optional<bool> boolean(const char* key) const {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean())
            throw MCPToolError(QStringLiteral("%1 must be true or false.").arg(QLatin1String(key)));
        return value->get<bool>();
    }

private:
    const Json* find(const char* key) const {
        // Arguments that are null or an array count as an empty object, so the call fails only if
        // the tool needs something, and then with the message for that argument.
        if (!object.is_object())
            return nullptr;
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    const Json& object;
};

MCPTools::MCPTools(Database& database, MCPPolicy policy, Now now)
    : database(database), clientPolicy(std::move(policy)), now(std::move(now)) {}

// Leaving the write tools out only hides them from the list; call() makes its own check of the
// policy. A name listed here must also be known to call(), and a writing one to isWriteTool().
Json MCPTools::definitions(bool includingWrites) {
    const Json readOnly = {{"readOnlyHint", true}, {"openWorldHint", false}};
    const Json pinboardFilter = {{"type", "string"}, {"description", "Only items in this pinboard (name or id)."}};
    const Json pinboardTarget = {{"type", "string"}, {"description", "Pinboard name or id."}};

    Json tools = Json::array();
    tools.push_back(tool(
        "search_clips", "Search clipboard history",
        "Search Sorvanta's clipboard history, newest first. Matches item text, titles, file names and text "
        "recognised in images. The query also accepts Sorvanta filters such as @image, @link, @today, @7d, "
        "@app:safari or @pin:work.",
        objectSchema({{"query", {{"type", "string"}, {"description", "Words to find, optionally with @ filters."}}},
                      {"kind", {{"type", "string"}, {"enum", kindEnum()}, {"description", "Only return this type of item."}}},
                      {"app",
                       {{"type", "string"},
                        {"description", "Only items copied in an app whose name or bundle ID contains this."}}},
                      {"pinboard", pinboardFilter},
                      {"days",
                       {{"type", "integer"}, {"minimum", 1}, {"description", "Only items copied in the last N days."}}},
                      {"limit", limitProperty(searchDefaultLimit)}},
                     {}),
        readOnly));
    tools.push_back(tool("recent_clips", "Recent clipboard items", "The most recently copied items, newest first.",
                         objectSchema({{"kind", {{"type", "string"}, {"enum", kindEnum()}}},
                                       {"pinboard", pinboardFilter},
                                       {"limit", limitProperty(recentDefaultLimit)}},
                                      {}),
                         readOnly));
    tools.push_back(tool(
        "get_clip", "Get a clipboard item",
        "The full content of one item: its text, the file paths it refers to, or the text recognised in an image. "
        "Set include_image to also receive the image, scaled to at most 1024 pixels.",
        objectSchema({{"id", {{"type", "string"}, {"description", "The item id returned by search_clips or recent_clips."}}},
                      {"include_image", {{"type", "boolean"}, {"default", false}}}},
                     {"id"}),
        readOnly));
    tools.push_back(tool("list_pinboards", "List pinboards", "The user's pinboards with their ids and item counts.",
                         objectSchema(Json::object(), {}), readOnly));
    if (!includingWrites)
        return tools;

    // create_text_clip does not get the idempotent hint: when the same text already exists in a
    // place the client may not refresh, each repeat stores a further item.
    const Json creates = {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};
    Json idempotent = creates;
    idempotent["idempotentHint"] = true;
    tools.push_back(tool("create_text_clip", "Create a text item",
                         "Save text to Sorvanta's history, optionally in a pinboard, so the user can paste it later. "
                         "It does not change the current clipboard.",
                         objectSchema({{"text", {{"type", "string"}}},
                                       {"title", {{"type", "string"}, {"description", "Optional name shown on the card."}}},
                                       {"pinboard", pinboardTarget}},
                                      {"text"}),
                         creates));
    tools.push_back(tool("create_pinboard", "Create a pinboard",
                         "Create a new pinboard, or return the existing one with the same name.",
                         objectSchema({{"name", {{"type", "string"}}}}, {"name"}), idempotent));
    tools.push_back(tool("add_to_pinboard", "Add an item to a pinboard",
                         "Move a clipboard item into a pinboard. An item belongs to at most one pinboard.",
                         objectSchema({{"id", {{"type", "string"}, {"description", "Item id."}}}, {"pinboard", pinboardTarget}},
                                      {"id", "pinboard"}),
                         idempotent));
    return tools;
}

// The permission check in call() rests on this list alone. A new tool that writes has to be added
// here, or it would run for clients without write access.
bool MCPTools::isWriteTool(const QString& name) {
    return name == QLatin1String("create_text_clip") || name == QLatin1String("create_pinboard") ||
           name == QLatin1String("add_to_pinboard");
}

MCPToolOutput MCPTools::call(const QString& name, const Json& arguments, bool& didChange) const {
    // Comes before the arguments are looked at, so a client without write access gets this answer
    // even when its arguments are also wrong.
    if (isWriteTool(name) && !clientPolicy.canWrite)
        throw MCPToolError(changesTurnedOff);
    const Arguments args(arguments);
    if (name == QLatin1String("search_clips"))
        return {search(args), std::nullopt};
    if (name == QLatin1String("recent_clips"))
        return {recent(args), std::nullopt};
    if (name == QLatin1String("get_clip"))
        return get(args);
    if (name == QLatin1String("list_pinboards"))
        return {listPinboards(), std::nullopt};
    Json result;
    if (name == QLatin1String("create_text_clip"))
        result = createText(args);
    else if (name == QLatin1String("create_pinboard"))
        result = createPinboard(args);
    else if (name == QLatin1String("add_to_pinboard"))
        result = addToPinboard(args);
    else
        throw MCPToolError(QStringLiteral("Unknown tool %1.").arg(name));
    // Reached only when a write tool returned without throwing, which includes create_pinboard
    // finding an existing pinboard. On every other path the flag is left as it was, so the caller
    // must set it to false beforehand.
    didChange = true;
    return {std::move(result), std::nullopt};
}

// ---- Shared steps ----

MCPTools::Boards MCPTools::pinboardsByID() const {
    // Holds the pinboards the policy hides as well, because the visibility checks are handed the
    // full map. Ask mayReach() before showing one from it to the client.
    Boards boards;
    for (const Pinboard& board : database.fetchPinboards())
        boards.insert(board.id, board);
    return boards;
}

Pinboard MCPTools::resolvePinboard(const QString& value, const Boards& boards) const {
    const QString wanted = UnicodeText::trimmed(value);
    QList<Pinboard> ordered = boards.values();
    // A hash has no fixed order. Sorting by position and then id makes the same pinboard win every
    // time when several share a name.
    std::sort(ordered.begin(), ordered.end(), [](const Pinboard& a, const Pinboard& b) {
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    });
    // Ids are tried on all pinboards before any name, so a pinboard named like another one's id
    // cannot take its place. Ids must match exactly, names in any letter case.
    auto found = std::find_if(ordered.cbegin(), ordered.cend(), [&](const Pinboard& b) { return b.uuid == wanted; });
    if (found == ordered.cend())
        found = std::find_if(ordered.cbegin(), ordered.cend(), [&](const Pinboard& b) {
            return b.name.compare(wanted, Qt::CaseInsensitive) == 0;
        });
    // A pinboard the client may not see looks exactly like one that does not exist.
    if (found == ordered.cend() || !clientPolicy.mayReach(*found))
        throw MCPToolError(QStringLiteral("No pinboard named %1. Use list_pinboards to see them.").arg(wanted));
    return *found;
}

// Reads the texts of all images in one query instead of one per clip. An image without a
// recognition result has no entry, which callers keep apart from an entry with empty text.
QHash<qint64, QString> MCPTools::ocrTexts(const QList<ClipItem>& clips) const {
    QList<qint64> imageIDs;
    for (const ClipItem& clip : clips) {
        if (clip.kind == ClipKind::image)
            imageIDs.append(clip.id);
    }
    QHash<qint64, QString> texts;
    if (imageIDs.isEmpty())
        return texts;
    const auto results = database.ocrResults(imageIDs);
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        texts.insert(it.key(), it->text);
    return texts;
}

// Keeps the order of the input, so a list fetched newest first stays that way. The OCR map must
// cover the images in `clips`, or the policy judges them without their recognised text.
QList<ClipItem> MCPTools::visible(const QList<ClipItem>& clips, const Boards& boards,
                                  const QHash<qint64, QString>& ocrByClipID) const {
    QList<ClipItem> kept;
    for (const ClipItem& clip : clips) {
        std::optional<QString> ocr;
        if (clip.kind == ClipKind::image && ocrByClipID.contains(clip.id))
            ocr = ocrByClipID.value(clip.id);
        if (clientPolicy.isVisible(clip, boards, ocr))
            kept.append(clip);
    }
    return kept;
}

std::pair<ClipItem, std::optional<QString>> MCPTools::visibleClip(const QString& id, const Boards& boards) const {
    // One error serves an unknown id, a concealed item and an item the policy hides, so the answer
    // does not tell a client that a hidden item exists.
    const MCPToolError missing(QStringLiteral("No item with id %1.").arg(id));
    const std::optional<ClipItem> clip = database.clipByUUID(id);
    if (!clip)
        throw missing;
    // A store that cannot say whether the item is concealed keeps it hidden.
    if (database.clipConcealment(clip->id) != Database::Concealment::notConcealed)
        throw missing;
    // The text is needed for the visibility check and is handed back with the clip, which saves
    // get() a second read.
    std::optional<QString> ocr;
    if (clip->kind == ClipKind::image) {
        if (const auto result = database.ocrResult(clip->id))
            ocr = result->text;
    }
    if (!clientPolicy.isVisible(*clip, boards, ocr))
        throw missing;
    return {*clip, ocr};
}

// The shared end of search() and recent(). The policy check in memory can drop rows the query let
// through, so more rows than asked for are fetched; a limit of 1 still fetches fetchFactor times
// searchDefaultLimit. If enough of them are dropped, the answer is shorter than the limit even
// though older matches exist.
Json MCPTools::fetchVisible(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                            const Boards& boards) const {
    const QList<ClipItem> fetched =
        database.fetchClips(pinboardID, query, fetchFactor * std::max(limit, searchDefaultLimit),
                            clientPolicy.accessFilter(boards));
    const QHash<qint64, QString> ocr = ocrTexts(fetched);
    // Filtering has to come before the cut to `limit`; the other way round, hidden items would use
    // up places in the answer.
    const QList<ClipItem> shown = visible(fetched, boards, ocr).mid(0, limit);
    Json clips = Json::array();
    for (const ClipItem& clip : shown) {
        std::optional<QString> text;
        if (clip.kind == ClipKind::image && ocr.contains(clip.id))
            text = ocr.value(clip.id);
        clips.push_back(summary(clip, boards, text, false));
    }
    return {{"clips", std::move(clips)}};
}

QString MCPTools::isoDate(Date date) {
    // Drops the fraction by rounding down, also before 1970: 1.9 becomes 1 and gives
    // 1970-01-01T00:00:01Z, while -0.5 becomes -1 and gives 1969-12-31T23:59:59Z.
    const qint64 ms = qint64(std::floor(date.secondsSince1970)) * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Does no visibility check of its own, so callers pass only clips that have been through the
// policy or that they have just saved. Empty titles and app names are left out rather than sent as
// empty strings.
Json MCPTools::summary(const ClipItem& clip, const Boards& boards, const std::optional<QString>& ocrText, bool full) {
    // The id sent out is the uuid, which get_clip and add_to_pinboard look up again; the
    // database's row id stays inside. A colour keeps its stored kind, and only the name shown here
    // changes.
    Json s = {{"id", utf8(clip.uuid)},
              {"kind", clip.meta == QStringLiteral("color") ? std::string("color") : utf8(ClipKinds::rawValue(clip.kind))},
              {"copied_at", utf8(isoDate(clip.createdAt))}};
    if (clip.title && !clip.title->isEmpty())
        s["title"] = utf8(*clip.title);
    if (clip.sourceAppName && !clip.sourceAppName->isEmpty())
        s["app"] = utf8(*clip.sourceAppName);
    if (clip.pinboardID && boards.contains(*clip.pinboardID))
        s["pinboard"] = utf8(boards.value(*clip.pinboardID).name);
    // `full` only lifts the cut on text and recognised text. File paths and links are sent whole
    // in both forms, since a shortened one would be of no use.
    switch (clip.kind) {
    case ClipKind::file: {
        Json files = Json::array();
        for (const QString& path : clip.filePaths())
            files.push_back(utf8(path));
        s["files"] = std::move(files);
        break;
    }
    case ClipKind::link:
        s["url"] = utf8(clip.text);
        break;
    case ClipKind::image:
        if (ocrText && !ocrText->isEmpty()) {
            // Recognised text that was cut shows it only by its ellipsis; the `truncated` key is
            // set for text items alone.
            const std::optional<QString> shortened = full ? std::nullopt : cut(*ocrText, summaryRecognizedTextLimit);
            s["text_in_image"] = utf8(shortened.value_or(*ocrText));
        }
        break;
    case ClipKind::text:
    case ClipKind::richText: {
        const std::optional<QString> shortened = full ? std::nullopt : cut(clip.text, summaryTextLimit);
        s["text"] = utf8(shortened.value_or(clip.text));
        if (shortened)
            s["truncated"] = true;
        break;
    }
    }
    return s;
}

// ---- Read tools ----

void MCPTools::apply(const QString& kind, SearchQuery& query) {
    if (kind == QLatin1String("color")) {
        // Returns without touching `kinds`, because a colour is picked by its own flag and has no
        // ClipKind to insert.
        query.colorsOnly = true;
        return;
    }
    const std::optional<ClipKind> parsed = ClipKinds::fromRawValue(kind);
    if (!parsed)
        throw MCPToolError(QStringLiteral("Unknown kind %1.").arg(kind));
    // Adds to the kinds an @ filter in the search text may have put there already; it does not
    // replace them.
    query.kinds.insert(*parsed);
}

namespace {
int clampedLimit(std::optional<qint64> requested, int fallback) {
    // Clamps in 64 bits before narrowing, so a huge request cannot wrap around in the int. A
    // request of 0 or -5 gives 1, one above the maximum gives maxLimit, and none gives the
    // fallback.
    return int(std::clamp<qint64>(requested.value_or(fallback), 1, MCPTools::maxLimit));
}
} // namespace

Json MCPTools::search(const Arguments& args) const {
    // The clock is read once, so the @ filters in the query and the `days` window count back from
    // the same moment.
    const Date current = now();
    SearchQuery query = SearchParser::parse(args.string("query").value_or(QString()), current);
    if (const auto kind = args.string("kind"))
        apply(*kind, query);
    // An empty app name is treated as no filter, unlike an empty pinboard name, which goes on to
    // be resolved.
    if (const auto app = args.string("app"); app && !app->isEmpty())
        query.apps.append(*app);
    if (const auto days = args.integer("days")) {
        if (*days < 1)
            throw MCPToolError(QStringLiteral("days must be at least 1."));
        // For 7 days this goes back 604,800 seconds. The product is taken in double, where even
        // the largest 64-bit count gives a finite number, and the maximum then holds the start at
        // year 1.
        const double start = std::max(current.secondsSince1970 - double(*days) * 86400.0, earliestSearchSeconds);
        // Replaces a date range that came from the query, so `days` wins over @today or @7d. The
        // end lies a minute ahead so that an item stamped slightly after `current` is still
        // inside.
        query.dateRange = DateInterval{Date::fromSeconds(start), current.addingSeconds(60)};
    }
    const Boards boards = pinboardsByID();
    std::optional<qint64> pinboardID;
    if (const auto pinboard = args.string("pinboard"))
        pinboardID = resolvePinboard(*pinboard, boards).id;
    const int limit = clampedLimit(args.integer("limit"), searchDefaultLimit);
    return fetchVisible(pinboardID, query, limit, boards);
}

// Takes the same path as search() but starts from an empty query, with no text to parse and no
// date window.
Json MCPTools::recent(const Arguments& args) const {
    SearchQuery query;
    if (const auto kind = args.string("kind"))
        apply(*kind, query);
    const Boards boards = pinboardsByID();
    std::optional<qint64> pinboardID;
    if (const auto pinboard = args.string("pinboard"))
        pinboardID = resolvePinboard(*pinboard, boards).id;
    const int limit = clampedLimit(args.integer("limit"), recentDefaultLimit);
    return fetchVisible(pinboardID, query, limit, boards);
}

MCPToolOutput MCPTools::get(const Arguments& args) const {
    const Boards boards = pinboardsByID();
    const std::optional<QString> id = args.string("id");
    if (!id)
        throw MCPToolError(QStringLiteral("id is required."));
    // Throws for a hidden item, so neither the full text nor the image is produced before the
    // policy has agreed.
    const auto [clip, ocr] = visibleClip(*id, boards);
    const bool includeImage = args.boolean("include_image").value_or(false);
    MCPToolOutput output{{{"clip", summary(clip, boards, ocr, true)}}, std::nullopt};
    // Asking for the image of another kind of item is not an error; the request is ignored. When
    // the image cannot be produced, the JSON part is still returned without it.
    if (includeImage && clip.kind == ClipKind::image)
        output.image = scaledPNG(clip);
    return output;
}

// Gives nothing when the clip has no stored file, the file cannot be read under the size limit, or
// its bytes cannot be decoded. The size is limited twice: in bytes before decoding, and in pixels
// for what is sent.
std::optional<QByteArray> MCPTools::scaledPNG(const ClipItem& clip) const {
    if (!clip.blobPath)
        return std::nullopt;
    const std::optional<QByteArray> bytes =
        MediaFiles::readContainedFile(database.blobsPath(), *clip.blobPath, MediaFiles::maxImageBytes);
    if (!bytes)
        return std::nullopt;
    const QImage image = MediaFiles::downsampledImage(*bytes, imageMaxPixel);
    if (image.isNull())
        return std::nullopt;
    return MediaFiles::encodePNG(image);
}

// The counts cover only items this client may see, so a number can be lower than what the user
// sees in the same pinboard.
Json MCPTools::listPinboards() const {
    QList<Pinboard> kept;
    for (const Pinboard& board : database.fetchPinboards()) {
        if (clientPolicy.mayReach(board))
            kept.append(board);
    }
    Json pinboards = Json::array();
    if (kept.isEmpty())
        return {{"pinboards", std::move(pinboards)}};

    // The filter starts with an empty set rather than none, because the loop below inserts through
    // the optional.
    ClipAccessFilter filter{true, clientPolicy.excludedApps, QSet<qint64>()};
    Boards boards;
    for (const Pinboard& board : kept) {
        filter.allowedPinboardIDs->insert(board.id);
        boards.insert(board.id, board);
    }
    // No page limit here: a capped fetch would make the counts of large pinboards too low.
    QList<ClipItem> clips = database.fetchClips(std::nullopt, SearchQuery{}, std::numeric_limits<int>::max(), filter);
    // The filter above carries pinboards and excluded apps but not the secret check or the ignore
    // rules. Only when the policy uses one of those are the items checked one by one, which also
    // costs a read of the recognised texts.
    if (clientPolicy.ignoreSecrets || !clientPolicy.compiledIgnoreRules.isEmpty())
        clips = visible(clips, boards, ocrTexts(clips));
    QHash<qint64, int> counts;
    for (const ClipItem& clip : clips) {
        if (clip.pinboardID)
            ++counts[*clip.pinboardID];
    }
    // A pinboard without visible items has no entry in `counts`; value() then yields 0, so it is
    // still listed.
    for (const Pinboard& board : kept)
        pinboards.push_back({{"id", utf8(board.uuid)}, {"name", utf8(board.name)}, {"items", counts.value(board.id)}});
    return {{"pinboards", std::move(pinboards)}};
}

// ---- Write tools ----

Json MCPTools::createText(const Arguments& args) const {
    // Every argument is checked before the insert, so a refused call leaves nothing behind in the
    // history.
    const std::optional<QString> text = args.string("text");
    if (!text)
        throw MCPToolError(QStringLiteral("text is required."));
    if (UnicodeText::isBlank(*text))
        throw MCPToolError(QStringLiteral("text is empty."));
    if (InputLimits::exceedsCharacters(*text, InputLimits::maxRequestTextCharacters))
        throw MCPToolError(QStringLiteral("text is longer than 200,000 characters."));

    const Boards boards = pinboardsByID();
    std::optional<Pinboard> target;
    if (const auto pinboard = args.string("pinboard"))
        target = resolvePinboard(*pinboard, boards);
    else if (clientPolicy.pinboardScope)
        throw MCPToolError(QStringLiteral("Access is limited to some pinboards; choose one with the pinboard argument."));

    std::optional<QString> title;
    if (const auto given = args.string("title")) {
        const QString trimmed = UnicodeText::trimmed(*given);
        if (InputLimits::exceedsCharacters(trimmed, InputLimits::maxNameCharacters))
            throw MCPToolError(QStringLiteral("title is longer than 1,000 characters."));
        // A title of nothing but spaces is dropped without an error, and the item is saved
        // untitled.
        if (!trimmed.isEmpty())
            title = trimmed;
    }

    ClipItem clip;
    clip.kind = ClipKind::text;
    // The text is stored exactly as given, with its leading and trailing space; the blank check
    // above only decides whether to accept it.
    clip.text = *text;
    clip.sourceBundleID = ActiveAppTracker::ownBundleID();
    // The client's name stands as the source app, so later results show it under `app` and the
    // user can tell who saved the item.
    clip.sourceAppName = clientPolicy.clientName;
    clip.createdAt = now();
    clip.meta = ColorValue::metaForText(true, *text);
    clip.title = title;
    clip.uuid = Database::newUUIDString();

    // The store merges equal fingerprints. A client may refresh a plain text item it can see in the history or in
    // the target pinboard; anything else gets a fingerprint of its own, so a hidden item is never touched and no
    // item is pulled out of another pinboard.
    clip.fingerprint = Fingerprint::text(*text);
    if (const auto existing = database.clipByFingerprint(clip.fingerprint)) {
        // True when the existing item sits in a pinboard that is not the target, which includes a
        // call without a target. If "abc" is in pinboard A, saving it to A refreshes it, while
        // saving it to B or to none makes a separate item. An item in no pinboard may be refreshed
        // and then moved to the target.
        const bool otherPinboard = existing->pinboardID && (!target || target->id != *existing->pinboardID);
        if (existing->kind != ClipKind::text ||
            database.clipConcealment(existing->id) != Database::Concealment::notConcealed ||
            !clientPolicy.isVisible(*existing, boards, std::nullopt) || otherPinboard)
            clip.fingerprint = Fingerprint::text(clip.uuid + QLatin1Char(':') + *text);
    }

    const InsertResult stored = database.insertClip(clip, true, false);
    // An id of 0 means nothing was stored, and it must not reach moveClips().
    if (stored.id == 0)
        throw MCPToolError(QStringLiteral("Sorvanta couldn't save the item."));
    if (target) {
        // Insert and move are two separate steps. A failed move does not take the item back out,
        // which is why the message says it was saved.
        try {
            database.moveClips({stored.id}, target->id);
        } catch (const std::exception&) {
            throw MCPToolError(QStringLiteral("The item was saved but couldn't be added to %1.").arg(target->name));
        }
    }
    // Read back because the insert may have merged into an older item; the answer must carry the
    // id the store kept, not the one made above.
    const std::optional<ClipItem> saved = database.fetchClip(stored.id);
    if (!saved)
        throw MCPToolError(QStringLiteral("Sorvanta couldn't save the item."));
    return {{"clip", summary(*saved, boards, std::nullopt, false)}};
}

Json MCPTools::createPinboard(const Arguments& args) const {
    const std::optional<QString> given = args.string("name");
    if (!given)
        throw MCPToolError(QStringLiteral("name is required."));
    const QString name = UnicodeText::trimmed(*given);
    if (name.isEmpty())
        throw MCPToolError(QStringLiteral("name is empty."));
    if (InputLimits::exceedsCharacters(name, InputLimits::maxToolPinboardNameCharacters))
        throw MCPToolError(QStringLiteral("name is longer than 80 characters."));

    // Runs before the scope check, so a client limited to some pinboards can still get one of its
    // own by name. A hidden pinboard of that name is passed over without being mentioned.
    for (const Pinboard& board : database.fetchPinboards()) {
        if (clientPolicy.mayReach(board) && board.name.compare(name, Qt::CaseInsensitive) == 0)
            return {{"pinboard", {{"id", utf8(board.uuid)}, {"name", utf8(board.name)}}}, {"created", false}};
    }
    if (clientPolicy.pinboardScope)
        throw MCPToolError(QStringLiteral("Access is limited to some pinboards, so new pinboards can't be created."));
    const std::optional<Pinboard> created = database.createPinboard(name, std::nullopt);
    if (!created)
        throw MCPToolError(QStringLiteral("Sorvanta couldn't create the pinboard."));
    return {{"pinboard", {{"id", utf8(created->uuid)}, {"name", utf8(created->name)}}}, {"created", true}};
}

Json MCPTools::addToPinboard(const Arguments& args) const {
    const Boards boards = pinboardsByID();
    const std::optional<QString> id = args.string("id");
    if (!id)
        throw MCPToolError(QStringLiteral("id is required."));
    // Both the item and the target must pass the policy before anything moves; a hidden one of
    // either kind fails as if it did not exist.
    const ClipItem clip = visibleClip(*id, boards).first;
    const std::optional<QString> pinboard = args.string("pinboard");
    if (!pinboard)
        throw MCPToolError(QStringLiteral("pinboard is required."));
    const Pinboard target = resolvePinboard(*pinboard, boards);
    try {
        database.moveClips({clip.id}, target.id);
    } catch (const std::exception&) {
        throw MCPToolError(QStringLiteral("Sorvanta couldn't move the item."));
    }
    // `clip` was read before the move and still holds its old pinboard, so the new name is taken
    // from the target.
    return {{"clip", {{"id", utf8(clip.uuid)}, {"pinboard", utf8(target.name)}}}};
}
