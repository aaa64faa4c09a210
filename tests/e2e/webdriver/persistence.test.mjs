// What the interface keeps in the web view's storage, across restarts of the real program: the
// settings and the signed-in account come back; an account whose time ran out while the
// program was closed is removed at start; the web view's files, which hold the session, are the
// user's alone (files 0600, folders 0700), also those an earlier run left readable by all.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { World, endSuite, pageValue, waitFor } from "./harness.mjs";

const CLOUD_API = 47607;

const world = new World();
let cloud;
let program;

const page = (body, ...args) => pageValue(program.driver, body, ...args);

// SIGTERM is the program's exit request: handled like closing the window, nothing busy.
const restart = async () => {
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  program = await world.launch();
};

const storedState = () => page(`
  const s = window.__voktE2e.settings.getState();
  const account = window.__voktE2e.auth.getState();
  return {
    settings: { pauseBreakMs: s.pauseBreakMs, localAudioRetention: s.localAudioRetention,
      transcriptionLanguage: s.transcriptionLanguage, autoAnalyze: s.autoAnalyze, inputDevice: s.inputDevice },
    auth: { token: account.token, userId: account.userId, email: account.email, expiresAt: account.expiresAt,
      isSignedIn: account.isSignedIn },
    authRecord: localStorage.getItem("vokt_auth"),
    settingsRecord: JSON.parse(localStorage.getItem("vokt-settings") ?? "null"),
  };`);

before(async () => {
  await world.start();
  cloud = await world.fakeCloud(CLOUD_API);
  // The keep-alive refreshes a stored session at start; the service is out, so the session
  // stays as it was stored.
  await cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: 1000 }, { status: 503, body: { detail: "Tillfälligt otillgänglig" } });
  program = await world.launch();
});

after(() => endSuite(program, world));

test("settings and the signed-in account survive a restart of the program", async () => {
  const fresh = await storedState();
  assert.equal(fresh.auth.isSignedIn, false);
  assert.equal(fresh.authRecord, null);

  const expiresAt = Math.floor(Date.now() / 1000) + 7 * 24 * 3600;
  await page(`
    const s = window.__voktE2e.settings.getState();
    s.setPauseBreakMs(2750);
    s.setLocalAudioRetention("days_90");
    s.setTranscriptionLanguage("en");
    s.setAutoAnalyze(false);
    s.setInputDevice("fakemic");
    window.__voktE2e.auth.getState().setSession("token-42-abc", { id: 42, email: "eva@example.se" }, arguments[0]);`,
  expiresAt);
  const before = await storedState();

  await restart();
  const after = await storedState();
  assert.deepEqual(after.settings, {
    pauseBreakMs: 2750, localAudioRetention: "days_90", transcriptionLanguage: "en", autoAnalyze: false, inputDevice: "fakemic",
  });
  assert.deepEqual(after.auth, { token: "token-42-abc", userId: "42", email: "eva@example.se", expiresAt, isSignedIn: true });
  // The session read back at start is the one the keep-alive presents to the service.
  await waitFor(async () => (await cloud.requests()).some((r) => r.path === "/api/v1/auth/desktop-refresh" &&
    r.headers.authorization === "Bearer token-42-abc"), "a refresh with the stored token");
  assert.equal(after.settingsRecord.version, 10);
  assert.deepEqual(after.settingsRecord, before.settingsRecord, "the stored record is read back as it was written");
});

test("an account record that expired while the program was closed is removed at start", async () => {
  // Written as the page would have left it: valid when stored, out of time now. The running
  // page signs out first, so that nothing of it writes the record again.
  await page(`window.__voktE2e.auth.getState().clearSession();
    localStorage.setItem("vokt_auth", JSON.stringify({
    token: "old-token", userId: "42", email: "eva@example.se", expiresAt: arguments[0], isSignedIn: true }));`,
  Math.floor(Date.now() / 1000) - 60);

  await restart();
  const state = await storedState();
  assert.equal(state.authRecord, null, "the record is gone");
  assert.deepEqual(state.auth, { token: null, userId: null, email: null, expiresAt: null, isSignedIn: false });
  assert.equal(state.settings.pauseBreakMs, 2750, "the settings stay");
});

// Every file and folder below `folder` with its permission bits, links left out.
function modes(folder) {
  const found = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const full = path.join(dir, name);
      const info = fs.lstatSync(full);
      if (info.isSymbolicLink()) continue;
      found[path.relative(folder, full) + (info.isDirectory() ? "/" : "")] = info.mode & 0o777;
      if (info.isDirectory()) walk(full);
    }
  };
  walk(folder);
  return found;
}

test("the web view's files, which hold the session, are the user's alone", async () => {
  const webview = path.join(world.dir, "data", "com.vokt.desktop", "webview");
  await page(`window.__voktE2e.auth.getState().setSession("token-77-def", { id: 77, email: "eva@example.se" }, arguments[0]);`,
    Math.floor(Date.now() / 1000) + 3600);
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  // As an earlier run may have left them: readable by everyone.
  for (const [name, mode] of Object.entries(modes(webview))) {
    fs.chmodSync(path.join(webview, name), name.endsWith("/") ? mode | 0o755 : mode | 0o644);
  }
  fs.mkdirSync(path.join(webview, "data", "gammal"), { mode: 0o755 });
  fs.writeFileSync(path.join(webview, "data", "gammal", "rest.db"), "x", { mode: 0o644 });
  // And the storage of the page made anew in the next run, by the web view's own processes.
  fs.rmSync(path.join(webview, "data", "localstorage"), { recursive: true });

  program = await world.launch();
  await page(`window.__voktE2e.auth.getState().setSession("token-77-def", { id: 77, email: "eva@example.se" }, arguments[0]);
    localStorage.setItem("vokt-e2e-probe", "x".repeat(10000));`, Math.floor(Date.now() / 1000) + 3600);
  // Once the program has ended, everything the web view had to write is written.
  await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
  const found = modes(webview);
  assert.ok(Object.keys(found).some((name) => name.startsWith("data/localstorage/") && !name.endsWith("/")),
    `the page's storage, written in this run: ${Object.keys(found)}`);
  const wide = Object.entries(found).filter(([name, mode]) => (name.endsWith("/") ? mode !== 0o700 : (mode & 0o077) !== 0));
  assert.deepEqual(wide.map(([name, mode]) => `${name} ${mode.toString(8)}`), [], "files or folders others may read");
  program = await world.launch();
  assert.equal((await storedState()).auth.token, "token-77-def", "the session is read back");
});
