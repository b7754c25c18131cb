// The official TypeScript SDK's client over standard input and output: it starts our bridge program, which
// forwards to the server. Lists the tools and searches; prints one JSON object with what it saw.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({
    command: process.env.MCP_BRIDGE,
    args: [],
    env: { SORVANTA_MCP_TOKEN: process.env.MCP_TOKEN, SORVANTA_MCP_PORT: process.env.MCP_PORT },
    stderr: "pipe",
});
const client = new Client({ name: "sdk-stdio-test", version: "1.0.0" });
await client.connect(transport);
const tools = await client.listTools();
const search = await client.callTool({ name: "search_clips", arguments: { query: process.env.MCP_QUERY } });
console.log(JSON.stringify({ server: client.getServerVersion(), tools: tools.tools.map((t) => t.name), search }));
await client.close();
