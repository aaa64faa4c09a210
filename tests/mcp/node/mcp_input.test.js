// The `--mcp` server's input as the official MCP client writes it: a search with a lone surrogate
// in its query, a request too long to be read (the client writes its id last), and a call the
// client cancels while the server still works on it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { buildLibrary, q, recording } from './library.js';

const bin = process.env.VOKT_BIN;
const fixtureTool = process.env.VOKT_MCP_FIXTURE;
if (!bin || !fixtureTool) throw new Error('VOKT_BIN and VOKT_MCP_FIXTURE must name the built programs');

const root = mkdtempSync(join(tmpdir(), 'vokt-mcp-input-'));
const dataDir = join(root, 'data');
const library = join(dataDir, 'whisper.db');
// What the client reported besides its answers: an answer to no request of its own, above all.
const clientErrors = [];
// The server's answer is awaited no longer than this; the client's own time-out is a minute.
const answerTime = { timeout: 20000 };
let client;
let transport;

before(async () => {
  mkdirSync(dataDir, { recursive: true });
  buildLibrary(fixtureTool, library, [
    recording(1, 'Budgetmöte.wav', '2024-03-05T08:05:59Z', 600),
    `INSERT INTO segments (recording_id, start_time, end_time, text, speaker)
      VALUES (1, 0, 9, ${q('Vi går igenom budget och prognos.')}, 'MÖTET');`,
  ]);
  writeFileSync(join(dataDir, 'mcp-session.json'), JSON.stringify({
    user_id: 'user-1', token: 'secret', plan: 'pro', exp: 4102444800, api_base: 'https://example.invalid/api/v1',
    posthog_key: null, posthog_host: null, app_version: '0.12.6',
  }));
  transport = new StdioClientTransport({
    command: bin, args: ['--mcp'], env: { VOKT_DATA_DIR: dataDir, TZ: 'Europe/Stockholm' }, stderr: 'pipe',
  });
  client = new Client({ name: 'vokt-node-input-test', version: '1.0.0' });
  await client.connect(transport);
  client.onerror = (error) => clientErrors.push(String(error));
});

after(async () => {
  await client?.close();
  rmSync(root, { recursive: true, force: true });
});

test('a lone surrogate in a search is answered, read as the replacement character', async () => {
  const result = await client.callTool({ name: 'vokt_search_meetings', arguments: { query: '\ud800 budget' } },
    undefined, answerTime);
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.structuredContent.query, '\ufffd budget');
  assert.deepEqual(result.structuredContent.results.map((r) => r.id), [1]);
});

test('a request over 4 MiB is refused with its own id, so the client hears of it at once', async () => {
  const query = 'budget '.repeat(700000); // 4.9 MB of text
  await assert.rejects(
    client.callTool({ name: 'vokt_search_meetings', arguments: { query } }, undefined, answerTime),
    (e) => e instanceof McpError && e.code === -32600 && e.message.includes('line longer than 4 MiB'));
  assert.deepEqual(await client.ping(), {});
});

// The library held by a writer, so that the call is still at work when the cancel arrives.
async function holdLibrary() {
  const holder = spawn(fixtureTool, ['--hold', library], { stdio: ['pipe', 'pipe', 'inherit'] });
  let said = '';
  for await (const chunk of holder.stdout) {
    said += chunk;
    if (said.includes('held')) break;
  }
  return async () => {
    holder.stdin.end();
    const [code] = await once(holder, 'exit');
    assert.equal(code, 0);
  };
}

test('a call the client cancels is not answered, and the server goes on', async () => {
  const release = await holdLibrary();
  // The call leaves the client before it is cancelled.
  const send = transport.send.bind(transport);
  let sent;
  const written = new Promise((resolve) => { sent = resolve; });
  transport.send = async (message, options) => {
    await send(message, options);
    if (message.method === 'tools/call') sent();
  };
  const controller = new AbortController();
  const call = client.callTool({ name: 'vokt_list_meetings', arguments: {} }, undefined,
    { ...answerTime, signal: controller.signal });
  await written;
  transport.send = send;
  controller.abort('ångrat');
  await assert.rejects(call);
  // The ping is read after the cancel: once it is answered, the server knows of the cancel.
  assert.deepEqual(await client.ping(), {});
  await release();
  const listed = await client.callTool({ name: 'vokt_list_meetings', arguments: {} }, undefined, answerTime);
  assert.deepEqual(listed.structuredContent.meetings.map((m) => m.id), [1]);

  // The end of input: whatever the server still had to say arrives before its output closes.
  const child = transport._process;
  const closed = once(child, 'close');
  child.stdin.end();
  const [code] = await closed;
  assert.equal(code, 0);
  assert.deepEqual(clientErrors, []);
});
