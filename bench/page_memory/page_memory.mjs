// How much the page's process (WebKit's web process of the test build) grows while the page
// sends a 30-minute recording as an automatic cloud job and while it separates the speakers of a
// 60-minute meeting. Neither reads the audio into the page (the native command uploads the file;
// the meeting channel is refused by its size before it is read), so the goal is at most 20 MB.
// The recordings are real files in the program's recordings folder, saved in its library; the
// after-stop work starts as it does after a stop, with the "history-updated" of the row.
import fs from "node:fs";
import path from "node:path";
import { pageValue, sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { wavHeader } from "../../tests/e2e/webdriver/wav.mjs";
import { webProcesses } from "../support/programWindow.mjs";
import { launchToRecordButton, startWorld } from "../window_recording/session.mjs";

const GOAL_MB = 20;
const RATE = 16_000;

// A stereo 16-bit WAV of `minutes`, written a second at a time (a quiet tone on each channel).
function writeStereoWav(file, minutes) {
  const seconds = minutes * 60;
  const dataBytes = seconds * RATE * 4;
  const fd = fs.openSync(file, "w");
  fs.writeSync(fd, wavHeader(dataBytes, { channels: 2, rate: RATE }));
  const second = Buffer.alloc(RATE * 4);
  for (let i = 0; i < RATE; i++) {
    second.writeInt16LE(Math.round(900 * Math.sin((2 * Math.PI * 220 * i) / RATE)), i * 4);
    second.writeInt16LE(Math.round(700 * Math.sin((2 * Math.PI * 330 * i) / RATE)), i * 4 + 2);
  }
  for (let s = 0; s < seconds; s++) fs.writeSync(fd, second);
  fs.closeSync(fd);
  return 44 + dataBytes;
}

// Resident memory of the web processes together, in bytes: all of it, the anonymous part (the
// heaps: the page's objects and the engine's own), and the shared part (the buffers the web
// process paints into and hands to the window, and other shared memory), without the mapped
// files such as fonts and libraries.
function resident(pids) {
  const total = { all: 0, anon: 0, shmem: 0 };
  for (const pid of pids) {
    let status = "";
    try {
      status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    } catch {}
    if (!/VmRSS/.test(status)) throw new Error(`the web process ${pid} has ended`);
    const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)[1]) * 1024;
    total.all += kb("VmRSS");
    total.anon += kb("RssAnon");
    total.shmem += kb("RssShmem");
  }
  return total;
}

// Waits until the web processes' anonymous memory has settled: ten samples a second apart within
// 1 MB (at most two minutes). A page that has just started, or just finished a piece of work,
// goes on growing for several seconds (some 10 to 20 MB after the start), which a fixed pause
// would count as the next work's growth.
async function settled(pids) {
  const levels = [];
  for (const started = Date.now(); Date.now() - started < 120_000; await sleep(1000)) {
    levels.push(resident(pids).anon);
    const last = levels.slice(-10);
    if (last.length === 10 && Math.max(...last) - Math.min(...last) < 1_048_576) return;
  }
}

// Samples the resident memory every 20 ms while `work` runs: the settled level before (the
// median of a second's samples, once the level has settled) and the highest level during.
async function measure(pids, work) {
  await settled(pids);
  const before = [];
  for (let i = 0; i < 50; i++) {
    before.push(resident(pids));
    await sleep(20);
  }
  const median = (key) => before.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(before.length / 2)];
  const baseline = { all: median("all"), anon: median("anon"), shmem: median("shmem") };
  const peak = { ...baseline };
  let running = true;
  const sampler = (async () => {
    while (running) {
      const now = resident(pids);
      peak.all = Math.max(peak.all, now.all);
      peak.anon = Math.max(peak.anon, now.anon);
      peak.shmem = Math.max(peak.shmem, now.shmem);
      await sleep(20);
    }
  })();
  const started = Date.now();
  try {
    await work();
  } finally {
    running = false;
    await sampler;
  }
  const mb = (bytes) => bytes / 1_048_576;
  return {
    growthMb: mb(peak.all - baseline.all),
    anonGrowthMb: mb(peak.anon - baseline.anon),
    shmemGrowthMb: mb(peak.shmem - baseline.shmem),
    baselineMb: mb(baseline.all),
    seconds: (Date.now() - started) / 1000,
  };
}

const figures = (m, goal = true) =>
  `${m.growthMb.toFixed(1)} MB (${goal ? `goal <= ${GOAL_MB} MB; ` : ""}anonymous ${m.anonGrowthMb.toFixed(1)} MB, shared ${m.shmemGrowthMb.toFixed(1)} MB; from ${m.baselineMb.toFixed(0)} MB, ${m.seconds.toFixed(1)} s`;

// Asynchronous jobs: a 30-minute meeting is over the synchronous limit of 25 minutes.
const user = { id: "user-1", email: "anna@example.se", cloud_jobs_async: true };
const { world, cloud } = await startWorld();
let status = 0;
try {
  await cloud.script({ method: "POST", path: "/api/v1/auth/desktop-refresh", times: "always" },
    { status: 200, body: { token: "fake-session-token", user, expires_at: 4_102_444_800 } });
  const { program, page } = await launchToRecordButton(world);
  // A wait asks the page once a second: a script sent every 50 ms makes the web process grow by
  // itself (some 8 MB in 30 s), which would be counted as the work's.
  const whenInPage = async (store, condition) => {
    const check = `const state = window.__voktE2e[arguments[0]].getState(); return ${condition};`;
    for (const started = Date.now(); !(await page(check, store)); await sleep(1000)) {
      if (Date.now() - started > 600_000) throw new Error(`waited ten minutes for ${condition}`);
    }
  };
  const e2e = "const e2e = window.__voktE2e;";
  await page(`${e2e}
    e2e.auth.getState().setSession("fake-session-token", a[0], 4102444800);
    e2e.settings.getState().setRecordingMode("cloud");
    // The page's errors, to tell how the separation ended.
    window.__benchErrors = [];
    const logError = console.error.bind(console);
    console.error = (...parts) => (window.__benchErrors.push(parts.map(String).join(" ")), logError(...parts));`, user);
  await waitFor(() => page("return window.__voktE2e.remoteConfig.getState().mcpAvailable;"), "the service's configuration");
  const pids = webProcesses(program.pid);
  if (pids.length === 0) throw new Error("no web process under the program");

  const folder = await page('return await window.__vokt.invoke("get_recordings_dir");');
  fs.mkdirSync(folder, { recursive: true });
  const saveRow = async (name, minutes) => {
    const file = path.join(folder, name);
    writeStereoWav(file, minutes);
    const saved = await page(`return await window.__vokt.invoke("save_recording_to_db", {
        recording: { filename: arguments[0], file_path: arguments[1], duration_sec: arguments[2],
          created_at: new Date().toISOString(), sync_status: "local", processing_state: null },
        segments: [] });`, name, file, minutes * 60);
    return { id: saved.id, file_path: file, filename: name };
  };
  const saved = (row) => page('await window.__vokt.invoke("plugin:event|emit", { event: "history-updated", payload: arguments[0] });', row);

  // The automatic upload of a local 30-minute recording.
  const thirty = await saveRow(`session_${Date.now()}000.wav`, 30);
  const upload = await measure(pids, async () => {
    await saved(thirty);
    await whenInPage("app", 'state.uploadStatus === "uploading"');
    await whenInPage("app", 'state.uploadStatus !== "uploading"');
  });
  const uploadStatus = await page("return window.__voktE2e.app.getState().uploadStatus;");
  if (uploadStatus !== "success") console.log(`# upload: ${await page("return window.__voktE2e.app.getState().errorMessage;")}`);
  const posts = (await cloud.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/jobs");
  const sentBytes = posts[0]?.parts?.find((p) => p.name === "file")?.size ?? 0;
  console.log(`page_memory upload of a 30-minute recording: web process grew ${figures(upload)}, ` +
    `upload ${uploadStatus}, ${(sentBytes / 1_048_576).toFixed(1)} MB sent by the native side)`);
  // For comparison: the same page left alone as long.
  const idle = await measure(pids, () => sleep(upload.seconds * 1000));
  console.log(`page_memory the page left alone as long: web process grew ${figures(idle, false)})`);
  if (uploadStatus !== "success" || upload.growthMb > GOAL_MB) status = 1;

  // The separation of a 60-minute streamed meeting: its meeting channel is extracted by the
  // native side and refused by its size before the page reads it.
  if (!(await page("return navigator.onLine;"))) {
    console.log("page_memory separation of a 60-minute meeting: not run (the web view reports no connection; give it a default route)");
  } else {
    const sixty = await saveRow(`session_${Date.now()}000.wav`, 60);
    await page(`${e2e}
      e2e.settings.getState().setCloudDiarizationMode("structured");
      e2e.app.setState({ cloudStreamingActive: true });
      e2e.transcription.getState().setSegments(Array.from({ length: 360 }, (_, i) => ({
        text: "Mening " + i + " i mötet.", speaker: i % 2 ? "MÖTET" : "DU", start_time: i * 10, end_time: i * 10 + 9, timestamp: 0 })));`);
    const separation = await measure(pids, async () => {
      // The page notes that the finishing began: a refusal by size ends it sooner than a wait
      // begun after the event would see it running.
      await page(`window.__benchFinishing = false;
        window.__voktE2e.transcription.subscribe((state) => { if (state.isProcessing) window.__benchFinishing = true; });`);
      await saved(sixty);
      await whenInPage("transcription", "window.__benchFinishing && !state.isProcessing");
    });
    const diarized = (await cloud.requests()).filter((r) => r.path === "/api/v1/diarize").length;
    const refusal = (await page("return window.__benchErrors;")).find((text) => text.includes("Auto-diarisering")) ?? "none";
    console.log(`# separation: ${refusal}`);
    console.log(`page_memory separation of a 60-minute meeting: web process grew ${figures(separation)}, ` +
      `${diarized} "/diarize" requests)`);
    if (diarized !== 0 || separation.growthMb > GOAL_MB) status = 1;
  }
  await program.driver.quit().catch(() => {});
} catch (error) {
  console.log(`page_memory: failed: ${error.message}`);
  status = 1;
} finally {
  await world.stop();
}
process.exit(status);
