#pragma once

#include "core/ClipTypes.h"
#include "core/Date.h"
#include "core/search/SearchParser.h"
#include "services/mcp/MCPPolicy.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

class Database;

// JSON as the AI tool server reads and writes it: objects keep their keys sorted, so every encoding is stable.
// Declared only: the full parser is a heavy header, included by the files that build or read JSON.
using MCPJson = nlohmann::json;

struct MCPToolOutput; // services/mcp/MCPToolOutput.h

// Every failure a tool reports; its message goes to the client as the text of an error result.
class MCPToolError : public std::runtime_error {
public:
    explicit MCPToolError(const QString& message) : std::runtime_error(message.toStdString()), text(message) {}
    const QString& message() const { return text; }
    bool operator==(const MCPToolError& other) const { return text == other.text; }

private:
    QString text;
};

// The seven tools of the AI tool server over the clip store, for one request and one client's policy. Items and
// pinboards are named to clients by their uuids; row ids never leave here. Texts sent to clients are English.
class MCPTools {
public:
    using Now = std::function<Date()>;

    static constexpr int searchDefaultLimit = 20;
    static constexpr int recentDefaultLimit = 10;
    static constexpr int maxLimit = 50;
    static constexpr int fetchFactor = 4;
    static constexpr qsizetype summaryTextLimit = 400;
    static constexpr qsizetype summaryRecognizedTextLimit = 300;
    static constexpr int imageMaxPixel = 1024;

    MCPTools(Database& database, MCPPolicy policy, Now now = &Date::now);

    const MCPPolicy& policy() const { return clientPolicy; }

    // The tool list of tools/list, in catalogue order; the three write tools only when asked for.
    static MCPJson definitions(bool includingWrites);
    static bool isWriteTool(const QString& name);

    // Runs one tool; throws MCPToolError. Sets didChange after a write tool succeeded.
    MCPToolOutput call(const QString& name, const MCPJson& arguments, bool& didChange) const;

    // The summary object in which every clip is handed out (recognised text of an image clip given).
    static MCPJson summary(const ClipItem& clip, const QHash<qint64, Pinboard>& boards,
                           const std::optional<QString>& ocrText, bool full);
    // "yyyy-MM-ddTHH:mm:ssZ" in UTC.
    static QString isoDate(Date date);

private:
    class Arguments;
    using Boards = QHash<qint64, Pinboard>;

    MCPJson search(const Arguments& args) const;
    MCPJson recent(const Arguments& args) const;
    MCPToolOutput get(const Arguments& args) const;
    MCPJson listPinboards() const;
    MCPJson createText(const Arguments& args) const;
    MCPJson createPinboard(const Arguments& args) const;
    MCPJson addToPinboard(const Arguments& args) const;

    static void apply(const QString& kind, SearchQuery& query);
    MCPJson fetchVisible(std::optional<qint64> pinboardID, const SearchQuery& query, int limit,
                         const Boards& boards) const;
    Boards pinboardsByID() const;
    Pinboard resolvePinboard(const QString& value, const Boards& boards) const;
    QHash<qint64, QString> ocrTexts(const QList<ClipItem>& clips) const;
    QList<ClipItem> visible(const QList<ClipItem>& clips, const Boards& boards,
                            const QHash<qint64, QString>& ocrByClipID) const;
    std::pair<ClipItem, std::optional<QString>> visibleClip(const QString& id, const Boards& boards) const;
    std::optional<QByteArray> scaledPNG(const ClipItem& clip) const;

    Database& database;
    MCPPolicy clientPolicy;
    Now now;
};
