/*
 * Gives each AI application its names, the place its settings live and the text that connects it
 * to this server. For the JSON clients configuration builds a small Node tree and hands it to
 * json; the command-line, TOML and plain-text forms are joined directly. The raw values are the
 * stored spelling of a kind: rawValue supplies them and fromRawValue finds the kind again by
 * walking all. No call depends on an earlier one.
 */
#include "services/mcp/MCPClientKind.h"

#include "core/L10n.h"

#include <QList>
#include <QPair>
#include <algorithm>
#include <variant>

namespace MCPClientKinds {

namespace {

// A JSON object of texts and objects, written pretty-printed with sorted keys: two blanks of indentation per
// level, "key" : value, no escaped solidus, no final line break.
struct Node {
    // Holds either a text or a member list, never a number, so a value such as the port must be
    // turned into text before it gets here.
    std::variant<QString, QList<QPair<QString, Node>>> value;
    Node(QString text) : value(std::move(text)) {}
    Node(std::initializer_list<QPair<QString, Node>> members) : value(QList<QPair<QString, Node>>(members)) {}
};

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The level carries the nesting: an object at level 0 indents its members by 2 blanks and puts its
// closing brace at 0, one at level 1 uses 4 and 2. The opening brace gets no indentation because
// it follows its key on the same line.
void writeJson(const Node& node, int level, QString& out) {
    if (const auto* text = std::get_if<QString>(&node.value)) {
        out += quoted(*text);
        return;
    }
    // A copy, since sorting must not touch the const node. The order in which members are given
    // has no influence on the output.
    auto members = std::get<QList<QPair<QString, Node>>>(node.value);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (members.isEmpty()) {
        out += QStringLiteral("{}");
        return;
    }
    const QString inner(2 * (level + 1), u' ');
    out += QStringLiteral("{\n");
    for (qsizetype i = 0; i < members.size(); ++i) {
        out += inner + quoted(members.at(i).first) + QStringLiteral(" : ");
        writeJson(members.at(i).second, level + 1, out);
        out += i + 1 < members.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    out += QString(2 * level, u' ') + QLatin1Char('}');
}

QString json(const Node& root) {
    QString out;
    writeJson(root, 0, out);
    return out;
}

// A POSIX shell still interprets these four characters between double quotes. The backslash has to
// be replaced first, or the ones added for the other three would be doubled: a$b becomes "a\$b".
QString shellQuoted(QString value) {
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""))
        .replace(QLatin1String("$"), QLatin1String("\\$"))
        .replace(QLatin1String("`"), QLatin1String("\\`"));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Makes a TOML basic string, which may not contain a raw line break. The backslash goes first here
// too, so that a line feed ends up as \n and not as \\n.
QString tomlQuoted(QString value) {
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""))
        .replace(QLatin1String("\n"), QLatin1String("\\n"))
        .replace(QLatin1String("\r"), QLatin1String("\\r"));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

// fromRawValue searches only this array, so a new kind has to be added here and the size raised,
// or its stored clients could not be read back.
const std::array<MCPClientKind, 7>& all() {
    static const std::array<MCPClientKind, 7> kinds{MCPClientKind::claudeDesktop, MCPClientKind::claudeCode,
                                                    MCPClientKind::cursor,        MCPClientKind::vsCode,
                                                    MCPClientKind::codex,         MCPClientKind::windsurf,
                                                    MCPClientKind::other};
    return kinds;
}

// These texts are written into the stored client list, so changing one makes existing entries of
// that kind undecodable.
QString rawValue(MCPClientKind kind) {
    switch (kind) {
    case MCPClientKind::claudeDesktop:
        return QStringLiteral("claudeDesktop");
    case MCPClientKind::claudeCode:
        return QStringLiteral("claudeCode");
    case MCPClientKind::cursor:
        return QStringLiteral("cursor");
    case MCPClientKind::vsCode:
        return QStringLiteral("vsCode");
    case MCPClientKind::codex:
        return QStringLiteral("codex");
    case MCPClientKind::windsurf:
        return QStringLiteral("windsurf");
    case MCPClientKind::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn about a kind left out.
    return {};
}

std::optional<MCPClientKind> fromRawValue(const QString& raw) {
    for (MCPClientKind kind : all()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

// MCPClientStore::insert builds a client's stored name from this, so a localised "Other App" stays
// in the language of that moment.
QString displayName(MCPClientKind kind) {
    switch (kind) {
    case MCPClientKind::claudeDesktop:
        return QStringLiteral("Claude Desktop");
    case MCPClientKind::claudeCode:
        return QStringLiteral("Claude Code");
    case MCPClientKind::cursor:
        return QStringLiteral("Cursor");
    case MCPClientKind::vsCode:
        return QStringLiteral("VS Code");
    case MCPClientKind::codex:
        return QStringLiteral("Codex");
    case MCPClientKind::windsurf:
        return QStringLiteral("Windsurf");
    case MCPClientKind::other:
        return L10n::t(QStringLiteral("Other App"));
    }
    return {};
}

QString destination(MCPClientKind kind) {
    switch (kind) {
    case MCPClientKind::claudeDesktop:
        // Where the desktop application keeps its configuration on Linux.
        return QStringLiteral("~/.config/Claude/claude_desktop_config.json");
    case MCPClientKind::claudeCode:
        return L10n::t(QStringLiteral("Terminal"));
    case MCPClientKind::cursor:
        return QStringLiteral("~/.cursor/mcp.json");
    case MCPClientKind::vsCode:
        return QStringLiteral(".vscode/mcp.json");
    case MCPClientKind::codex:
        return QStringLiteral("~/.codex/config.toml");
    case MCPClientKind::windsurf:
        return QStringLiteral("~/.codeium/windsurf/mcp_config.json");
    case MCPClientKind::other:
        return L10n::t(QStringLiteral("your app's MCP settings"));
    }
    return {};
}

// Claude Desktop and Codex start the bridge program and give it token and port through its
// environment, so the url is unused there. Claude Code, Cursor, VS Code and Windsurf use the url
// with a bearer header and ignore port and bridge path. The plain-text form shows both ways.
QString configuration(MCPClientKind kind, const QString& url, const QString& token, quint16 port,
                      const QString& bridgePath) {
    // The port goes out as a string, not a number, in the JSON and TOML environment tables: 8080
    // becomes "8080".
    const QString portText = QString::number(port);
    const QString bearer = QStringLiteral("Bearer ") + token;
    switch (kind) {
    case MCPClientKind::claudeDesktop:
        return json({{QStringLiteral("mcpServers"),
                      Node{{QStringLiteral("sorvanta"),
                            Node{{QStringLiteral("command"), Node(bridgePath)},
                                 {QStringLiteral("env"), Node{{QStringLiteral("SORVANTA_MCP_TOKEN"), Node(token)},
                                                              {QStringLiteral("SORVANTA_MCP_PORT"), Node(portText)}}}}}}}});
    case MCPClientKind::claudeCode:
        // The whole header is quoted as one, since its blanks would otherwise split it into
        // several shell arguments.
        return QStringLiteral("claude mcp add --transport http sorvanta ") + shellQuoted(url) +
               QStringLiteral(" --header ") + shellQuoted(QStringLiteral("Authorization: ") + bearer);
    case MCPClientKind::cursor:
        return json({{QStringLiteral("mcpServers"),
                      Node{{QStringLiteral("sorvanta"),
                            Node{{QStringLiteral("url"), Node(url)},
                                 {QStringLiteral("headers"), Node{{QStringLiteral("Authorization"), Node(bearer)}}}}}}}});
    case MCPClientKind::vsCode:
        return json({{QStringLiteral("servers"),
                      Node{{QStringLiteral("sorvanta"),
                            Node{{QStringLiteral("type"), Node(QStringLiteral("http"))},
                                 {QStringLiteral("url"), Node(url)},
                                 {QStringLiteral("headers"), Node{{QStringLiteral("Authorization"), Node(bearer)}}}}}}}});
    case MCPClientKind::codex:
        return QStringLiteral("[mcp_servers.sorvanta]\ncommand = ") + tomlQuoted(bridgePath) +
               QStringLiteral("\nenv = { SORVANTA_MCP_TOKEN = ") + tomlQuoted(token) +
               QStringLiteral(", SORVANTA_MCP_PORT = \"") + portText + QStringLiteral("\" }");
    case MCPClientKind::windsurf:
        return json({{QStringLiteral("mcpServers"),
                      Node{{QStringLiteral("sorvanta"),
                            Node{{QStringLiteral("serverUrl"), Node(url)},
                                 {QStringLiteral("headers"), Node{{QStringLiteral("Authorization"), Node(bearer)}}}}}}}});
    case MCPClientKind::other:
        return QStringLiteral("URL: ") + url + QStringLiteral("\nHeader: Authorization: ") + bearer +
               QStringLiteral("\nstdio: ") + bridgePath + QStringLiteral(" (env SORVANTA_MCP_TOKEN=") + token +
               QStringLiteral(" SORVANTA_MCP_PORT=") + portText + QLatin1Char(')');
    }
    return {};
}

} // namespace MCPClientKinds
