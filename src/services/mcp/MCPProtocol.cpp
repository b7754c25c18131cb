/*
 * Answers one JSON-RPC message at a time, chosen by its method name. handle() first sets aside
 * what gets no reply, then either builds a result or returns error() at once. A tool that fails
 * still produces a result, marked isError, while an unknown method or a missing tool name produces
 * a JSON-RPC error. The caller learns of tool calls and of changes through record and didChange.
 */
#include "services/mcp/MCPProtocol.h"

#include "services/mcp/MCPToolOutput.h"

#include <QByteArray>

namespace MCPProtocol {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

MCPJson toolResult(const MCPToolOutput& output) {
    MCPJson content = MCPJson::array();
    // The tool's JSON travels as a string inside the reply's JSON, so a client parses it a second
    // time. encode() turns anything but an object into "{}".
    content.push_back({{"type", "text"}, {"text", encode(output.json)}});
    if (output.image)
        content.push_back(
            {{"type", "image"}, {"data", output.image->toBase64().toStdString()}, {"mimeType", "image/png"}});
    return {{"content", std::move(content)}, {"isError", false}};
}

MCPJson errorResult(const QString& message) {
    return {{"content", MCPJson::array({{{"type", "text"}, {"text", utf8(message)}}})}, {"isError", true}};
}

} // namespace

std::optional<MCPJson> handle(const MCPJson& message, const MCPTools& tools, const QString& version,
                              const std::function<void(const CallRecord&)>& record, bool& didChange) {
    if (!message.is_object())
        return std::nullopt;
    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string())
        return std::nullopt;
    const auto idIt = message.find("id");
    // A null id counts as no id, so such a message is taken for a notification and its method is
    // not run.
    if (idIt == message.end() || idIt->is_null())
        return std::nullopt;
    const MCPJson& id = *idIt;
    const QString method = QString::fromStdString(methodIt->get<std::string>());
    static const MCPJson noParams = MCPJson::object();
    const auto paramsIt = message.find("params");
    // Missing parameters, or an array of positional ones, become an empty object, so the lookups
    // below simply find nothing.
    const MCPJson& params = paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : noParams;

    MCPJson result;
    if (method == QLatin1String("initialize")) {
        const auto requested = params.find("protocolVersion");
        const QString asked =
            requested != params.end() && requested->is_string() ? QString::fromStdString(requested->get<std::string>())
                                                                : QString();
        // A client asking for "2024-11-05" gets it back; one asking for "2099-01-01", or for
        // nothing, gets "2025-06-18", the first in the list.
        result = {{"protocolVersion", utf8(supportedVersions.contains(asked) ? asked : supportedVersions.first())},
                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                  {"serverInfo", {{"name", utf8(serverName)}, {"title", utf8(serverTitle)}, {"version", utf8(version)}}},
                  {"instructions", utf8(instructions)}};
    } else if (method == QLatin1String("ping")) {
        result = MCPJson::object();
    } else if (method == QLatin1String("tools/list")) {
        result = {{"tools", MCPTools::definitions(tools.policy().canWrite)}};
    } else if (method == QLatin1String("tools/call")) {
        const auto nameIt = params.find("name");
        // This returns before record() is reached, so a call without a name leaves no entry in the
        // access log.
        if (nameIt == params.end() || !nameIt->is_string())
            return error(id, invalidParamsCode, QStringLiteral("Missing tool name."));
        const QString name = QString::fromStdString(nameIt->get<std::string>());
        const auto argumentsIt = params.find("arguments");
        const MCPJson& arguments = argumentsIt != params.end() && argumentsIt->is_object() ? *argumentsIt : noParams;
        try {
            const MCPToolOutput output = tools.call(name, arguments, didChange);
            record({name, true});
            result = toolResult(output);
        } catch (const MCPToolError& failure) {
            record({name, false});
            result = errorResult(failure.message());
        } catch (const std::exception& failure) {
            record({name, false});
            result = errorResult(QString::fromUtf8(failure.what()));
        }
    } else {
        return error(id, methodNotFoundCode, QStringLiteral("Method not found: ") + method);
    }
    return MCPJson{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

MCPJson error(const MCPJson& id, int code, const QString& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", utf8(message)}}}};
}

std::string encode(const MCPJson& value) {
    if (!value.is_object())
        return "{}";
    try {
        // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler
        // would throw there and the whole reply would become "{}".
        return value.dump(-1, ' ', false, MCPJson::error_handler_t::replace);
    } catch (const std::exception&) {
        return "{}";
    }
}

} // namespace MCPProtocol
