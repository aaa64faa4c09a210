// The journey, step 1: the first start on a fresh data folder passes the start gate and shows
// an empty home view and an empty library. Then a former cloud user (the settings an older
// version left, recording in the cloud) signs in through the system browser, a stand-in here
// that notes the address it was given while the fake cloud service hands over the session, and
// gets the cloud choice once signed in.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { sleep, waitFor } from "./harness.mjs";
import { journeyStep } from "./journey.mjs";

const SITE = "http://127.0.0.1:47606"; // the test build's sign-in site
const expiresAt = Math.floor(Date.now() / 1000) + 3600;
const session = { token: "tok-journey", user: { id: 42, email: "anna.berg@example.se" }, expires_at: expiresAt };

let browserLog;
const journey = journeyStep(1, {
  prepare: async ({ world }) => {
    // The desktop's web browser: a stand-in that notes every address it is asked to open.
    browserLog = path.join(world.dir, "opened-addresses.log");
    const browser = path.join(world.dir, "browser-stand-in.sh");
    fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${browserLog}'\n`, { mode: 0o755 });
    const apps = path.join(world.env.XDG_DATA_HOME, "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      path.join(apps, "browser-stand-in.desktop"),
      `[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=${browser} %u\n` +
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n",
    );
    fs.writeFileSync(
      path.join(world.env.XDG_CONFIG_HOME, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=browser-stand-in.desktop\nx-scheme-handler/https=browser-stand-in.desktop\n",
    );
  },
});
const { world, page } = journey;

const dialogShown = () => page(`return document.querySelector('[role="dialog"]')?.innerText ?? null;`);
// The interface's views come in after the gate (the home view with its account button loads on
// its own) and a menu opens after its button's press: the element is waited for, then pressed.
const click = async (css) => {
  const [element] = await waitFor(async () => {
    const found = await journey.program.driver.findElements(By.css(css));
    return found.length > 0 ? found : null;
  }, css);
  await element.click();
};

test("a fresh start passes the gate to empty views; a former cloud user signs in and gets the cloud choice", async () => {
  const data = path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop");
  assert.equal(fs.statSync(data).mode & 0o777, 0o700, "the data folder is the user's own");
  const screens = await page("return window.__voktScreens.map((s) => s.screen);");
  assert.deepEqual(screens, ["checking", "interface"]);
  assert.ok((await journey.cloud.requests()).some((r) => r.path === "/api/v1/system/config"), "the gate asked the service");

  assert.deepEqual(await journey.rows(), []);
  assert.deepEqual(await page("return window.__voktE2e.transcription.getState().segments;"), []);
  assert.equal(await page(`return document.querySelector('#app-sidebar [aria-current="page"]')?.textContent.trim();`), "Hem");
  await journey.shot("home-empty");
  await journey.openView("Inspelningar");
  await journey.waitForText("Inga inspelningar än.");
  await journey.shot("library-empty");
  await journey.openView("Hem");

  // The settings an older version left for a user who recorded in the cloud.
  await page(`localStorage.setItem("vokt-settings", JSON.stringify({ state: { recordingMode: "cloud" }, version: 9 }));`);
  // This time the service answers the gate late, so the gate's own screen stays up a while.
  await journey.cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1 }, { hang: true });
  await world.ended(journey.program, () => process.kill(journey.program.pid, "SIGTERM"));
  journey.program = await world.launch();
  // The gate gives the service a few seconds; on a slow machine they may be gone by now.
  const screen = () => page("return window.__voktScreens.at(-1)?.screen;");
  if ((await screen()) === "checking") await journey.shot("start-gate");
  else console.log(`# the start gate had passed before its screenshot (${await screen()})`);
  await fetch(`${journey.cloud.url}/__control/release`, {
    method: "POST",
    body: JSON.stringify({ path: "/api/v1/system/config", answer: { status: 200, body: {} } }),
  });
  await waitFor(async () => (await screen()) === "interface", "the interface");
  assert.equal(await page("return window.__voktE2e.settings.getState().cloudChoicePending;"), true);
  await sleep(500);
  assert.equal(await dialogShown(), null, "no choice before signing in");

  await click('button[aria-label="Logga in"]');
  await click('[role="menu"] [role="menuitem"]');
  const address = await waitFor(
    () => fs.existsSync(browserLog) && fs.readFileSync(browserLog, "utf8").trim(),
    "the browser to be asked",
  );
  const opened = new URL(address);
  const nonce = opened.searchParams.get("nonce");
  assert.equal(`${opened.origin}${opened.pathname}`, `${SITE}/desktop-auth`);
  assert.match(nonce, /^[0-9a-f-]{36}$/);
  await journey.shot("signing-in");

  // The user signs in on the site: the service now hands the session over for the nonce.
  await journey.cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: "always" }, { status: 200, body: session });
  await journey.cloud.script({ method: "GET", path: "/api/v1/auth/desktop-poll", times: "always" }, { status: 200, body: session });
  await waitFor(async () => (await dialogShown())?.includes("Välj transkribering"), "the cloud choice", 30000);
  const polls = (await journey.cloud.requests()).filter((r) => r.path === "/api/v1/auth/desktop-poll");
  assert.ok(polls.length > 0 && polls.every((p) => p.query.nonce === nonce), JSON.stringify(polls.map((p) => p.query)));
  assert.equal(await page("return window.__voktE2e.auth.getState().email;"), "anna.berg@example.se");
  await journey.shot("cloud-choice");

  await journey.program.driver
    .findElement(By.xpath('//*[@role="dialog"]//button[.//span[text()="Molnmodellen (KB-Whisper Large)"]]'))
    .click();
  await waitFor(async () => (await dialogShown()) === null, "the choice to close");
  const settings = await page(`const s = window.__voktE2e.settings.getState();
    return { cloudChoicePending: s.cloudChoicePending, recordingMode: s.recordingMode };`);
  assert.deepEqual(settings, { cloudChoicePending: false, recordingMode: "cloud" });
  await waitFor(async () => (await journey.program.driver.findElements(By.css('button[aria-label="anna.berg@example.se"]'))).length === 1,
    "the account button with the user's address");
  await journey.shot("signed-in-cloud");
  assert.equal(fs.readFileSync(browserLog, "utf8").trim().split("\n").length, 1, "the browser was opened once");
});
