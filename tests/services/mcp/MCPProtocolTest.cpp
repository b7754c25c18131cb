/*
 * Feeds JSON-RPC messages straight to the protocol layer, with no HTTP involved, and checks the
 * reply, the record made of each tool call and the flag for changed data. Each message goes
 * through one helper that builds the tools for a given policy and gathers all three results.
 * Replies are compared as encoded text where their exact form matters and as JSON values
 * elsewhere.
 */
#include "MCPTestSupport.h"

#include "services/mcp/MCPProtocol.h"

#include <QDir>
#include <QImage>

namespace {

using Json = MCPJson;

// Everything one message can cause. No reply at all is a valid outcome, so reply is optional and
// must be checked before use unless the test is sure of one.
struct Handled {
    std::optional<Json> reply;
    std::vector<MCPProtocol::CallRecord> records;
    bool changed = false;
};

} // namespace

class MCPProtocolTest : public MCPStoreTest {
protected:
    // Uses a policy that may write unless told otherwise. The record callback and the changed flag
    // both write into the result by reference, so they are complete once the protocol call
    // returns.
    Handled handle(const Json& message, MCPPolicy policy = writer()) {
        Handled out;
        const MCPTools with = tools(std::move(policy));
        out.reply = MCPProtocol::handle(
            message, with, QStringLiteral("1.2.3"), [&](const MCPProtocol::CallRecord& r) { out.records.push_back(r); },
            out.changed);
        return out;
    }
    // Turns silence into a marker text, so a missing reply shows up as a readable mismatch instead
    // of a crash.
    std::string encoded(const Json& message) {
        const Handled handled = handle(message);
        return handled.reply ? MCPProtocol::encode(*handled.reply) : std::string("(no reply)");
    }
};

TEST_F(MCPProtocolTest, RepliesAndSilences) {
    EXPECT_EQ(encoded({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}), R"({"id":7,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(encoded({{"id", "a/b"}, {"method", "ping"}}), R"({"id":"a/b","jsonrpc":"2.0","result":{}})");
    // Notifications, null ids, client responses and methods that are no text get nothing.
    for (const Json& silent : {Json{{"method", "ping"}}, Json{{"id", nullptr}, {"method", "ping"}},
                               Json{{"id", 1}, {"result", Json::object()}}, Json{{"id", 1}, {"method", 5}},
                               Json{{"method", "notifications/initialized"}}})
        EXPECT_FALSE(handle(silent).reply.has_value()) << silent.dump();
    // Method names are case-sensitive, and the message quotes the name as it was sent.
    EXPECT_EQ(encoded({{"id", 3}, {"method", "Ping"}}),
              R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":3,"jsonrpc":"2.0"})");
}

TEST_F(MCPProtocolTest, InitializeNegotiatesTheVersion) {
    // Each row pairs the version asked for with the one given. The three known versions are
    // echoed; an unknown one such as 2099-01-01, a number or null gets 2025-06-18.
    const std::vector<std::pair<Json, std::string>> rows{
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"},
        {"2099-01-01", "2025-06-18"}, {42, "2025-06-18"},           {nullptr, "2025-06-18"},
    };
    for (const auto& [asked, given] : rows) {
        const Json result =
            handle({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", asked}}}}).reply->at("result");
        EXPECT_EQ(result.at("protocolVersion"), given) << asked.dump();
    }
    // Params that are no object do not make initialize fail; the client still gets the full
    // description of the server.
    const Json result = handle({{"id", 1}, {"method", "initialize"}, {"params", "not an object"}}).reply->at("result");
    EXPECT_EQ(result.at("capabilities"), Json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(result.at("serverInfo"), Json::parse(R"({"name":"sorvanta","title":"Sorvanta","version":"1.2.3"})"));
    EXPECT_TRUE(result.at("instructions").get<std::string>().starts_with("Sorvanta is the user's clipboard history"));
}

TEST_F(MCPProtocolTest, ToolsListFollowsTheWriteSetting) {
    // A default policy lists four tools and a writing one seven, so three depend on the write
    // setting. Adding a tool means changing these numbers.
    EXPECT_EQ(handle({{"id", 1}, {"method", "tools/list"}}, MCPPolicy{}).reply->at("result").at("tools").size(), 4u);
    EXPECT_EQ(handle({{"id", 1}, {"method", "tools/list"}}).reply->at("result").at("tools").size(), 7u);
}

TEST_F(MCPProtocolTest, ToolCallsAndTheirRecords) {
    // A name that is not text counts as missing. This is a protocol error with no tool to blame,
    // so no call is recorded.
    const Handled missingName = handle({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", 5}}}});
    EXPECT_EQ(MCPProtocol::encode(*missingName.reply),
              R"({"error":{"code":-32602,"message":"Missing tool name."},"id":1,"jsonrpc":"2.0"})");
    EXPECT_TRUE(missingName.records.empty());

    add(ClipKind::file, "/home/me/report.pdf");
    // Arguments that are no object count as none; the text item is compact JSON with plain slashes.
    const Handled listed = handle(
        {{"id", 2}, {"method", "tools/call"}, {"params", {{"name", "recent_clips"}, {"arguments", {1, 2}}}}});
    const Json content = listed.reply->at("result").at("content");
    // Without an image there is exactly one content item, whose text is itself encoded JSON; that
    // is why the path is searched for in a string.
    ASSERT_EQ(content.size(), 1u);
    const std::string text = content.at(0).at("text");
    EXPECT_NE(text.find(R"("files":["/home/me/report.pdf"])"), std::string::npos) << text;
    EXPECT_EQ(listed.reply->at("result").at("isError"), false);
    EXPECT_EQ(listed.records, (std::vector<MCPProtocol::CallRecord>{{"recent_clips", true}}));
    EXPECT_FALSE(listed.changed);

    // Unlike a missing name, an unknown tool gives a normal result with isError set, and the call
    // is recorded as failed under the name the client used.
    const Handled failed = handle({{"id", 3}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
    EXPECT_EQ(MCPProtocol::encode(failed.reply->at("result")),
              R"({"content":[{"text":"Unknown tool nope.","type":"text"}],"isError":true})");
    EXPECT_EQ(failed.records, (std::vector<MCPProtocol::CallRecord>{{"nope", false}}));

    const Handled created = handle(
        {{"id", 4}, {"method", "tools/call"}, {"params", {{"name", "create_pinboard"}, {"arguments", {{"name", "W"}}}}}});
    // The flag is set by a write that succeeded; the read above left it false.
    EXPECT_TRUE(created.changed);
    EXPECT_EQ(created.records, (std::vector<MCPProtocol::CallRecord>{{"create_pinboard", true}}));
}

TEST_F(MCPProtocolTest, ImagesComeSecondAsBase64PNG) {
    // The folder may not exist yet in a fresh store, and QImage::save does not create it.
    QDir().mkpath(store().blobsPath());
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(store().blobsPath() + "/p.png"));
    // The clip holds just the file name, which is resolved against the store's blob folder, so it
    // must match the file saved above.
    const Added image = add(ClipKind::image, "", 10, [](ClipItem& c) { c.blobPath = QStringLiteral("p.png"); });
    const Json content =
        handle({{"id", 1},
                {"method", "tools/call"},
                {"params", {{"name", "get_clip"}, {"arguments", {{"id", image.id.toStdString()}, {"include_image", true}}}}}})
            .reply->at("result")
            .at("content");
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content.at(0).at("type"), "text");
    EXPECT_EQ(content.at(1).at("type"), "image");
    EXPECT_EQ(content.at(1).at("mimeType"), "image/png");
    // Decoding the data again and comparing the size shows that it is a complete PNG of the stored
    // picture, not merely text with the right label.
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(content.at(1).at("data")));
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(40, 20));
}

TEST(MCPProtocolEncode, SortedCompactUnescaped) {
    // Keys come out sorted at each level, slashes and é stay as they are, and a control character
    // is escaped.
    EXPECT_EQ(MCPProtocol::encode(Json::parse(R"({"b":1,"a":{"d":"x/y","c":"é\u0001"}})")),
              "{\"a\":{\"c\":\"é\\u0001\",\"d\":\"x/y\"},\"b\":1}");
    // A value that is no object is encoded as an empty object.
    EXPECT_EQ(MCPProtocol::encode(Json::array({1})), "{}");
    // The byte FF can never occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD,
    // instead of making the encoder throw.
    EXPECT_EQ(MCPProtocol::encode(Json{{"bad", std::string("\xff")}}), "{\"bad\":\"\xEF\xBF\xBD\"}");
}
