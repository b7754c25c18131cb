#pragma once

#include "services/mcp/MCPTools.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>

// What a tool hands back: its JSON object, and the PNG bytes of get_clip's image. Apart from MCPTools.h because
// it holds the JSON by value, which needs the full parser header.
struct MCPToolOutput {
    MCPJson json;
    std::optional<QByteArray> image;
};
