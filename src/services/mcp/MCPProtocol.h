#pragma once

#include "services/mcp/MCPTools.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

// One Model Context Protocol message (JSON-RPC 2.0) turned into its reply. Nothing is kept between messages,
// so "initialize" need not come first.
namespace MCPProtocol {

// The outcome of one tool call, for the access log.
struct CallRecord {
    QString tool; // as the client sent it
    bool succeeded = false;
    bool operator==(const CallRecord&) const = default;
};

// The first is offered when a client asks for another.
inline const QStringList supportedVersions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                           QStringLiteral("2024-11-05")};

inline const QString serverName = QStringLiteral("sorvanta");
inline const QString serverTitle = QStringLiteral("Sorvanta");
inline const QString instructions = QStringLiteral(
    "Sorvanta is the user's clipboard history on this computer. Use search_clips or recent_clips to find something "
    "they copied, then get_clip for the full content. Items are only returned when the user allows it; some may be "
    "hidden for privacy.");

constexpr int parseErrorCode = -32700;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;
constexpr int unauthorizedCode = -32001;

// The reply, or nothing for a notification or a message without a method. `record` is called once for each
// tool call that reached the tools; `didChange` is set when a tool changed the history.
std::optional<MCPJson> handle(const MCPJson& message, const MCPTools& tools, const QString& version,
                              const std::function<void(const CallRecord&)>& record, bool& didChange);

MCPJson error(const MCPJson& id, int code, const QString& message);

// Compact UTF-8 JSON with sorted keys and unescaped slashes; "{}" for anything but an object.
std::string encode(const MCPJson& value);

} // namespace MCPProtocol
