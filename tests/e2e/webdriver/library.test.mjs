// The library and the keyboard in the real window of the test build: every column and action of
// the library inside its panel at 1024×640 and 1040×720, the rows reached and opened with the
// real keyboard, the rename editor and the export dialog giving the focus back, the program's own
// Swedish delete question, and the window's title. Screenshots of each view at both sizes are
// kept as artefacts ("layout-<width>x<height>-<view>.png").

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, endSuite, pageValue, painted, saveScreenshot, waitFor } from "./harness.mjs";
import { silentWav } from "./wav.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const SIZES = [
  [1024, 640],
  [1040, 720],
];

const world = new World();
let program;
let windowId;

const page = (body, ...args) => pageValue(program.driver, body, ...args);
const key = (...keys) => world.x("key", "--clearmodifiers", ...keys);
const focused = () =>
  page(`const e = document.activeElement;
    return e ? { tag: e.tagName, id: e.dataset?.recordingId ?? null, label: e.getAttribute("aria-label") ?? e.title ?? "",
      text: e.textContent.trim().slice(0, 40) } : null;`);

// Meetings whose chips are the widest of each column: a recovered one without text, an
// interrupted one, one being transcribed, one without its audio, and plain ones to scroll past.
function meeting(n, folder) {
  const base = {
    filename: `session_${1765700000000000 + n * 1000000}.wav`,
    file_path: path.join(folder, `session_${n}.wav`),
    duration_sec: 3600 + n * 61,
    created_at: new Date(Date.UTC(2026, 8, 1 + (n % 28), 9 + (n % 10), n % 60)).toISOString(),
    sync_status: "local",
    processing_state: null,
    audio_deleted: false,
  };
  const states = [
    { processing_state: "recovered" },
    { processing_state: "interrupted" },
    { processing_state: "processing" },
    { audio_deleted: true },
    { sync_status: "uploaded", cloud_job_id: `job-${n}` },
  ];
  return { ...base, ...(states[n % 7] ?? {}) };
}
const segments = (n) =>
  n % 7 === 0 ? [] : [{ start_time: 0, end_time: 2, text: `Möte ${n} börjar.`, speaker: n % 2 ? "DU" : "MÖTET" }];

async function seed(count) {
  // The native side takes only a file that is there, inside its data folder.
  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  const meetings = Array.from({ length: count }, (_, i) => ({
    recording: meeting(i + 1, folder),
    segments: segments(i + 1),
  }));
  for (const m of meetings) fs.writeFileSync(m.recording.file_path, silentWav(1600));
  await page(`for (const m of arguments[0]) await window.__vokt.invoke("save_recording_to_db", m);`, meetings);
}

// The X window at that size (the page may be a little smaller: GTK's own edges), and the page
// settled at its new size.
async function resize(width, height) {
  world.x("windowsize", windowId, String(width), String(height));
  let last = null;
  let geometry = {};
  await waitFor(async () => {
    geometry = Object.fromEntries(
      world.x("getwindowgeometry", "--shell", windowId).split("\n").map((l) => l.split("=")),
    );
    const inner = (await page("return [innerWidth, innerHeight];")).join("×");
    const settled = inner === last;
    last = inner;
    return Number(geometry.WIDTH) === width && Number(geometry.HEIGHT) === height && settled;
  }, `the window at ${width}×${height}`).catch((error) => {
    throw new Error(`${error.message}: the X window at ${geometry.WIDTH}×${geometry.HEIGHT}, the page at ${last}`);
  });
}

async function openView(label) {
  await page(
    `const b = [...document.querySelectorAll("#app-sidebar button")].find((e) => e.textContent.trim() === arguments[0]
       || e.getAttribute("aria-label") === arguments[0]);
     b.click();`,
    label,
  );
}

const openLibrary = async () => {
  await openView("Inspelningar");
  await waitFor(() => page(`return document.querySelectorAll("tbody tr").length > 0;`), "the library's rows");
};

// Where every column head, every cell of the drawn rows and every chip and action ends, against
// the panel's right edge; chips and file names whose text does not fit.
const layout = () =>
  page(`const scroller = document.querySelector("[data-testid=recordings-scroller]");
    const panel = scroller.getBoundingClientRect();
    const edges = [...document.querySelectorAll("thead th, tbody td, tbody [data-tone], tbody td button")]
      .map((e) => ({ what: (e.getAttribute("aria-label") || e.textContent).trim().slice(0, 30), right: e.getBoundingClientRect().right }));
    const outside = edges.filter((e) => e.right > panel.right + 0.5);
    const cut = [...document.querySelectorAll("tbody [data-tone]")]
      .filter((chip) => chip.getBoundingClientRect().right > chip.parentElement.getBoundingClientRect().right + 0.5
        || chip.scrollWidth > chip.clientWidth + 0.5)
      .map((chip) => chip.textContent);
    return { panelRight: panel.right, windowWidth: innerWidth, sideways: scroller.scrollWidth - scroller.clientWidth,
      outside, cut, heads: [...document.querySelectorAll("thead th")].map((th) => th.textContent.trim()) };`);

before(async () => {
  await world.start();
  const cloud = await world.fakeCloud(CLOUD_API);
  await cloud.script({ method: "GET", path: "/api/v1/system/config", times: 1000 }, { body: {} });
  program = await world.launch();
  await waitFor(() => page(`return document.getElementById("app-sidebar") !== null;`), "the interface", 30000);
  [windowId] = world.xlines("search", "--onlyvisible", "--pid", String(program.pid));
  await world.activate(windowId);
  await seed(40);
});

after(() => endSuite(program, world));

test("the window is named Vokt for task switchers", () => {
  assert.match(world.run("xprop", "-id", windowId, "WM_NAME"), /^WM_NAME\(\w+\) = "Vokt"$/);
});

for (const [width, height] of SIZES) {
  test(`at ${width}×${height} every column and action of the library lies inside its panel`, async () => {
    await resize(width, height);
    await openLibrary();
    const seen = await layout();
    assert.deepEqual(seen.heads, ["", "Datum", "Filnamn", "Längd", "Ljud", "Transkribering & analys", "Moln", "Åtgärd"]);
    assert.ok(seen.panelRight <= seen.windowWidth, JSON.stringify(seen));
    assert.deepEqual(seen.outside, [], "edges beyond the panel");
    assert.deepEqual(seen.cut, [], "chips whose text does not fit");
    assert.equal(seen.sideways, 0, "no sideways scrolling");
    // A row with the focus shows its actions.
    await page(`document.querySelector('tbody tr[data-index="1"]').focus();`);
    await saveScreenshot(program.driver, `layout-${width}x${height}-recordings.png`);
    for (const view of ["Hem", "Inställningar"]) {
      await openView(view);
      await waitFor(() => page(`return document.querySelector('#app-sidebar [aria-current="page"]')?.textContent.includes(arguments[0]);`, view), view);
      await saveScreenshot(program.driver, `layout-${width}x${height}-${view === "Hem" ? "home" : "settings"}.png`);
    }
  });
}

test("Tab reaches a library row with the real keyboard, the arrows move on, Enter opens the meeting", async () => {
  await resize(1040, 720);
  await openLibrary();
  await page(`[...document.querySelectorAll("#app-sidebar button")].find((e) => e.textContent.trim() === "Inspelningar").focus();`);
  let row = null;
  for (let presses = 0; presses < 12 && row === null; presses += 1) {
    key("Tab");
    await waitFor(async () => (await focused())?.text !== "Inspelningar", "the focus to move");
    const now = await focused();
    if (now?.tag === "TR") row = now;
  }
  assert.ok(row, "a row took the focus");
  const rows = await page(`return [...document.querySelectorAll("tbody tr")].map((r) => r.dataset.recordingId);`);
  assert.equal(row.id, rows[0], "the first row first");
  key("Down");
  key("Down");
  await waitFor(async () => (await focused())?.id === rows[2], "the third row");
  await saveScreenshot(program.driver, "library-row-focused.png");
  key("Return");
  await waitFor(() => page(`return window.__voktE2e.app.getState().activeJob?.id === Number(arguments[0]);`, rows[2]),
    "the meeting in the home view");
  assert.equal(await page(`return document.querySelector('#app-sidebar [aria-current="page"]').textContent.trim();`), "Hem");
});

test("the rename editor opens with the name selected, and it and the export dialog give the focus back", async () => {
  // The meeting opened above is shown: its speaker label opens the editor.
  const label = await waitFor(async () => (await program.driver.findElements(By.css('[title="Namnge talaren"]')))[0],
    "a speaker label");
  // The meeting's turns are laid out in blocks the browser skips while they are off the screen;
  // a block just shown is drawn at the next frame, and until then WebDriver finds it not drawn.
  await painted(program.driver);
  await label.click();
  const field = await waitFor(async () => (await program.driver.findElements(
    By.css('[role="dialog"][aria-label="Namnge talaren"] input')))[0], "the rename editor");
  await field.sendKeys("Åsa");
  key("Return");
  await waitFor(async () => (await focused())?.label === "Namnge talaren", "the focus back on the label after Enter");
  assert.match(await label.getText(), /^Åsa:/);

  // The closed editor gives its block of turns back to that skipping, which settles in the same way.
  await painted(program.driver);
  await label.click();
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"] input'))).length === 1, "the editor");
  const selection = await page(`const f = document.querySelector('[role="dialog"] input');
    return [f.value, f.selectionStart, f.selectionEnd, document.activeElement === f];`);
  assert.deepEqual(selection, ["Åsa", 0, 3, true], "the current name, selected and focused");
  key("Escape");
  await waitFor(async () => (await focused())?.label === "Namnge talaren", "the focus back on the label after Escape");

  await program.driver.findElement(By.css('button[aria-label="Exportera"]')).click();
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length === 1, "the export dialog");
  await waitFor(() => page(`return document.querySelector('[role="dialog"]').contains(document.activeElement);`),
    "the dialog to take the focus");
  key("Escape");
  await waitFor(async () => (await program.driver.findElements(By.css('[role="dialog"]'))).length === 0, "the dialog to close");
  await waitFor(async () => (await focused())?.label === "Exportera", "the focus back on the export button");
});

test("deleting asks in the program's own Swedish dialog; Return keeps the meeting, Radera deletes it", async () => {
  await openLibrary();
  const before = await page(`return (await window.__vokt.invoke("get_recordings")).length;`);
  const target = await page(`return document.querySelector('tbody tr[data-index="0"]').dataset.recordingId;`);
  const trash = () => page(`document.querySelector('tbody tr[data-index="0"] button[aria-label="Radera permanent"]').click();`);
  const dialog = () => program.driver.findElements(By.css('[role="dialog"]'));

  for (const [width, height] of SIZES) {
    await resize(width, height);
    await trash();
    const [shown] = await waitFor(async () => ((await dialog()).length === 1 ? dialog() : null), "the question");
    assert.equal(await shown.findElement(By.css("h2")).getText(), "Radera inspelningen?");
    assert.equal(await shown.findElement(By.css("p")).getText(),
      "Är du säker på att du vill radera denna inspelning? Detta tar bort filen permanent.");
    const buttons = await Promise.all((await shown.findElements(By.css("button"))).map((b) => b.getText()));
    assert.deepEqual(buttons, ["Avbryt", "Radera"]);
    assert.equal((await focused())?.text, "Avbryt", "the safe answer is focused");
    await saveScreenshot(program.driver, `layout-${width}x${height}-delete-question.png`);
    // A reflexive Return answers "Avbryt".
    key("Return");
    await waitFor(async () => (await dialog()).length === 0, "the question to close");
    assert.equal(await page(`return (await window.__vokt.invoke("get_recordings")).length;`), before);
  }

  await trash();
  await waitFor(async () => (await dialog()).length === 1, "the question again");
  await program.driver.findElement(By.xpath('//div[@role="dialog"]//button[normalize-space(.)="Radera"]')).click();
  await waitFor(async () => (await page(`return (await window.__vokt.invoke("get_recordings")).length;`)) === before - 1,
    "the meeting deleted");
  // The page reads the library again after the delete: its row goes once that answer is drawn.
  await waitFor(async () => await page(`return document.querySelector('tbody tr[data-recording-id="${target}"]') === null;`),
    "the deleted meeting's row to go");
  // The row now in its place has the focus.
  await waitFor(async () => (await focused())?.tag === "TR", "the focus on the next row");
});
