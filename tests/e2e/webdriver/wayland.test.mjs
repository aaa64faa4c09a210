// The real window of the test build under Wayland alone: weston's headless back end with the
// pixman renderer, no X display. The start, the title bar (its move and its minimise), the
// window's sizes, the native dialogs and screenshots of the compositor's output (kept as
// artefacts, "wayland-*.png", and the window's part of them at 1040×720 and 1024×640,
// "wayland-window-<size>.png").
//
// A headless weston has no seat: no pointer and no keyboard reach any client, and WebKit's
// WebDriver sends its input into the page alone, past GTK. So the page can ask for a move, but
// the compositor is never asked (a move needs a seat and the serial of a press on it), and a press
// in the resize band along the window's edges never reaches GTK, here or under X. What can be seen
// is seen from the compositor's side: weston's scene graph and the requests the program sent it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { within } from "./bounded.mjs";
import { endSuite, pageValue, painted, startSuite, waitFor } from "./harness.mjs";
import { cropPng } from "./pngCrop.mjs";
import { WaylandWorld } from "./weston.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const OUTPUT = { width: 1280, height: 800 };

const world = new WaylandWorld(OUTPUT);
let program;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const pageSize = () => page("return [innerWidth, innerHeight];");
const programWindows = () => world.windows().filter((w) => w.pid === program.pid);
const alive = () => fs.existsSync(`/proc/${program.pid}/stat`) &&
  !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${program.pid}/stat`, "utf8"));
// The last geometry the program gave the compositor for its main window (the first surface it
// gave one for), as [x, y, width, height] inside its surface, the shadow left out; or null.
function mainGeometry() {
  const sent = world.requests(/^xdg_surface@\d+\.set_window_geometry\(/);
  if (sent.length === 0) return null;
  const main = sent[0].split(".")[0];
  return /\((-?\d+), (-?\d+), (\d+), (\d+)\)$/
    .exec(sent.filter((line) => line.startsWith(`${main}.`)).at(-1)).slice(1).map(Number);
}
const lastGeometry = () => mainGeometry()?.slice(2) ?? null;
// The main window's place on the output: where weston put its surface, and where the window
// begins in it.
function mainWindowRect() {
  const [gx, gy, width, height] = mainGeometry();
  const view = programWindows().find((w) => w.title === "Vokt");
  return { x: view.x + gx, y: view.y + gy, width, height };
}
const titleButton = (label) => program.driver.findElement(By.css(`header[data-drag-region] button[aria-label="${label}"]`));

// After the page's fonts and two animation frames, weston's own screenshot of its output.
async function screenshot(name) {
  await painted(program.driver);
  const shot = await world.screenshot(name);
  assert.deepEqual([shot.width, shot.height], [OUTPUT.width, OUTPUT.height], `${name}: the whole output`);
  return shot;
}

// As screenshot, and the main window's part of it kept as "wayland-window-<width>x<height>.png".
async function windowScreenshot(name) {
  const shot = await screenshot(name);
  const rect = mainWindowRect();
  assert.deepEqual([rect.width, rect.height], await pageSize(), "the window is the page");
  const file = path.join(path.dirname(shot.file), `wayland-window-${rect.width}x${rect.height}.png`);
  fs.writeFileSync(file, cropPng(fs.readFileSync(shot.file), rect));
}

// The page's window set to a size through WebDriver (the program resizes its own window, as a
// Wayland client must); the page and the compositor both see it.
async function resizeTo(width, height, expected = [width, height]) {
  await program.driver.manage().window().setRect({ width, height });
  await waitFor(async () => (await pageSize()).join() === expected.join(), `a page of ${expected.join("×")}`);
  await waitFor(() => lastGeometry()?.join() === expected.join(), `the compositor told ${expected.join("×")}`);
}

before(async () => {
  program = await startSuite(world, CLOUD_API);
});

after(() => endSuite(program, world));

test("the program comes up on Wayland alone: one window, titled \"Vokt\", 1040×720, drawing the start view", async () => {
  const environ = fs.readFileSync(`/proc/${program.pid}/environ`, "utf8").split("\0");
  assert.ok(!environ.some((v) => v.startsWith("DISPLAY=")), "no X display to fall back on");
  assert.ok(environ.includes(`WAYLAND_DISPLAY=${world.socket}`), "weston's own socket");

  assert.deepEqual(await pageSize(), [1040, 720], "the configured size in logical pixels");
  assert.equal(await page("return document.title;"), "Vokt");
  await waitFor(() => programWindows().length === 1, "the window in weston's scene graph");
  assert.equal(programWindows()[0].title, "Vokt");
  assert.deepEqual(lastGeometry(), [1040, 720], "the window's geometry, its shadow left out");
  assert.ok(world.requests(/^xdg_toplevel@\d+\.set_min_size\(480, 320\)$/).length > 0,
    "the compositor knows the smallest size");
  await windowScreenshot("wayland-start-1040x720.png");
});

test("the compositor knows the window by the name of the program's desktop entry", async () => {
  // Under Wayland the icon and name a desktop shows for a window come from this id alone.
  assert.equal(programWindows()[0]?.appId, "com.vokt.desktop");
});

test("a press on the title bar asks for a move; without a pointer the window stays and the program goes on", async () => {
  const [where] = programWindows();
  // The product's name in the bar: no button, so the press is the bar's own and asks for a move.
  await program.driver.findElement(By.css("header[data-drag-region] span")).click();
  // A command asked after the press is answered after it: the program has handled the move.
  assert.equal(await page(`return await window.__vokt.invoke("plugin:app|name");`), "Vokt");
  assert.equal(alive(), true, "the program is still running");
  assert.deepEqual(world.requests(/^xdg_toplevel@\d+\.move\(/), [], "no move without a seat to move with");
  const [now] = programWindows();
  assert.deepEqual([now.x, now.y, now.width, now.height], [where.x, where.y, where.width, where.height]);
});

test("the window's sizes: 1024×640, the smallest the title bar needs, and maximised by the title bar", async () => {
  await resizeTo(1024, 640);
  await windowScreenshot("wayland-1024x640.png");

  // GTK keeps the page at its smallest size and has told the compositor so, which stops a resize
  // by the compositor there as well.
  await resizeTo(100, 100, [480, 320]);
  const close = await page(`const r = document.querySelector('header[data-drag-region] button[aria-label="Stäng"]')
    .getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];`);
  assert.ok(close[0] >= 0 && close[1] >= 0 && close[2] <= 480 && close[3] <= 320, JSON.stringify(close));
  await screenshot("wayland-smallest-480x320.png");
  await resizeTo(1040, 720);

  await titleButton("Maximera").click();
  await waitFor(async () => (await pageSize()).join() === `${OUTPUT.width},${OUTPUT.height}`, "a page as large as the output");
  await waitFor(async () => (await page(`return await window.__vokt.invoke("plugin:window|is_maximized");`)) === true,
    "maximised");
  await screenshot("wayland-maximised.png");
  await waitFor(async () => (await program.driver.findElements(By.css('header[data-drag-region] button[aria-label="Återställ"]')))
    .length === 1, "the restore button");
  await titleButton("Återställ").click();
  await waitFor(async () => (await pageSize()).join() === "1040,720", "the window restored");
});

test("native dialogs come up as the window's own and their answers reach the page", async () => {
  await page(`window.__asked = window.__vokt.invoke("plugin:dialog|message", { message: "Vill du spara mötet?",
    title: "Spara mötet", kind: "warning", buttons: "YesNo", okLabel: "Spara", cancelLabel: "Avbryt" });`);
  const question = await world.dialog(1);
  assert.deepEqual([question.kind, question.title, question.text, question.secondary],
    ["message", "Spara mötet", "Spara mötet", "Vill du spara mötet?"]);
  assert.deepEqual([...question.buttons].sort(), ["Avbryt", "Spara"]);
  await waitFor(() => programWindows().some((w) => w.title === "Spara mötet"), "the question in weston's scene graph");
  assert.equal(programWindows().find((w) => w.title === "Spara mötet").appId, "com.vokt.desktop", "the program's own");
  // Made a child of the main window, so that the compositor keeps it over it.
  assert.ok(world.requests(/^xdg_toplevel@\d+\.set_parent\(xdg_toplevel@\d+\)$/).length > 0, "the dialog's parent");
  await screenshot("wayland-dialog-message.png");
  world.answer(1, { press: "Spara" });
  assert.equal(await page("return await window.__asked;"), true);
  await waitFor(() => programWindows().length === 1, "the question gone from the screen");

  const target = path.join(world.dir, "home", "möte.txt");
  await page(`window.__saved = window.__vokt.invoke("plugin:dialog|save",
    { title: "Exportera", defaultPath: "möte.txt", filters: [{ name: "Text", extensions: ["txt"] }] });`);
  const save = await world.dialog(2);
  assert.deepEqual([save.kind, save.title, save.name], ["save", "Exportera", "möte.txt"]);
  await waitFor(() => programWindows().some((w) => w.title === "Exportera"), "the save dialog in weston's scene graph");
  assert.equal(programWindows().find((w) => w.title === "Exportera").appId, "com.vokt.desktop", "the program's own");
  await screenshot("wayland-dialog-save.png");
  world.answer(2, { save: target, press: "Spara" });
  assert.equal(await page("return await window.__saved;"), target);
  await waitFor(() => programWindows().length === 1, "the save dialog gone from the screen");
  assert.equal(alive(), true);
});

// Last: under Wayland a program cannot bring back a window it minimised (the shell protocol has
// no request for it, and weston 10 offers no activation), so the window stays hidden.
test("the title bar's \"Minimera\" asks the compositor to minimise, and weston hides the window", async () => {
  await within(20000, titleButton("Minimera").click(), "the click on \"Minimera\"");
  await waitFor(() => world.requests(/^xdg_toplevel@\d+\.set_minimized\(\)$/).length === 1, "the request to minimise");
  await waitFor(() => programWindows().length === 0, "the window hidden from the output");
  assert.equal(await page(`return await window.__vokt.invoke("plugin:app|name");`), "Vokt", "the program goes on");
});
