// The updater of the real program in its release layout (`vokt` beside `vokt-window.so`):
// a key pair made here, a loopback update server, and the update offered through the page.
// A good update replaces both files and the restarted program runs the new version, in the
// window and as `vokt --mcp`; an older build replayed under a newer version, a bad signature
// and a cut-off download each leave the installation as it was, and the log says why.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { World, inPage, waitFor } from "./harness.mjs";

const OLD_LAYOUT = process.env.VOKT_RELEASE_LAYOUT_OLD;
const NEW_LAYOUT = process.env.VOKT_RELEASE_LAYOUT_NEW;
const OLD_VERSION = process.env.VOKT_OLD_VERSION;
const NEW_VERSION = process.env.VOKT_NEW_VERSION;
const LATER_VERSION = "99.0.0";
const RELEASE_FILES = ["vokt", "vokt-window.so"];

const world = new World();
let folder; // holds the installation "vokt" and nothing else
let install;
let keys;
let updates; // the update server: path -> { status, body, cutAfter }
const requests = [];

const bytesOf = (file) => fs.readFileSync(file);

function archive(layout, name) {
  const file = path.join(world.dir, name);
  execFileSync("tar", ["--format=ustar", "-C", layout, "-cf", file, ...RELEASE_FILES]);
  return file;
}

// The ".minisig" text of `file`, its trusted comment naming `version`.
function sign(file, version) {
  execFileSync("minisign", ["-S", "-s", path.join(keys, "key.sec"), "-m", file, "-x", `${file}.minisig`,
    "-t", `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(file)}\tversion:${version}`],
  { stdio: "ignore" });
  return fs.readFileSync(`${file}.minisig`, "utf8");
}

function offer(version, body, signature, cutAfter) {
  updates = {
    "/update-manifest.json": {
      status: 200,
      body: JSON.stringify({
        version,
        notes: "Nytt",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${updateServer.url}/release.tar`, signature: Buffer.from(signature).toString("base64") } },
      }),
    },
    "/release.tar": { status: 200, body, cutAfter },
  };
}

let updateServer;

function startUpdateServer() {
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const route = updates?.[req.url];
    if (!route) return void res.writeHead(404).end();
    res.writeHead(route.status, { "Content-Length": Buffer.byteLength(route.body) });
    if (route.cutAfter === undefined) return void res.end(route.body);
    res.write(Buffer.from(route.body).subarray(0, route.cutAfter), () => res.destroy());
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => server.close(r)),
  })));
}

const logFile = () => path.join(world.dir, "data", "com.vokt.desktop", "logs", "vokt.log");
const log = () => (fs.existsSync(logFile()) ? fs.readFileSync(logFile(), "utf8") : "");
const startedVersions = () => [...log().matchAll(/=== Vokt (\S+) \(linux\) startad/g)].map((m) => m[1]);

function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// The files of the installation compared with a layout, and nothing left beside it.
function expectInstalled(layout) {
  for (const name of RELEASE_FILES)
    assert.ok(bytesOf(path.join(install, name)).equals(bytesOf(path.join(layout, name))), `${name} of ${layout}`);
  assert.deepEqual(fs.readdirSync(install).sort(), RELEASE_FILES);
  assert.deepEqual(fs.readdirSync(folder), ["vokt"]);
}

// The files of the installation that a running program has mapped, each once, and whether
// any of them is a file that has since been replaced.
function mappedFromInstall(pid) {
  const lines = fs.readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").filter((l) => l.includes(install + "/"));
  const files = new Set(lines.map((l) => l.slice(l.indexOf(install + "/")).replace(/ \(deleted\)$/, "")));
  return { files: [...files].map((f) => path.relative(install, f)).sort(), replaced: lines.some((l) => l.endsWith("(deleted)")) };
}

function mcpVersion() {
  const request = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "test", version: "1" } } });
  const run = spawnSync(path.join(install, "vokt"), ["--mcp"], {
    input: request + "\n", env: { ...world.env, VOKT_DATA_DIR: path.join(world.dir, "mcp-data") }, encoding: "utf8",
    timeout: 20000,
  });
  const answer = run.stdout.split("\n").filter(Boolean).map((line) => JSON.parse(line)).find((m) => m.id === 1);
  return answer?.result?.serverInfo?.version;
}

// Starts the installed program under WebDriver; its page and the update toast it shows.
async function launch() {
  const before = startedVersions().length;
  const program = await world.launch(path.join(install, "vokt"));
  await waitFor(() => startedVersions().length > before, "the program's first log line");
  return program;
}

async function toast(driver, title) {
  return waitFor(async () => (await inPage(driver, `
    const t = [...document.querySelectorAll("[data-sonner-toast]")].find((e) => e.textContent.includes(${JSON.stringify(title)}));
    return t ? t.textContent : null;`)).value, `the toast "${title}"`, 30000);
}

async function clickUpdate(driver) {
  const r = await inPage(driver, `
    const b = [...document.querySelectorAll("[data-sonner-toast] button")].find((e) => e.textContent === "Uppdatera nu");
    if (!b) throw new Error("no button");
    b.click();
    return true;`);
  assert.equal(r.error, undefined);
}

before(async () => {
  assert.ok(OLD_LAYOUT && NEW_LAYOUT, "the release layouts of the test build");
  await world.start();
  keys = path.join(world.dir, "keys");
  fs.mkdirSync(keys);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", path.join(keys, "key.pub"), "-s", path.join(keys, "key.sec")],
    { stdio: "ignore" });
  updateServer = await startUpdateServer();
  world.env.VOKT_TEST_UPDATER_ENDPOINT = `${updateServer.url}/update-manifest.json`;
  world.env.VOKT_TEST_UPDATER_PUBKEY = Buffer.from(fs.readFileSync(path.join(keys, "key.pub"))).toString("base64");
  folder = path.join(world.dir, "opt");
  install = path.join(folder, "vokt");
  fs.mkdirSync(install, { recursive: true });
  for (const name of RELEASE_FILES) fs.copyFileSync(path.join(OLD_LAYOUT, name), path.join(install, name));
  fs.chmodSync(path.join(install, "vokt"), 0o755);
});

after(async () => {
  await updateServer?.close();
  await world.stop();
});

test("a good update replaces the program and its window module; the restarted program runs the new version", async () => {
  const tar = archive(NEW_LAYOUT, "new.tar");
  offer(NEW_VERSION, bytesOf(tar), sign(tar, NEW_VERSION));
  const program = await launch();
  assert.deepEqual(startedVersions(), [OLD_VERSION]);
  assert.match(await toast(program.driver, "Ny version av Vokt tillgänglig"), new RegExp(`v${NEW_VERSION} är klar`));
  await clickUpdate(program.driver);

  const restarted = Number(await waitFor(() => log().match(/Vokt startas om \(ny process (\d+)\)/)?.[1],
    "the restart", 60000));
  await world.ended(program);
  await waitFor(() => startedVersions().length === 2, "the restarted program's first log line", 30000);
  assert.deepEqual(startedVersions(), [OLD_VERSION, NEW_VERSION]);
  assert.match(log(), new RegExp(`UPDATER: uppdateringen ${NEW_VERSION} är installerad i ${install} `));
  expectInstalled(NEW_LAYOUT);
  assert.deepEqual(mappedFromInstall(restarted), { files: RELEASE_FILES, replaced: false },
    "the restarted program runs the installed files");
  assert.equal(mcpVersion(), NEW_VERSION);
  process.kill(restarted, "SIGTERM");
  await waitFor(() => !alive(restarted), "the restarted program to end", 30000);
  await waitFor(() => !world.busName("com.vokt.desktop"), "the single-instance name to be free");
});

test("an older build replayed under a newer version is refused before it is downloaded", async () => {
  const tar = archive(OLD_LAYOUT, "old.tar");
  offer(LATER_VERSION, bytesOf(tar), sign(tar, OLD_VERSION));
  requests.length = 0;
  const program = await launch();
  await waitFor(() => log().includes(
    `UPDATER: sökningen efter uppdateringar misslyckades: Uppdateringens signatur gäller inte version ${LATER_VERSION}`),
  "the refusal in the log", 30000);
  const shown = await inPage(program.driver, `return document.body.textContent.includes("Ny version av Vokt");`);
  assert.equal(shown.value, false, "no update is offered");
  assert.deepEqual(requests, ["/update-manifest.json"]);
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  expectInstalled(NEW_LAYOUT);
  assert.equal(startedVersions().at(-1), NEW_VERSION);
});

for (const { name, prepare, reason } of [
  {
    name: "a bad signature",
    prepare: (tar) => offer(LATER_VERSION, Buffer.concat([bytesOf(tar), Buffer.from("x")]), sign(tar, LATER_VERSION)),
    reason: "Uppdateringens signatur stämmer inte",
  },
  {
    name: "a cut-off download",
    prepare: (tar) => offer(LATER_VERSION, bytesOf(tar), sign(tar, LATER_VERSION), 4096),
    reason: "bröts av",
  },
]) {
  test(`${name} leaves the installed program as it was`, async () => {
    const tar = archive(OLD_LAYOUT, "later.tar");
    prepare(tar);
    const program = await launch();
    await toast(program.driver, "Ny version av Vokt tillgänglig");
    await clickUpdate(program.driver);
    await toast(program.driver, "Uppdateringen misslyckades");
    assert.match(log(), new RegExp(`UPDATER: uppdateringen ${LATER_VERSION.replaceAll(".", "\\.")} kunde inte installeras: .*${reason}`));
    await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
    expectInstalled(NEW_LAYOUT);
    const again = await launch();
    await world.ended(again, () => process.kill(again.pid, "SIGTERM"));
    assert.equal(startedVersions().at(-1), NEW_VERSION);
    assert.equal(mcpVersion(), NEW_VERSION);
  });
}
