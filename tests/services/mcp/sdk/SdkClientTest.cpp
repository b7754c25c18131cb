// The official TypeScript SDK's client (run-sdk-test.sh installs it) drives our server over Streamable HTTP.

#include "../MCPTestSupport.h"

#include "services/mcp/MCPHTTPServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>

namespace {

// The server's key check and the MCP_TOKEN given to the scripts both read this constant, so the
// accepted and the presented key cannot drift apart.
const QString key = QStringLiteral("sv_sdk-test-key");

struct NodeRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the script ends, for 60 seconds at most, and reads both output streams afterwards;
// QProcess buffers them while it waits, so a talkative script does not stall on a full pipe.
NodeRun runNode(const QString& script, const QProcessEnvironment& environment) {
    QProcess node;
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"), {script});
    NodeRun run;
    if (!node.waitForFinished(60000))
        node.kill();
    // An exit code means something only after a normal exit, so a crash is reported as -1 and
    // cannot pass for success.
    run.exitCode = node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
    run.out = node.readAllStandardOutput();
    run.err = node.readAllStandardError();
    return run;
}

} // namespace

class SdkClientTest : public MCPStoreTest {};

TEST_F(SdkClientTest, InitialisesListsSearchesAndCreates) {
    makeTestApplication("mcp_sdk_tests");
    const QString sdk = qEnvironmentVariable("MCP_SDK_DIR");
    ASSERT_FALSE(sdk.isEmpty()) << "run through run-sdk-test.sh";
    // The id of this clip is what both searches must return. The second clip does not match the
    // query, so a search that ignored it would find two.
    const Added wanted = add(ClipKind::text, "the zanzibar itinerary", 30);
    add(ClipKind::text, "something else", 20);

    // The server's callbacks write these counters and the test reads them; atomics keep that
    // defined whichever thread calls back. They are declared before the server, which holds
    // references to them, and so outlive it.
    std::atomic<int> calls = 0;
    std::atomic<int> changes = 0;
    MCPHTTPServer server(
        store(), QStringLiteral("0.1.0"),
        [&](const QString& presented) -> std::optional<MCPHTTPServer::Context> {
            if (presented != key)
                return std::nullopt;
            MCPPolicy policy;
            policy.canWrite = true;
            // This name comes back below as the source application of the clip the client creates.
            policy.clientName = QStringLiteral("SDK");
            return MCPHTTPServer::Context{policy.clientName, policy, [&](const MCPProtocol::CallRecord&) { ++calls; }};
        },
        [&] { ++changes; });
    std::atomic<quint16> port = 0;
    // Port 0 lets the system pick a free port, and the callback reports which. Zero doubles as
    // "not yet known", which is what the wait below relies on.
    server.start(0, [&](const MCPHTTPServer::State& state) { port = state.port; });
    ASSERT_TRUE(waitUntil([&] { return port.load() != 0; }));

    // Starting from the system environment keeps PATH, through which node is found.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MCP_URL", QStringLiteral("http://127.0.0.1:%1/mcp").arg(port.load()));
    environment.insert("MCP_TOKEN", key);
    environment.insert("MCP_QUERY", "zanzibar");
    environment.insert("MCP_TEXT", "written by the SDK");
    const NodeRun run = runNode(sdk + "/client.mjs", environment);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const MCPJson seen = MCPJson::parse(run.out.trimmed().toStdString());
    EXPECT_EQ(seen.at("server").at("name"), "sorvanta");
    // JSON arrays compare in order, so this fixes the order of the tools as well as their names.
    EXPECT_EQ(seen.at("tools"), MCPJson({"search_clips", "recent_clips", "get_clip", "list_pinboards",
                                         "create_text_clip", "create_pinboard", "add_to_pinboard"}));
    // The tool's answer is JSON carried as a string inside the JSON reply, hence the second parse.
    const MCPJson found = MCPJson::parse(seen.at("search").at("content").at(0).at("text").get<std::string>());
    ASSERT_EQ(found.at("clips").size(), 1u);
    EXPECT_EQ(found.at("clips").at(0).at("id"), wanted.id.toStdString());
    EXPECT_EQ(seen.at("created").at("isError"), false);
    EXPECT_EQ(seen.at("unknown").at("isError"), true);
    // The search, the creation and the failing unknown call fit the three calls, so an error is
    // recorded too; a single change is reported.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(changes.load(), 1);
    const QList<ClipItem> made = store().fetchClips(std::nullopt, SearchParser::parse("written"), 10);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().sourceAppName, "SDK");

    // The same client over standard input and output, through the bridge program.
    environment.insert("MCP_BRIDGE", QStringLiteral(SORVANTA_MCP_BIN));
    environment.insert("MCP_PORT", QString::number(port.load()));
    const NodeRun stdio = runNode(sdk + "/client-stdio.mjs", environment);
    ASSERT_EQ(stdio.exitCode, 0) << stdio.err.toStdString();
    const MCPJson bridged = MCPJson::parse(stdio.out.trimmed().toStdString());
    EXPECT_EQ(bridged.at("server").at("name"), "sorvanta");
    EXPECT_EQ(bridged.at("tools").size(), 7u);
    const MCPJson viaBridge = MCPJson::parse(bridged.at("search").at("content").at(0).at("text").get<std::string>());
    ASSERT_EQ(viaBridge.at("clips").size(), 1u);
    EXPECT_EQ(viaBridge.at("clips").at(0).at("id"), wanted.id.toStdString());

    // A wrong key is refused where the SDK can see it.
    environment.insert("MCP_TOKEN", "sv_wrong");
    const NodeRun refused = runNode(sdk + "/client.mjs", environment);
    // A crash would satisfy this check as well, so the next one looks for the HTTP status in the
    // error output.
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.indexOf("401"), -1) << refused.err.toStdString();
}
