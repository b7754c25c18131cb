// An MCP client written by others, the official TypeScript SDK, against our server over Streamable HTTP:
// initialise, list the tools, search, create a text item. Prints one JSON object with what it saw.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.env.MCP_URL);
const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` } },
});
const client = new Client({ name: "sdk-test", version: "1.0.0" });
await client.connect(transport);
const tools = await client.listTools();
const search = await client.callTool({ name: "search_clips", arguments: { query: process.env.MCP_QUERY } });
const created = await client.callTool({ name: "create_text_clip", arguments: { text: process.env.MCP_TEXT } });
const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
console.log(JSON.stringify({
    server: client.getServerVersion(),
    protocolVersion: transport.protocolVersion ?? null,
    tools: tools.tools.map((t) => t.name),
    search,
    created,
    unknown,
}));
await client.close();
