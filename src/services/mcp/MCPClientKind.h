#pragma once

#include <QString>
#include <array>
#include <optional>

// The AI applications a client key can be made for, in the order people choose them, and the configuration
// snippet each one takes. The snippets carry the key and either the loopback endpoint or the bridge program.
enum class MCPClientKind { claudeDesktop, claudeCode, cursor, vsCode, codex, windsurf, other };

namespace MCPClientKinds {
const std::array<MCPClientKind, 7>& all();
QString rawValue(MCPClientKind kind);
std::optional<MCPClientKind> fromRawValue(const QString& raw);

// The application's own name; only "Other App" follows the interface language.
QString displayName(MCPClientKind kind);
// Where the snippet goes: a file path, or a localised hint.
QString destination(MCPClientKind kind);

// The snippet for one client, byte for byte as the application expects it. Nothing is validated; each format
// escapes what it must (the plain-text form escapes nothing).
QString configuration(MCPClientKind kind, const QString& url, const QString& token, quint16 port,
                      const QString& bridgePath);
} // namespace MCPClientKinds
