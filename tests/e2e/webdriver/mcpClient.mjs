// An assistant as the protocol's reference client library (the MCP TypeScript SDK of
// tests/mcp/node) drives it: the server started over stdio with the command and arguments that
// the settings view shows for Claude Desktop.

import path from "node:path";
import { sourceDir } from "./harness.mjs";

const sdk = path.join(sourceDir, "tests/mcp/node/node_modules/@modelcontextprotocol/sdk/dist/esm/client");

// The command and arguments of the Claude Desktop line the settings view shows.
export function serverFromConfigLine(line) {
  const { command, args } = JSON.parse(line).mcpServers.vokt;
  return { command, args };
}

// Connects a client to one server process; `use` gets the client, and the server is ended after.
export async function withAssistant({ command, args }, env, use) {
  const { Client } = await import(path.join(sdk, "index.js"));
  const { StdioClientTransport } = await import(path.join(sdk, "stdio.js"));
  const transport = new StdioClientTransport({ command, args, env, stderr: "ignore" });
  const client = new Client({ name: "vokt-journey", version: "1.0.0" });
  await client.connect(transport);
  try {
    return await use(client);
  } finally {
    await client.close();
  }
}

// A tool's answer: its structured result, or { error } with the text of a tool error.
export async function callTool(client, name, args = {}) {
  const answer = await client.callTool({ name, arguments: args });
  if (answer.isError) return { error: answer.content.map((c) => c.text).join("") };
  return answer.structuredContent ?? JSON.parse(answer.content[0].text);
}

export const accessOffText =
  'MCP är inte påslaget i Vokt. Öppna Vokt, logga in och slå på "Låt min AI-assistent läsa mina möten" under Inställningar.';
