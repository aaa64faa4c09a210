// Usage: node window_export.mjs [ROUNDS] (under the WebDriver tests' world: display, bus, servers)
// Export in the real window's engine: the test build with a library that holds one meeting of
// about three hours (2,000 segments, 4 speakers, minutes). For each format a fresh program is
// started; once its page has loaded, the export dialog opens, the format is chosen and, after a
// person's pause, "Exportera" is pressed; the time until the save dialog asks for a place is the
// export's time (loading the segments, the document, the renderer in its worker). Then the same
// export runs again in that window. Prints the first export, the best later one and their ratio.
import fs from "node:fs";
import path from "node:path";
import { World, pageValue, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { silentWav } from "../../tests/e2e/webdriver/wav.mjs";

const rounds = Number(process.argv[2] ?? 3);
const later = 3;
const pauseMs = Number(process.env.PAUSE_MS ?? 500);
const CLOUD_API = 47607;
const formats = [
  ["pdf", "PDF (.pdf)"],
  ["docx", "Word (.docx)"],
];

const vocabulary = (
  "vi behöver se över budgeten för nästa kvartal och planera personalen så att projektet håller tidplanen " +
  "jag tycker att förslaget är bra men vi måste prata med ekonomi först om kostnaderna för lokalen och resorna"
).split(" ");
const speakers = ["DU", "MÖTET", "SPEAKER_1", "SPEAKER_2"];

function threeHourSegments() {
  let state = 1;
  const random = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const step = (3 * 3600) / 2000;
  return Array.from({ length: 2000 }, (_, index) => {
    const words = Array.from({ length: 3 + Math.floor(random() * 24) }, () => vocabulary[Math.floor(random() * vocabulary.length)]);
    const text = words.join(" ");
    return {
      start_time: index * step,
      end_time: index * step + step * 0.9,
      text: `${text.charAt(0).toUpperCase()}${text.slice(1)}.`,
      speaker: speakers[index % speakers.length],
    };
  });
}

const world = new World();
let dialogs = 0;

async function seed(program) {
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "session_3h.wav");
  fs.writeFileSync(file, silentWav(16000));
  const saved = await page(`return await window.__vokt.invoke("save_recording_to_db", {
      recording: { filename: "session_3h.wav", file_path: arguments[0], duration_sec: 10800,
        created_at: "2026-12-14T09:30:00Z", sync_status: "local", processing_state: null },
      segments: arguments[1] });`, file, threeHourSegments());
  await page(`await window.__vokt.invoke("save_analysis_to_db", { id: arguments[0], template: "general",
      analysis: JSON.stringify({ summary: "Budgeten och tidplanen gicks igenom.",
        decisions: ["Budgeten godkänns", "Projektet fortsätter"], actions: ["Anna tar fram kostnader", "Örjan bokar lokalen"] }) });`,
  saved.id);
  return saved.id;
}

// One export from the dialog's opening to the written file; answers the milliseconds from the
// press of "Exportera" to the save dialog.
async function exportOnce(program, meetingId, format, label, outDir) {
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  await page("await window.__voktE2e.openExport(arguments[0]);", [meetingId]);
  const pressedAt = await page(`
    const find = () => document.querySelector('#e2e-export [role="dialog"]');
    while (!find()) await new Promise((r) => setTimeout(r, 10));
    const dialog = find();
    [...dialog.querySelectorAll("label")].find((l) => l.textContent.includes(arguments[0])).click();
    await new Promise((r) => setTimeout(r, arguments[1]));
    const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Exportera");
    const at = performance.timeOrigin + performance.now();
    button.click();
    return at;`, label, pauseMs);
  dialogs += 1;
  const n = dialogs;
  const request = await world.dialog(n);
  if (request.kind !== "save") throw new Error(`dialog ${n} is ${request.kind}`);
  const askedAt = fs.statSync(path.join(world.dialogDir, `dialog-${n}.json`)).mtimeMs;
  const target = path.join(outDir, `export-${n}.${format}`);
  world.answer(n, { save: target, press: "Spara" });
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, "the exported file", 120000);
  await waitFor(async () => !(await page(`return !!document.querySelector('#e2e-export [role="dialog"]');`)),
    "the export dialog to close", 120000);
  return askedAt - pressedAt;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  await world.start();
  await world.fakeCloud(CLOUD_API);
  const outDir = path.join(world.dir, "exports");
  fs.mkdirSync(outDir);
  let meetingId = null;
  const results = Object.fromEntries(formats.map(([format]) => [format, { first: [], later: [] }]));
  for (let round = 0; round < rounds; round += 1) {
    for (const [format, label] of formats) {
      const program = await world.launch();
      try {
        meetingId ??= await seed(program);
        results[format].first.push(await exportOnce(program, meetingId, format, label, outDir));
        for (let i = 0; i < later; i += 1) results[format].later.push(await exportOnce(program, meetingId, format, label, outDir));
      } finally {
        await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
      }
      // Each program counts its dialogs from 1.
      dialogs = 0;
      for (const dir of [outDir, world.dialogDir]) {
        for (const file of fs.readdirSync(dir)) fs.rmSync(path.join(dir, file));
      }
    }
  }
  for (const [format] of formats) {
    const { first, later: again } = results[format];
    const firstMs = median(first);
    const laterMs = median(again);
    const verdict = firstMs <= 1000 && firstMs <= 1.5 * laterMs ? "goal met" : "GOAL MISSED";
    console.log(
      `export window ${format.padEnd(4)} 3 h first ${firstMs.toFixed(0).padStart(5)} ms  later ${laterMs.toFixed(0).padStart(5)} ms  ` +
        `first/later ${(firstMs / laterMs).toFixed(2)}  (median of ${rounds} starts and ${again.length} later exports; ` +
        `goal: first <= 1000 ms and <= 1.5 x later; ${verdict})`,
    );
    console.log(`export window ${format.padEnd(4)} firsts ${first.map((v) => v.toFixed(0)).join(", ")} ms; later ${again.map((v) => v.toFixed(0)).join(", ")} ms`);
  }
  console.log(`export window: "Exportera" pressed ${pauseMs} ms after the format was chosen (PAUSE_MS)`);
} finally {
  await world.stop();
}
