// Usage: node window_export.mjs [ROUNDS] (under the WebDriver tests' world: display, bus, servers)
// Export in the real window's engine, the renderer in its worker: the test build with a library
// of one meeting of about three hours (2,000 segments, 4 speakers, minutes) and 50 meetings of
// an hour (1,000 segments each, minutes).
//
// - First and later export of the three-hour meeting, per format: a fresh program; once its page
//   has loaded the export dialog opens, the format is chosen and, after a person's pause,
//   "Exportera" is pressed; then the same export runs again three times in that window.
// - The 50 meetings as one PDF, as a zip of 50 PDFs and as one Word file: one program per round,
//   each export once, in turn.
//
// An export's time is the program's own part of it: from the press to the save dialog, plus
// from the dialog's answer to the written file (the test build reads the answer within 20 ms).
// Its memory is the web process's (WebKit's process of the page, its worker included): the
// highest resident size while the export runs, and its growth over the level before the press.
// Prints each scenario's best time and peak of the rounds, the runs themselves, and the ratios.
import fs from "node:fs";
import path from "node:path";
import { World, pageValue, sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { silentWav } from "../../tests/e2e/webdriver/wav.mjs";
import { webProcesses } from "../support/programWindow.mjs";

const rounds = Number(process.argv[2] ?? 3);
const later = 3;
const pauseMs = Number(process.env.PAUSE_MS ?? 500);
// FIRSTS=0 leaves out the first and later exports of the three-hour meeting.
const withFirsts = process.env.FIRSTS !== "0";
const CLOUD_API = 47607;
const GOAL_MS = 1500;
const GOAL_PEAK_MB = 200;
const formatLabels = { pdf: "PDF (.pdf)", docx: "Word (.docx)" };
const bundleLabels = { zip: "En fil per möte, i en zip-fil", combined: "En samlad fil, i datumordning" };
const many = [
  { name: "pdf-50x1h", format: "pdf", bundle: "combined" },
  { name: "zip-pdf-50x1h", format: "pdf", bundle: "zip" },
  { name: "docx-50x1h", format: "docx", bundle: "combined" },
];

const vocabulary = (
  "vi behöver se över budgeten för nästa kvartal och planera personalen så att projektet håller tidplanen " +
  "jag tycker att förslaget är bra men vi måste prata med ekonomi först om kostnaderna för lokalen och resorna"
).split(" ");
const speakers = ["DU", "MÖTET", "SPEAKER_1", "SPEAKER_2"];

function segmentsOf(hours, count, seed) {
  let state = seed;
  const random = () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const step = (hours * 3600) / count;
  return Array.from({ length: count }, (_, index) => {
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

// --- the web process's memory --------------------------------------------------------------

function residentMb(pids) {
  let kb = 0;
  for (const pid of pids) {
    try {
      kb += Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    } catch {}
  }
  return kb / 1024;
}

// Samples the web process every 20 ms while `work` runs.
async function withPeak(pids, work) {
  const before = residentMb(pids);
  let peak = before;
  let running = true;
  const sampler = (async () => {
    while (running) {
      peak = Math.max(peak, residentMb(pids));
      await sleep(20);
    }
  })();
  try {
    const result = await work();
    return { ...result, peakMb: peak, growthMb: peak - before };
  } finally {
    running = false;
    await sampler;
  }
}

// --- the program ------------------------------------------------------------------------------

const world = new World();

async function seedLibrary(program) {
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  const folder = await page(`return await window.__vokt.invoke("get_recordings_dir");`);
  fs.mkdirSync(folder, { recursive: true });
  const save = async (name, hours, count, seed, createdAt) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, silentWav(16000));
    const saved = await page(`return await window.__vokt.invoke("save_recording_to_db", {
        recording: { filename: arguments[0], file_path: arguments[1], duration_sec: arguments[2],
          created_at: arguments[3], sync_status: "local", processing_state: null },
        segments: arguments[4] });`, name, file, hours * 3600, createdAt, segmentsOf(hours, count, seed));
    await page(`await window.__vokt.invoke("save_analysis_to_db", { id: arguments[0], template: "general",
        analysis: JSON.stringify({ summary: "Budgeten och tidplanen gicks igenom.",
          decisions: ["Budgeten godkänns", "Projektet fortsätter"], actions: ["Anna tar fram kostnader", "Örjan bokar lokalen"] }) });`,
    saved.id);
    return saved.id;
  };
  const threeHours = await save("session_3h.wav", 3, 2000, 1, "2026-12-14T09:30:00Z");
  const hours = [];
  for (let i = 0; i < 50; i += 1) {
    hours.push(await save(`session_1h_${i}.wav`, 1, 1000, i + 2, new Date(Date.UTC(2026, 9, 1 + i, 9)).toISOString()));
  }
  return { threeHours, hours };
}

// One export from the dialog's opening to the written file; answers the program's part of its
// time in milliseconds (see the top of the file).
async function exportOnce(program, ids, format, bundle, outDir) {
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  await page("await window.__voktE2e.openExport(arguments[0]);", ids);
  const pressedAt = await page(`
    // The export dialog, not the feedback question that the page may show beside it after a
    // library of transcribed meetings.
    const find = () => [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(arguments[0]));
    while (!find()) await new Promise((r) => setTimeout(r, 10));
    const dialog = find();
    const choose = (text) => [...dialog.querySelectorAll("label")].find((l) => l.textContent.includes(text)).click();
    choose(arguments[0]);
    if (arguments[1]) choose(arguments[1]);
    await new Promise((r) => setTimeout(r, arguments[2]));
    const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Exportera");
    const at = performance.timeOrigin + performance.now();
    button.click();
    return at;`, formatLabels[format], bundle ? bundleLabels[bundle] : null, pauseMs);
  program.dialogs += 1;
  const n = program.dialogs;
  const request = await world.dialog(n);
  if (request.kind !== "save") throw new Error(`dialog ${n} is ${request.kind}`);
  const askedAt = fs.statSync(path.join(world.dialogDir, `dialog-${n}.json`)).mtimeMs;
  const target = path.join(outDir, `export-${n}.${bundle === "zip" ? "zip" : format}`);
  const answeredAt = Date.now();
  world.answer(n, { save: target, press: "Spara" });
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, "the exported file", 300000);
  const writtenAt = fs.statSync(target).mtimeMs;
  await waitFor(async () => !(await page(`return [...document.querySelectorAll('[role="dialog"]')]
      .some((d) => d.textContent.includes("PDF (.pdf)"));`)),
    "the export dialog to close", 120000);
  return { ms: askedAt - pressedAt + (writtenAt - answeredAt), bytes: fs.statSync(target).size };
}

async function withProgram(work) {
  const program = await world.launch();
  program.dialogs = 0;
  try {
    return await work(program);
  } finally {
    await world.ended(program, () => process.kill(program.pid, "SIGTERM"));
    for (const file of fs.readdirSync(world.dialogDir)) fs.rmSync(path.join(world.dialogDir, file));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fixed = (value) => value.toFixed(0);

try {
  await world.start();
  await world.fakeCloud(CLOUD_API);
  const outDir = path.join(world.dir, "exports");
  fs.mkdirSync(outDir);
  const clear = () => {
    for (const file of fs.readdirSync(outDir)) fs.rmSync(path.join(outDir, file));
  };
  let library = null;
  const firsts = { pdf: { first: [], later: [] }, docx: { first: [], later: [] } };
  const runs = Object.fromEntries(many.map(({ name }) => [name, []]));
  for (let round = 0; round < rounds; round += 1) {
    for (const format of withFirsts ? ["pdf", "docx"] : []) {
      await withProgram(async (program) => {
        library ??= await seedLibrary(program);
        const once = () => exportOnce(program, [library.threeHours], format, null, outDir);
        firsts[format].first.push((await once()).ms);
        for (let i = 0; i < later; i += 1) firsts[format].later.push((await once()).ms);
      });
      clear();
    }
    await withProgram(async (program) => {
      library ??= await seedLibrary(program);
      const pids = webProcesses(program.pid);
      for (const { name, format, bundle } of many) {
        // The page settles after the last export's file is written before the next starts.
        await sleep(2000);
        runs[name].push(await withPeak(pids, () => exportOnce(program, library.hours, format, bundle, outDir)));
        clear();
      }
    });
  }

  for (const { name } of many) {
    const all = runs[name];
    const bestMs = Math.min(...all.map((r) => r.ms));
    const bestPeak = Math.min(...all.map((r) => r.growthMb));
    const met = bestMs <= GOAL_MS && bestPeak <= GOAL_PEAK_MB ? "goal met" : "GOAL MISSED";
    console.log(
      `export window ${name.padEnd(14)} best ${fixed(bestMs).padStart(5)} ms (goal <= ${GOAL_MS} ms, ratio ${(bestMs / GOAL_MS).toFixed(2)})  ` +
        `web process grew ${fixed(bestPeak)} MB at most (goal <= ${GOAL_PEAK_MB} MB)  file ${(all[0].bytes / 1e6).toFixed(2)} MB  (best of ${rounds}; ${met})`,
    );
    console.log(
      `export window ${name.padEnd(14)} runs ${all.map((r) => `${fixed(r.ms)} ms / +${fixed(r.growthMb)} MB (peak ${fixed(r.peakMb)} MB)`).join(", ")}`,
    );
  }
  for (const format of withFirsts ? ["pdf", "docx"] : []) {
    const { first, later: again } = firsts[format];
    const firstMs = median(first);
    const laterMs = median(again);
    const verdict = firstMs <= 1000 && firstMs <= 1.5 * laterMs ? "goal met" : "GOAL MISSED";
    console.log(
      `export window ${format.padEnd(4)} 3 h first ${fixed(firstMs).padStart(5)} ms  later ${fixed(laterMs).padStart(5)} ms  ` +
        `first/later ${(firstMs / laterMs).toFixed(2)}  (median of ${rounds} starts and ${again.length} later exports; ` +
        `goal: first <= 1000 ms and <= 1.5 x later; ${verdict})`,
    );
    console.log(`export window ${format.padEnd(4)} firsts ${first.map(fixed).join(", ")} ms; later ${again.map(fixed).join(", ")} ms`);
  }
  console.log(`export window: "Exportera" pressed ${pauseMs} ms after the choices were made (PAUSE_MS)`);
} finally {
  await world.stop();
}
