// Journey, assistant access: signed in, the user switches access on in the settings; an assistant
// built on the protocol's reference client library starts the server exactly as the settings
// view's Claude Desktop line says, and lists, searches and reads the meetings of the library.
// Once access is off, and again once the user has signed out, every call is refused.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { World, endSuite, saveScreenshot, waitFor } from "./harness.mjs";
import {
  ACCESS_SWITCH,
  budgetMeeting,
  claudeDesktopLine,
  harbourMeeting,
  openView,
  page,
  press,
  seedLibrary,
  signIn,
  signedInCloud,
  waitForText,
} from "./journeyLibrary.mjs";
import { accessOffText, callTool, serverFromConfigLine, withAssistant } from "./mcpClient.mjs";

const world = new World();
let program;
let budget;
let harbour;
let server;

const sessionFile = () => path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop", "mcp-session.json");
const accessButton = (label) => press(program, ACCESS_SWITCH, label);
const ids = (list) => list.map((m) => String(m.id));

before(async () => {
  await world.start();
  await signedInCloud(world);
  program = await world.launch();
  [budget, harbour] = await seedLibrary(program, [budgetMeeting, harbourMeeting]);
  await signIn(program);
  await openView(program, "Inställningar", "AI-assistent (MCP)");
});

after(() => endSuite(program, world));

test("with access on, the assistant started as the settings view shows lists, searches and reads the meetings", async () => {
  await accessButton("På");
  await waitFor(() => fs.existsSync(sessionFile()), "the session file");
  await waitForText(program, "Lägg till Vokt i din assistent");
  const configLine = await claudeDesktopLine(program);
  await saveScreenshot(program.driver, "journey-10-assistant-access-on.png");
  server = serverFromConfigLine(configLine);
  assert.deepEqual(server.args, ["--mcp"]);

  await withAssistant(server, world.env, async (client) => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      "vokt_list_meetings", "vokt_search_meetings", "vokt_get_transcript", "vokt_get_protocol", "vokt_list_action_items",
    ]);

    const list = await callTool(client, "vokt_list_meetings");
    assert.equal(list.error, undefined, list.error);
    assert.deepEqual(ids(list.meetings), ids([harbour, budget]), "newest first");
    assert.equal(list.total, 2);

    const found = await callTool(client, "vokt_search_meetings", { query: "hamnen kajen" });
    assert.deepEqual(ids(found.results), ids([harbour]));
    assert.match(found.results[0].snippet, /hamnen i Luleå/);
    assert.deepEqual(ids((await callTool(client, "vokt_search_meetings", { query: "göteborg" })).results), ids([budget]),
      "matching ignores the case of å, ä, ö and the rest");
    assert.deepEqual((await callTool(client, "vokt_search_meetings", { query: "styrelsen" })).results, []);

    const transcript = await callTool(client, "vokt_get_transcript", { id: budget.id });
    for (const segment of budget.segments) assert.ok(transcript.text.includes(segment.text), `"${segment.text}" in\n${transcript.text}`);
    for (const segment of harbour.segments) assert.ok(!transcript.text.includes(segment.text), "nothing of the other meeting");

    const protocol = await callTool(client, "vokt_get_protocol", { id: harbour.id });
    assert.equal(protocol.protocol.summary, harbour.analysis.summary);
    assert.deepEqual(protocol.protocol.decisions, harbour.analysis.decisions);
    assert.equal(protocol.protocol.ai_generated, true);

    const items = await callTool(client, "vokt_list_action_items");
    assert.deepEqual(JSON.stringify(items).match(/Åsa skriver protokollet\.|Olle beställer stål\./g)?.sort(),
      ["Olle beställer stål.", "Åsa skriver protokollet."]);
  });
});

test("with access switched off the assistant is refused, and again after signing out", async () => {
  assert.ok(server, "the server's command line from the first test");
  const refused = () => withAssistant(server, world.env, (client) => callTool(client, "vokt_list_meetings"));

  await accessButton("Av");
  await waitFor(() => !fs.existsSync(sessionFile()), "the session file to go");
  await saveScreenshot(program.driver, "journey-10-assistant-access-off.png");
  assert.deepEqual(await refused(), { error: accessOffText });

  await accessButton("På");
  await waitFor(() => fs.existsSync(sessionFile()), "the session file again");
  const allowed = await withAssistant(server, world.env, (client) => callTool(client, "vokt_list_meetings"));
  assert.equal(allowed.total, 2, "allowed again once access is back on");

  await page(program)(`window.__voktE2e.auth.getState().clearSession();`);
  await waitFor(() => !fs.existsSync(sessionFile()), "the session file to go after signing out");
  await waitForText(program, "Kräver ett konto.");
  await saveScreenshot(program.driver, "journey-10-assistant-signed-out.png");
  assert.deepEqual(await refused(), { error: accessOffText });
});
