// Drives the `--mcp` server with the official MCP client over stdio against a library built by SQL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { buildLibrary, q, recording } from './library.js';

const bin = process.env.VOKT_BIN;
const fixtureTool = process.env.VOKT_MCP_FIXTURE;
if (!bin || !fixtureTool) throw new Error('VOKT_BIN and VOKT_MCP_FIXTURE must name the built programs');

const root = mkdtempSync(join(tmpdir(), 'vokt-mcp-node-'));
const dataDir = join(root, 'data');
const events = [];
let capture;
let client;
let transport;
let child;

function buildMeetings() {
  const sql = [];
  const add = (...row) => sql.push(recording(...row));
  add(1, 'Styrelsemöte.wav', '2024-03-05T08:05:59Z', 3600,
    JSON.stringify({ summary: 'Budgeten för 2024 godkändes.', decisions: ['Budgeten godkänns'],
      actions: ['Anna skickar protokollet', 'Bo bokar nästa möte'] }));
  for (let i = 0; i < 150; i++) {
    sql.push(`INSERT INTO segments (recording_id, start_time, end_time, text, speaker)
      VALUES (1, ${i * 10}, ${i * 10 + 9}, ${q(`Mening ${i} om budget och styrelse.`)}, ${q(i % 2 ? 'DU' : 'MÖTET')});`);
  }
  add(2, 'session_1709800000000.wav', '2024-03-07T09:00:00Z', 1800, null,
    JSON.stringify([{ speaker: 'TALARE 1', start_time: 0, text: 'Välkomna till planeringen.' },
      { speaker: 'TALARE 2', start_time: 4.5, text: 'Tack, vi börjar med årets mål.' }]),
    JSON.stringify({ map: { 'TALARE 1': 'Åsa', 'TALARE 2': 'Örjan' } }));
  add(3, 'session_1709900000000.wav', '2024-03-08T10:00:00Z', 60, null, null, null, 'processing');
  buildLibrary(fixtureTool, join(dataDir, 'whisper.db'), sql);
}

before(async () => {
  mkdirSync(dataDir, { recursive: true });
  buildMeetings();
  capture = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => { events.push({ url: req.url, body: JSON.parse(body) }); res.end('ok'); });
  });
  await new Promise((resolve) => capture.listen(0, '127.0.0.1', resolve));
  writeFileSync(join(dataDir, 'mcp-session.json'), JSON.stringify({
    user_id: 'user-1', token: 'secret', plan: 'pro', exp: 4102444800, api_base: 'https://example.invalid/api/v1',
    posthog_key: 'phc_test', posthog_host: `http://127.0.0.1:${capture.address().port}/`, app_version: '0.12.6',
  }));
  transport = new StdioClientTransport({
    command: bin, args: ['--mcp'], env: { VOKT_DATA_DIR: dataDir, TZ: 'Europe/Stockholm' }, stderr: 'pipe',
  });
  client = new Client({ name: 'vokt-node-test', version: '1.0.0' });
  await client.connect(transport);
  child = transport._process;
});

after(async () => {
  await client?.close();
  capture?.closeAllConnections();
  capture?.close();
  rmSync(root, { recursive: true, force: true });
});

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  if (!result.isError) assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result;
};
const errorText = (result) => {
  assert.equal(result.isError, true);
  assert.equal(result.structuredContent, undefined);
  return result.content[0].text;
};
let toolCalls = 0;
const counted = async (name, args) => { toolCalls++; return call(name, args); };

test('server information', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'vokt', version: '0.12.6' });
  assert.deepEqual(client.getServerCapabilities(), { prompts: {}, tools: {} });
  assert.match(client.getInstructions(), /^Vokt is a Swedish meeting transcription app\..*Cite meetings by title and date\.$/);
});

test('five tools and two prompts', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['vokt_list_meetings', 'vokt_search_meetings', 'vokt_get_transcript',
    'vokt_get_protocol', 'vokt_list_action_items']);
  for (const t of tools) {
    assert.equal(t.annotations.readOnlyHint, true);
    assert.equal(t.annotations.destructiveHint, false);
    assert.equal(t.outputSchema, undefined);
  }
  assert.deepEqual(tools[2].inputSchema.required, ['id']);
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['vokt_vad_har_jag_lovat', 'vokt_uppfoljningsmejl']);
  assert.deepEqual(prompts[1].arguments, [{ name: 'mote', description: 'Mötets namn, datum eller id.', required: true }]);
});

test('vokt_list_meetings', async () => {
  const all = (await counted('vokt_list_meetings', {})).structuredContent;
  assert.equal(all.total, 2);
  assert.deepEqual(all.meetings.map((m) => m.id), [2, 1]);
  assert.deepEqual(all.meetings[1], {
    complete: true, date: '2024-03-05T08:05:59Z', duration_minutes: 60, has_protocol: true, id: 1,
    title: 'Styrelsemöte (5 mars 2024, 09:05)', transcript_source: 'local', url: 'vokt://meeting/1', word_count: 900,
  });
  assert.equal(all.meetings[0].transcript_source, 'cloud');
  const page = (await counted('vokt_list_meetings', { limit: 1, offset: 1 })).structuredContent;
  assert.deepEqual([page.meetings.length, page.offset, page.remaining, page.total], [1, 1, 0, 2]);
  const period = (await counted('vokt_list_meetings', { from: '2024-03-06', to: '2024-03-31' })).structuredContent;
  assert.deepEqual(period.meetings.map((m) => m.id), [2]);
  const wrong = await counted('vokt_list_meetings', { from: '5 mars', limit: 'many' });
  assert.equal(errorText(wrong), 'from ska vara ett datum som ÅÅÅÅ-MM-DD, fick "5 mars".');
});

test('vokt_search_meetings', async () => {
  const found = (await counted('vokt_search_meetings', { query: '  STYRELSE  budgeten ' })).structuredContent;
  assert.equal(found.query, 'STYRELSE  budgeten');
  assert.equal(found.results.length, 1);
  assert.equal(found.results[0].id, 1);
  assert.equal(found.results[0].title, 'Styrelsemöte (5 mars 2024, 09:05)');
  const swedish = (await counted('vokt_search_meetings', { query: 'ÅRETS MÅL', limit: 5 })).structuredContent;
  assert.deepEqual(swedish.results.map((r) => [r.id, r.matches]), [[2, 2]]);
  assert.equal(swedish.results[0].snippet, 'Välkomna till planeringen. Tack, vi börjar med årets mål.');
  assert.deepEqual((await counted('vokt_search_meetings', { query: 'budget', limit: 0 })).structuredContent.results, []);
  assert.equal(errorText(await counted('vokt_search_meetings', {})), 'Ange minst ett sökord med två eller fler bokstäver.');
  assert.equal(errorText(await counted('vokt_search_meetings', { query: ['budget'] })),
    'Ange minst ett sökord med två eller fler bokstäver.');
});

test('vokt_get_transcript', async () => {
  const first = (await counted('vokt_get_transcript', { id: 1 })).structuredContent;
  assert.deepEqual(first.metadata, { complete: true, date: '2024-03-05T08:05:59Z', duration_minutes: 60, offset: 0,
    remaining_turns: 30, total_turns: 150, transcript_source: 'local' });
  assert.equal(first.text.split('\n').length, 120);
  assert.equal(first.text.split('\n')[0], 'Mötet: Mening 0 om budget och styrelse.');
  assert.equal(first.turns, undefined);
  const rest = (await counted('vokt_get_transcript', { id: '1', offset: 140, format: 'turns' })).structuredContent;
  assert.equal(rest.turns.length, 10);
  assert.deepEqual(rest.turns[0], { speaker: 'Mötet', start_seconds: 1400, text: 'Mening 140 om budget och styrelse.' });
  assert.equal(rest.metadata.remaining_turns, 0);
  const named = (await counted('vokt_get_transcript', { id: 2, format: 'turns' })).structuredContent;
  assert.deepEqual(named.turns.map((t) => [t.speaker, t.start_seconds]), [['Åsa', 0], ['Örjan', 5]]);
  const busy = (await counted('vokt_get_transcript', { id: 3 })).structuredContent;
  assert.equal(busy.metadata.note, 'Mötet transkriberas fortfarande. Slutet av texten kan saknas.');
  assert.equal(errorText(await counted('vokt_get_transcript', {})),
    'id saknas. Hämta id med vokt_list_meetings eller vokt_search_meetings.');
  assert.equal(errorText(await counted('vokt_get_transcript', { id: 1.5 })), 'id ska vara ett heltal.');
  assert.equal(errorText(await counted('vokt_get_transcript', { id: 'ett' })), 'id ska vara ett mötes-id, fick "ett".');
  assert.equal(errorText(await counted('vokt_get_transcript', { id: 404 })),
    'Inget möte med id 404 finns i Vokt. Använd vokt_list_meetings eller vokt_search_meetings för att hitta rätt id.');
});

test('vokt_get_protocol', async () => {
  const withMinutes = (await counted('vokt_get_protocol', { id: 1 })).structuredContent;
  assert.deepEqual(withMinutes.protocol, { action_items: ['Anna skickar protokollet', 'Bo bokar nästa möte'],
    ai_generated: true, decisions: ['Budgeten godkänns'], summary: 'Budgeten för 2024 godkändes.', template_used: null });
  const without = (await counted('vokt_get_protocol', { id: ' 2 ' })).structuredContent;
  assert.equal(without.protocol, null);
  assert.equal(without.note, 'Mötet har inget protokoll. Skapa ett i Vokt, eller läs transkriptet med vokt_get_transcript.');
  assert.equal(errorText(await counted('vokt_get_protocol', { id: true })),
    'id saknas. Hämta id med vokt_list_meetings eller vokt_search_meetings.');
});

test('vokt_list_action_items', async () => {
  const all = (await counted('vokt_list_action_items', {})).structuredContent;
  assert.deepEqual([all.total, all.meetings_with_actions, all.ai_generated], [2, 1, true]);
  assert.deepEqual(all.action_items[0], { action: 'Anna skickar protokollet', date: '2024-03-05T08:05:59Z',
    meeting_complete: true, meeting_id: 1, meeting_title: 'Styrelsemöte (5 mars 2024, 09:05)', url: 'vokt://meeting/1' });
  const one = (await counted('vokt_list_action_items', { limit: 1 })).structuredContent;
  assert.deepEqual([one.action_items.length, one.total], [1, 2]);
  const none = (await counted('vokt_list_action_items', { from: '2025-01-01' })).structuredContent;
  assert.deepEqual(none, { action_items: [], meetings_with_actions: 0, total: 0 });
  assert.equal(errorText(await counted('vokt_list_action_items', { to: '2024-3-1' })),
    'to ska vara ett datum som ÅÅÅÅ-MM-DD, fick "2024-3-1".');
});

test('an unknown tool is a protocol error', async () => {
  await assert.rejects(client.callTool({ name: 'vokt_delete_everything', arguments: {} }),
    (e) => e instanceof McpError && e.code === -32602 && e.message.includes('okänt verktyg: vokt_delete_everything'));
});

test('prompts', async () => {
  const lovat = await client.getPrompt({ name: 'vokt_vad_har_jag_lovat' });
  assert.equal(lovat.messages.length, 1);
  assert.equal(lovat.messages[0].role, 'user');
  assert.match(lovat.messages[0].content.text, /^Använd vokt_list_action_items för perioden de senaste 14 dagarna och /);
  const week = await client.getPrompt({ name: 'vokt_vad_har_jag_lovat', arguments: { period: '  den här veckan ' } });
  assert.match(week.messages[0].content.text, /för perioden den här veckan och/);
  const mejl = await client.getPrompt({ name: 'vokt_uppfoljningsmejl', arguments: { mote: ' Styrelsemöte ' } });
  assert.match(mejl.messages[0].content.text, /^Hitta mötet "Styrelsemöte" med vokt_search_meetings/);
  await assert.rejects(client.getPrompt({ name: 'vokt_uppfoljningsmejl', arguments: { mote: '   ' } }),
    (e) => e instanceof McpError && e.code === -32602
      && e.message.includes('okänd prompt eller argument saknas: vokt_uppfoljningsmejl'));
  await assert.rejects(client.getPrompt({ name: 'vokt_uppfoljningsmejl' }), (e) => e.code === -32602);
});

test('ping, one analytics event per tool call, and a clean exit after close', async () => {
  assert.deepEqual(await client.ping(), {});
  for (let i = 0; i < 100 && events.length < toolCalls; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(events.length, toolCalls);
  for (const e of events) {
    assert.equal(e.url, '/capture/');
    assert.equal(e.body.event, 'mcp_call');
    assert.equal(e.body.distinct_id, 'user-1');
    assert.equal(e.body.properties.platform, 'desktop_mcp');
  }
  assert.equal(events.filter((e) => e.body.properties.outcome === 'invalid').length, 9);

  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const started = Date.now();
  await client.close();
  const { code, signal } = await exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok(Date.now() - started < 2000, `exit took ${Date.now() - started} ms`);
});
