// The library page and the settings in the real window of the test build: assistant access
// writes and removes "mcp-session.json", an MCP server of the program reads the library only
// while access is on and the user signed in, "Öppna mapp" reaches the desktop's folder handler,
// and screenshots of both views (kept as artefacts, not compared).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { World, endSuite, pageValue, saveScreenshot, sourceDir, waitFor } from "./harness.mjs";
import { runTool } from "./bounded.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const sdk = path.join(sourceDir, "tests/mcp/node/node_modules/@modelcontextprotocol/sdk/dist/esm/client");

const world = new World();
let cloud;
let program;
let folderLog;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const waitForText = (text) =>
  waitFor(async () => (await page("return document.body.innerText;")).includes(text), `"${text}" on the screen`);
const press = (selector, label) =>
  page(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!b) throw new Error("no button " + arguments[1]); b.click();`,
    selector,
    label,
  );
const accessButton = (label) => press('[role="group"][aria-label="Låt min AI-assistent läsa mina möten"] button', label);
const sessionFile = () => path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop", "mcp-session.json");

// One MCP server of the program started as an assistant starts it; the answer of one tool call.
async function listMeetings() {
  const { Client } = await import(path.join(sdk, "index.js"));
  const { StdioClientTransport } = await import(path.join(sdk, "stdio.js"));
  const transport = new StdioClientTransport({ command: process.env.VOKT_BIN, args: ["--mcp"], env: world.env, stderr: "ignore" });
  const client = new Client({ name: "vokt-e2e", version: "1.0.0" });
  await client.connect(transport);
  try {
    return await client.callTool({ name: "vokt_list_meetings", arguments: {} });
  } finally {
    await client.close();
  }
}

before(async () => {
  await world.start();
  // A stand-in for the desktop's folder handler: it notes every folder it is asked to show.
  folderLog = path.join(world.dir, "opened-folders.log");
  const probe = path.join(world.dir, "folder-probe.sh");
  fs.writeFileSync(probe, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${folderLog}'\n`, { mode: 0o755 });
  const apps = path.join(world.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "folder-probe.desktop"),
    `[Desktop Entry]\nType=Application\nName=Folder probe\nExec=${probe} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(world.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\ninode/directory=folder-probe.desktop\n",
  );

  cloud = await world.fakeCloud(CLOUD_API);
  await cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1000 }, { body: { mcp_available: true } });
  await cloud.script(
    { method: "POST", path: "/api/v1/auth/desktop-refresh", times: 1000 },
    { status: 503, body: { detail: "Tillfälligt otillgänglig" } },
  );
  program = await world.launch();
});

after(() => endSuite(program, world));

test("assistant access writes the session file, and the MCP server reads only while it is on and signed in", async () => {
  const expiresAt = Math.floor(Date.now() / 1000) + 3600;
  await page(
    `window.__voktE2e.auth.getState().setSession("tok-42", { id: 42, email: "eva@example.se" }, arguments[0]);`,
    expiresAt,
  );
  await press("#app-sidebar button", "Inställningar");
  await waitForText("AI-assistent (MCP)");
  await accessButton("På");
  await waitFor(() => fs.existsSync(sessionFile()), "the session file");
  assert.equal(fs.statSync(sessionFile()).mode & 0o777, 0o600);
  assert.deepEqual(
    (({ user_id, token, plan, exp }) => ({ user_id, token, plan, exp }))(JSON.parse(fs.readFileSync(sessionFile(), "utf8"))),
    { user_id: "42", token: "tok-42", plan: "pro", exp: expiresAt },
  );
  await waitForText("claude mcp add --transport stdio vokt -- '");
  const line = await page(
    `return [...document.querySelectorAll("pre")].map((e) => e.textContent).find((t) => t.startsWith("claude mcp add"));`,
  );
  assert.match(line, /^claude mcp add --transport stdio vokt -- '\/.+' --mcp$/);
  await saveScreenshot(program.driver, "settings-view.png");

  const allowed = await listMeetings();
  assert.notEqual(allowed.isError, true, JSON.stringify(allowed));

  await accessButton("Av");
  await waitFor(() => !fs.existsSync(sessionFile()), "the session file to go");
  assert.equal((await listMeetings()).isError, true);

  await accessButton("På");
  await waitFor(() => fs.existsSync(sessionFile()), "the session file again");
  await page(`window.__voktE2e.auth.getState().clearSession();`);
  await waitFor(() => !fs.existsSync(sessionFile()), "the session file to go after signing out");
  assert.equal((await listMeetings()).isError, true);
});

test("the library's folder button reaches the desktop's folder handler", async () => {
  await press("#app-sidebar button", "Inspelningar");
  await waitForText("Inspelningar som ligger på den här datorn");
  await saveScreenshot(program.driver, "recordings-view.png");
  await press("header button", "Öppna mapp");
  const folder = await waitFor(
    () => fs.existsSync(folderLog) && fs.readFileSync(folderLog, "utf8").trim(),
    "the folder handler to be asked",
  );
  assert.match(decodeURIComponent(folder), new RegExp(`${world.env.XDG_DATA_HOME}/com\\.vokt\\.desktop`));
});

test("the copied command line names the program at an awkward path as one word, followed by --mcp alone", async () => {
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  const marker = path.join(world.dir, "ran");
  // Run from world.dir, the commands in the name would leave the file "ran" there.
  const folder = path.join(world.dir, `it's a $(touch ran) \`touch ran\` "dir"`);
  fs.mkdirSync(folder);
  const copy = path.join(folder, "vokt");
  fs.copyFileSync(process.env.VOKT_TEST_BUILD, copy);
  fs.chmodSync(copy, 0o755);
  program = await world.launch(copy);
  await page(
    `window.__voktE2e.auth.getState().setSession("tok-42", { id: 42, email: "eva@example.se" }, arguments[0]);`,
    Math.floor(Date.now() / 1000) + 3600,
  );
  await press("#app-sidebar button", "Inställningar");
  await waitForText("claude mcp add --transport stdio vokt -- '");
  const lines = await page(`return [...document.querySelectorAll("pre")].map((e) => e.textContent);`);
  assert.equal(JSON.parse(lines[0]).mcpServers.vokt.command, copy);
  // Stand-ins for the assistants' programs print the words they were given.
  const standIns = 'claude() { for a; do printf "%s\\0" "$a"; done; }; codex() { claude "$@"; }; ';
  for (const line of lines.slice(1)) {
    const words = runTool("/bin/sh", ["-c", standIns + line], { encoding: "utf8", cwd: world.dir }).split("\0").slice(0, -1);
    assert.deepEqual(words.slice(words.indexOf("--") + 1), [copy, "--mcp"]);
  }
  assert.equal(fs.existsSync(marker), false, "nothing in the path was run");
});
