#pragma once

#include "core/ClipTypes.h"
#include "core/store/Database.h"
#include "services/mcp/MCPToolOutput.h"
#include "support/StoreFixture.h"

#include <QString>
#include <gtest/gtest.h>

// A temporary store with a few helpers to fill it, and the tools of one client over it on a fixed clock.
class MCPStoreTest : public TemporaryStoreTest {
protected:
    static constexpr double nowSeconds = 1'700'000'000; // 2023-11-14T22:13:20Z

    struct Added {
        ClipItem clip;
        QString id; // the uuid clients see
    };

    // A clip `ageSeconds` before now; options are set by the caller before it is stored.
    Added add(ClipKind kind, const QString& text, double ageSeconds = 100,
              const std::function<void(ClipItem&)>& adjust = {}, bool concealed = false) {
        ClipItem clip;
        clip.kind = kind;
        clip.text = text;
        clip.uuid = Database::newUUIDString();
        clip.fingerprint = Fingerprint::text(clip.uuid + text);
        clip.createdAt = Date::fromSeconds(nowSeconds - ageSeconds);
        clip.sourceBundleID = QStringLiteral("org.example.Editor");
        clip.sourceAppName = QStringLiteral("Editor");
        if (adjust)
            adjust(clip);
        const InsertResult stored = store().insertClip(clip, false, concealed);
        EXPECT_GT(stored.id, 0);
        clip.id = stored.id;
        return {clip, clip.uuid};
    }

    Pinboard board(const QString& name) {
        const std::optional<Pinboard> made = store().createPinboard(name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    void pin(const Added& item, const Pinboard& pinboard) { store().moveClips({item.clip.id}, pinboard.id); }

    MCPTools tools(MCPPolicy policy = {}) {
        return MCPTools(store(), std::move(policy), [] { return Date::fromSeconds(nowSeconds); });
    }

    static MCPPolicy writer() {
        MCPPolicy policy;
        policy.canWrite = true;
        policy.clientName = QStringLiteral("Claude Code");
        return policy;
    }

    // The JSON a tool answered, or the message it failed with (as {"error": message}).
    MCPJson call(const MCPTools& with, const QString& name, const MCPJson& arguments = MCPJson::object()) {
        bool changed = false;
        try {
            return with.call(name, arguments, changed).json;
        } catch (const MCPToolError& error) {
            return {{"error", error.message().toStdString()}};
        }
    }
    MCPJson call(const QString& name, const MCPJson& arguments = MCPJson::object()) {
        return call(tools(writer()), name, arguments);
    }

    static std::vector<std::string> ids(const MCPJson& answer) {
        std::vector<std::string> out;
        for (const MCPJson& clip : answer.at("clips"))
            out.push_back(clip.at("id").get<std::string>());
        return out;
    }
};
