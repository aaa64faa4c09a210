// A dialog in the real window of the test build: the cloud choice keeps the real keyboard's Tab
// inside while the GTK window's title bar still minimises and closes the window.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { World, endSuite, pageValue, saveScreenshot, startSuite, waitFor } from "./harness.mjs";

const CLOUD_API = 47607; // the test build's cloud address

const world = new World();
let program;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
// A press of the real pointer on a title bar button (the page has no say in where it lands).
async function pressTitleButton(id, label) {
  const [x, y] = await page(`const r = document.querySelector('header[data-drag-region] button[aria-label="${label}"]').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`);
  world.x("mousemove", "--window", id, String(x), String(y), "click", "1");
}
const programWindows = () => world.xlines("search", "--onlyvisible", "--pid", String(program.pid));
const iconic = (id) => /window state: Iconic/.test(world.run("xprop", "-id", id, "WM_STATE"));
const focusInDialog = `return document.querySelector('[role="dialog"]')?.contains(document.activeElement) === true;`;

before(async () => {
  program = await startSuite(world, CLOUD_API);
});

after(() => endSuite(program, world));

test("the cloud choice keeps Tab inside; the title bar still minimises and closes the window", async () => {
  // A signed-in former cloud user: the cloud choice opens over the frame.
  await page(`window.__voktTabs = 0; window.__voktFocusOutside = [];
    document.addEventListener("keydown", (e) => { if (e.key === "Tab") window.__voktTabs += 1; }, true);
    document.addEventListener("focusin", (e) => {
      if (!document.querySelector('[role="dialog"]')?.contains(e.target)) window.__voktFocusOutside.push(e.target.outerHTML.slice(0, 80));
    }, true);
    window.__voktE2e.auth.getState().setSession("tok-e2e", { id: 7, email: "e2e@example.se" }, Math.floor(Date.now() / 1000) + 3600);
    window.__voktE2e.settings.setState({ cloudChoicePending: true });`);
  await waitFor(() => page(focusInDialog), "the cloud choice to take the focus");
  await saveScreenshot(program.driver, "dialog-cloud-choice.png");

  const id = programWindows()[0];
  await world.activate(id);
  // The dialog has two buttons: five presses go round it twice and more.
  for (let i = 0; i < 5; i += 1) world.x("key", "--clearmodifiers", "Tab");
  await waitFor(async () => (await page("return window.__voktTabs;")) === 5, "the Tab presses");
  assert.equal(await page(focusInDialog), true, "the focus is still in the dialog");
  assert.deepEqual(await page("return window.__voktFocusOutside;"), [], "nothing behind the dialog took the focus");

  await pressTitleButton(id, "Minimera");
  await waitFor(() => iconic(id), "the window iconified under the dialog");
  await world.activate(id);
  await waitFor(() => !iconic(id), "the window shown again");
  assert.equal(await page(focusInDialog), true, "the dialog still holds the focus");
  // Nothing is busy: the close guard lets the window close and the program ends.
  await world.ended(program, () => pressTitleButton(id, "Stäng"));
});
