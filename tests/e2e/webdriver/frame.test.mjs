// The application frame in the real window of the test build: the start gate against the fake
// cloud service, the title bar's buttons on the GTK window, the close guard's native question,
// the blocked reload keys, the layout across a restart of the program, and screenshots of what
// the user sees (kept as artefacts, not compared).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, artefactDir, endSuite, pageValue, saveScreenshot, waitFor } from "./harness.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const CONFIG = { method: "GET", path: "/api/v1/system/config" };
const remoteConfig = (extra) => ({ maintenance_mode: false, message: "", min_version: "0.1.0", motd: "", ...extra });

const world = new World();
let cloud;
let program;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const visibleText = () => page("return document.body.innerText;");
const waitForText = (text, timeoutMs) =>
  waitFor(async () => (await visibleText()).includes(text), `"${text}" on the screen`, timeoutMs);
const titleButtonCss = (label) => `header[data-drag-region] button[aria-label="${label}"]`;
const titleButton = (label) => program.driver.findElement(By.css(titleButtonCss(label)));
const hasTitleButton = async (label) => (await program.driver.findElements(By.css(titleButtonCss(label)))).length === 1;
const sidebarState = () => page(`return document.getElementById("app-sidebar")?.dataset.state ?? null;`);

// The program's visible X windows, and the window manager's state of one of them.
const programWindows = () => world.xlines("search", "--onlyvisible", "--pid", String(program.pid));
function wmState(id) {
  const text = world.run("xprop", "-id", id, "_NET_WM_STATE", "WM_STATE");
  return {
    maximized: /_NET_WM_STATE_MAXIMIZED_VERT/.test(text) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(text),
    iconic: /window state: Iconic/.test(text),
  };
}

async function launch(config) {
  await cloud.reset();
  if (config) await cloud.script(CONFIG, { body: config });
  program = await world.launch();
}

// The gate asks the service as the page loads, so a reload meets the configuration as a start
// of the program does.
async function reload(config) {
  await cloud.reset();
  await cloud.script(CONFIG, { body: config });
  await program.driver.navigate().refresh();
}

// The title bar's "Stäng": with nothing busy the window closes and the program ends. The page
// goes away under the click, which the driver may then answer with an error: the program's end
// is what counts.
const closeFromTitleBar = () => world.ended(program, async () => {
  const button = await titleButton("Stäng");
  await button.click().catch(() => {});
});

before(async () => {
  await world.start();
  cloud = await world.fakeCloud(CLOUD_API);
});

after(() => endSuite(program, world));

// The gate's screens in the order the page showed them (the test build logs them from before
// its first render), so that a screen too brief for the driver to see is still checked.
const shownScreens = async () => (await page("return window.__voktScreens ?? [];")).map((entry) => entry.screen);

// The checking screen lasts the gate's time limit after each load of the page, which a loaded
// machine may spend before the driver looks: a screenshot counts only when the page still
// shows the checking screen after it was taken, and the page is loaded again for another try.
async function screenshotWhileChecking(name, tries = 3) {
  for (let attempt = 1; attempt <= tries; attempt += 1) {
    await program.driver.navigate().refresh();
    const file = await saveScreenshot(program.driver, name);
    if ((await shownScreens()).join() === "checking") return file;
  }
  fs.rmSync(path.join(artefactDir, name), { force: true });
  console.log(`# ${name}: the checking screen ended before each of ${tries} screenshots (a loaded machine)`);
  return null;
}

test("the gate shows its checking screen while the service is silent, then the interface", async () => {
  // The configuration call never answers: the gate gives up after its time limit.
  await cloud.reset();
  await cloud.script({ ...CONFIG, times: 1000 }, { hang: true });
  program = await world.launch();
  await waitFor(async () => (await sidebarState()) === "expanded", "the interface after the time limit", 30000);
  assert.deepEqual(await shownScreens(), ["checking", "interface"]);
  assert.ok(!(await visibleText()).includes("Ansluter till Vokt..."));
  const seen = (await cloud.requests()).map((r) => `${r.method} ${r.path}`);
  assert.ok(seen.includes("GET /api/v1/system/config"), seen.join(", "));
  assert.ok(seen.includes("POST /api/v1/system/register"), "the first start registers the installation");

  await screenshotWhileChecking("gate-checking.png");
  await waitFor(async () => (await sidebarState()) === "expanded", "the interface after the time limit", 30000);
  assert.deepEqual(await shownScreens(), ["checking", "interface"]);
});

test("the main frame with the sidebar expanded and collapsed", async () => {
  await page("window.scrollTo(0, 0);");
  await saveScreenshot(program.driver, "frame-sidebar-expanded.png");
  await program.driver.findElement(By.css('button[aria-label="Fäll ihop menyn"]')).click();
  await waitFor(async () => (await sidebarState()) === "collapsed", "a collapsed sidebar");
  await waitFor(async () => (await page(`return document.getElementById("app-sidebar").getBoundingClientRect().width;`)) === 56,
    "the narrow sidebar");
  await saveScreenshot(program.driver, "frame-sidebar-collapsed.png");
  await program.driver.findElement(By.css('button[aria-label="Fäll ut menyn"]')).click();
  await waitFor(async () => (await sidebarState()) === "expanded", "the sidebar again");
});

test("the title bar minimises, maximises and restores the GTK window", async () => {
  const windows = programWindows();
  assert.equal(windows.length, 1, "one window on the screen");
  const id = windows[0];
  assert.deepEqual(wmState(id), { maximized: false, iconic: false });

  await titleButton("Maximera").click();
  await waitFor(() => wmState(id).maximized, "the window manager to maximise the window");
  // The page asks again after the resize and offers to restore.
  await waitFor(() => hasTitleButton("Återställ"), "the restore button");

  await titleButton("Återställ").click();
  await waitFor(() => !wmState(id).maximized, "the window restored");
  await waitFor(() => hasTitleButton("Maximera"), "the maximise button again");

  // WebKit's driver answers a click only once the page has drawn after it, and an iconified
  // window draws nothing: when the window goes down before that, the click answers only after
  // the window is shown again. So the click is awaited after the window came back.
  const minimised = titleButton("Minimera").click().then(() => null, (error) => error);
  await waitFor(() => wmState(id).iconic, "the window iconified");
  await world.activate(id);
  await waitFor(() => !wmState(id).iconic, "the window shown again");
  const clickError = await minimised;
  if (clickError) throw clickError;
});

test("F5 and Ctrl+R do not reload the page, typed on the real keyboard", async () => {
  await page(`window.__notReloaded = true; window.__keys = [];
    document.addEventListener("keydown", (e) => window.__keys.push(e.key), true);`);
  await world.activate(programWindows()[0]);
  for (const keys of ["F5", "ctrl+r", "ctrl+shift+r", "ctrl+R"]) world.x("key", "--clearmodifiers", keys);
  // A key the page may see, typed last: once it arrived, every key before it was handled.
  world.x("key", "--clearmodifiers", "x");
  await waitFor(async () => (await page("return window.__keys;")).includes("x"), "the last key");
  assert.equal(await page("return window.__notReloaded === true;"), true, "the page was not loaded anew");
  const keys = await page("return window.__keys;");
  assert.ok(!keys.includes("F5") && !keys.includes("r") && !keys.includes("R"), `keys that got through: ${keys}`);
});

test("a banner and a toast over the frame", async () => {
  await page(`await window.__vokt.invoke("plugin:event|emit",
    { event: "audio-warning", payload: "Mikrofonen ger ingen signal." });`);
  await waitFor(async () => (await page(`return [...document.querySelectorAll("[data-sonner-toast]")]
    .some((t) => t.textContent.includes("Mikrofonen ger ingen signal."));`)), "the warning toast");
  // The banners are part of the frame; the toasts live outside it.
  await waitFor(async () => (await page(`return document.querySelector("main").innerText;`))
    .includes("Mikrofonen ger ingen signal."), "the audio warning banner");
  await saveScreenshot(program.driver, "notice-banner-and-toast.png");
  await page(`await window.__vokt.invoke("plugin:event|emit", { event: "audio-warning-cleared", payload: null });`);
});

test("closing during a recording asks first, and \"Fortsätt\" keeps the window", async () => {
  await page(`await window.__vokt.invoke("init_audio_engine", { device: null });
    await window.__vokt.invoke("start_recording");`);
  assert.equal(await page(`return await window.__vokt.invoke("session_busy");`), true);
  await page(`window.__stillHere = true;`);

  await titleButton("Stäng").click();
  const question = await world.dialog(1);
  assert.equal(question.kind, "message");
  assert.equal(question.title, "Inspelningen är inte färdigsparad");
  assert.equal(question.text, "Inspelningen är inte färdigsparad");
  assert.equal(question.secondary,
    "En inspelning pågår eller transkriberas fortfarande. Stänger du nu kan slutet av texten saknas. " +
    "Ljudet sparas och visas i Inspelningar nästa gång du öppnar Vokt.");
  assert.deepEqual([...question.buttons].sort(), ["Fortsätt", "Stäng ändå"]);
  world.answer(1, { press: "Fortsätt" });

  // The question is gone and the window, its page and the recording are still there.
  await waitFor(() => programWindows().length === 1, "the question to close");
  assert.equal(await page("return window.__stillHere === true;"), true);
  assert.equal(programWindows().length, 1, "the main window is still on the screen");
  assert.equal(await page(`return await window.__vokt.invoke("session_busy");`), true);
});

test("\"Stäng ändå\" ends the program during a recording without asking again", async () => {
  await titleButton("Stäng").click();
  assert.equal((await world.dialog(2)).title, "Inspelningen är inte färdigsparad");
  await world.ended(program, () => world.answer(2, { press: "Stäng ändå" }));
  assert.equal(fs.existsSync(path.join(world.dialogDir, "dialog-3.json")), false, "no second question");
});

test("the layout survives a restart of the program", async () => {
  await launch();
  await waitFor(async () => (await sidebarState()) === "expanded", "an expanded sidebar");
  const edge = program.driver.findElement(By.css('[role="separator"][aria-label="Menyns bredd"]'));
  await edge.sendKeys("\uE014", "\uE014"); // ArrowRight twice: 256 + 2 × 32
  await waitFor(async () => (await edge.getAttribute("aria-valuenow")) === "320", "a wider sidebar");
  // The width glides to its new value: the fold button is clicked where it has come to rest.
  await waitFor(async () => (await page(`return document.getElementById("app-sidebar").getBoundingClientRect().width;`)) === 320,
    "the sidebar drawn at its new width");
  await program.driver.findElement(By.css('button[aria-label="Fäll ihop menyn"]')).click();
  await waitFor(async () => (await sidebarState()) === "collapsed", "a collapsed sidebar");

  await closeFromTitleBar();
  await launch();
  await waitFor(async () => (await sidebarState()) !== null, "the interface");
  assert.equal(await sidebarState(), "collapsed", "the sidebar is still folded");
  await program.driver.findElement(By.css('button[aria-label="Fäll ut menyn"]')).click();
  await waitFor(async () => (await page(`return document.getElementById("app-sidebar").getBoundingClientRect().width;`)) === 320,
    "the sidebar at its stored width");
});

test("maintenance with an empty message stops the interface on the update screen", async () => {
  await reload(remoteConfig({ maintenance_mode: true, message: "" }));
  await waitForText("Uppdatering krävs");
  const text = await visibleText();
  assert.ok(text.includes("Vokt genomgår tillfälligt underhåll."), text);
  assert.ok(text.includes("Ladda ner senaste versionen"), text);
  assert.equal(await sidebarState(), null, "nothing behind the gate is mounted");
  await saveScreenshot(program.driver, "gate-update-required.png");
});

test("a message of the day above the frame", async () => {
  await reload(remoteConfig({ motd: "Välkommen till Vokt: nu med export till PDF." }));
  await waitForText("Välkommen till Vokt: nu med export till PDF.");
  assert.equal(await sidebarState(), "expanded", "as it was left before the reloads");
  await saveScreenshot(program.driver, "notice-motd.png");
});

test("the window cannot be made smaller than its title bar needs, and \"Stäng\" still closes it", async () => {
  const [id] = programWindows();
  await world.activate(id);
  world.x("windowsize", id, "100", "100");
  // The window manager keeps the window at its smallest size; the page learns of it.
  await waitFor(async () => (await page("return innerWidth;")) <= 480 && (await page("return innerHeight;")) <= 320,
    "the window at its smallest size");
  assert.deepEqual(await page("return [innerWidth, innerHeight];"), [480, 320]);
  const button = await page(`
    const b = document.querySelector(arguments[0]);
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, onTop: b === hit || b.contains(hit) };`,
  titleButtonCss("Stäng"));
  assert.ok(button.left >= 0 && button.top >= 0 && button.right <= 480 && button.bottom <= 320, JSON.stringify(button));
  assert.equal(button.onTop, true, "nothing covers the button");
  await saveScreenshot(program.driver, "frame-smallest-window.png");

  // Pressed with the real pointer, the button closes the window (nothing is busy).
  const geometry = Object.fromEntries(world.x("getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
  const x = Number(geometry.X) + Math.round((button.left + button.right) / 2);
  const y = Number(geometry.Y) + Math.round((button.top + button.bottom) / 2);
  await world.ended(program, () => {
    world.x("mousemove", String(x), String(y));
    world.x("click", "1");
  });
});
