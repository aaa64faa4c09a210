// The microphone changing under a recording in the real window of the test build, under the
// harness's PulseAudio. Each of two fake microphones hears a steady tone of its own (a low one
// the first, a high one the second), so the saved microphone channel shows which device it
// recorded when. The system's default microphone switched to the second one: the page says so,
// the bar records on, and the saved channel goes from the low tone to the high one with no hole
// longer than the hand-over itself, though the new one is held silent for a while after it was
// opened. Then every microphone unloaded: the notice gives that cause and the bar shows "DU
// spelas inte in" while the recording goes on; a microphone back clears it. Screenshots of the window at each notice are kept as artefacts
// ("mic-switch-notice.png", "mic-lost-notice.png").

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { saveScreenshot, waitFor } from "./harness.mjs";
import { runTool } from "./bounded.mjs";
import { readWav } from "./journey.mjs";
import { recordingSuite } from "./recordingSuite.mjs";
import { wavHeader } from "./wav.mjs";

const RATE = 16000;
const OLD_HZ = 440; // the tone the first microphone hears
const NEW_HZ = 1320; // the tone the second one hears
// Longer than the whole test: the players are ended when the microphones are gone.
const TONE_SEC = 180;
// The longest stretch of silence the saved microphone channel may hold where the old device hands
// over to the new one. The old device records until the new one delivers, so what is left is
// the hand-over itself: the old processor's last part-chunk (under 50 ms of input) and the new
// stream's first block placed at its own capture time; 0-60 ms at a load of 40 on 8 cores. A
// switch that lets the old device go first leaves the whole wait for the new one silent: 1.3 s
// with the new feed held as below.
const HANDOVER_MS = 150;
// How much of the recording goes by while the new microphone is held silent: well under the
// five seconds the program waits for a new microphone to deliver before it keeps the old one.
const HELD_SEC = 0.5;
// A stop's outcome and a notice take a moment on a loaded machine.
const SETTLE_MS = 60000;

const pactl = (...args) => runTool("pactl", args, { encoding: "utf8", timeout: 20000 }).trim();

const suite = recordingSuite({
  prepare: () => {
    pactl("load-module", "module-null-sink", "sink_name=micfeed2", "sink_properties=device.description=MicFeed2");
    pactl("load-module", "module-remap-source", "source_name=fakemic2", "master=micfeed2.monitor",
      "source_properties=device.description=FakeMic2");
  },
});
const { world, page } = suite;

const players = [];
after(() => {
  for (const player of players) player.kill("SIGKILL");
});

// A 16 kHz mono WAV of one steady tone.
function toneWav(file, hz, seconds) {
  const data = Buffer.alloc(seconds * RATE * 2);
  for (let i = 0; i < seconds * RATE; i += 1) {
    data.writeInt16LE(Math.round(9000 * Math.sin((2 * Math.PI * hz * i) / RATE)), 2 * i);
  }
  fs.writeFileSync(file, Buffer.concat([wavHeader(data.length, { rate: RATE }), data]));
  return file;
}

function playForever(file, sink) {
  const player = spawn("paplay", [`--device=${sink}`, file], { stdio: "ignore" });
  players.push(player);
}

// The record streams on the source (by its name).
function streamsOn(source) {
  const index = pactl("list", "sources", "short").split("\n").map((l) => l.split("\t")).find((f) => f[1] === source)?.[0];
  if (index === undefined) return 0;
  return pactl("list", "source-outputs", "short").split("\n").filter((l) => l.split("\t")[1] === index).length;
}

// The module index that made the source.
function moduleOf(source) {
  const line = pactl("list", "modules", "short").split("\n").find((l) => l.includes(`source_name=${source}`));
  assert.ok(line, `the module of ${source}`);
  return line.split("\t")[0];
}

const bar = () =>
  page(`return {
    status: document.querySelector("[data-testid=recording-status]").textContent,
    missing: document.querySelector("[data-testid=mic-missing]")?.textContent ?? null,
    recording: window.__voktE2e.app.getState().isRecording,
  };`);
const toasts = () => page(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.innerText);`);
const waitForToast = (text) =>
  waitFor(async () => (await toasts()).find((t) => t.includes(text)), `the notice "${text}"`, SETTLE_MS).catch(
    async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(await toasts())}, bar: ${JSON.stringify(await bar())}`);
    },
  );

// The highest microphone level the bar was given since the last call.
const watchMic = () =>
  page(`window.__e2eMicMax = 0;
    window.__e2eMicUnsubscribe?.();
    window.__e2eMicUnsubscribe = window.__voktE2e.levels.subscribe((s) => {
      window.__e2eMicMax = Math.max(window.__e2eMicMax, s.mic);
    });`);
const micHeard = () =>
  waitFor(async () => (await page("return window.__e2eMicMax;")) > 0.01, "the microphone's level in the bar", SETTLE_MS);

// The window at its configured size with the notice that has the text fully in (its entry
// transition over), for the screenshots.
async function shot(name, notice) {
  assert.deepEqual(await page("return [innerWidth, innerHeight];"), [1040, 720]);
  await waitFor(
    () =>
      page(`const toast = [...document.querySelectorAll("[data-sonner-toast]")].find((t) => t.innerText.includes(arguments[0]));
        if (toast?.dataset.mounted !== "true") return false;
        // A transition the next one replaces ends aborted: the check is asked again.
        await Promise.allSettled(toast.getAnimations({ subtree: true }).map((a) => a.finished));
        return toast.getAnimations({ subtree: true }).length === 0 && getComputedStyle(toast).opacity === "1";`, notice),
    `the notice "${notice}" fully shown`,
  );
  return saveScreenshot(suite.program.driver, name);
}

// The size of the session file being recorded (stereo 16-bit at 16 kHz), in the program's
// temporary folder.
function sessionBytes() {
  const folder = world.env.TMPDIR;
  const files = fs.readdirSync(folder).filter((f) => /^session_\d+\.wav$/.test(f));
  return files.reduce((sum, f) => sum + fs.statSync(path.join(folder, f)).size, 0);
}
const BYTES_PER_SEC = RATE * 2 * 2;
// Waits until the session file holds `seconds` more of the recording than it did at `from`.
const recordedOn = (from, seconds, what) =>
  waitFor(() => sessionBytes() >= from + seconds * BYTES_PER_SEC, what, SETTLE_MS);

// Each 10 ms window of a channel: which tone it holds ("old", "new"), or neither ("none": silent
// or a mix at the hand-over), from the two tones' power (Goertzel) in the window.
function toneWindows(samples) {
  const width = RATE / 100;
  const power = (start, hz) => {
    const k = 2 * Math.cos((2 * Math.PI * hz) / RATE);
    let s1 = 0;
    let s2 = 0;
    for (let i = start; i < start + width; i += 1) {
      const s0 = samples[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (width * width);
  };
  const out = [];
  for (let start = 0; start + width <= samples.length; start += width) {
    const low = power(start, OLD_HZ);
    const high = power(start, NEW_HZ);
    const loud = Math.max(low, high) > 0.001;
    out.push(!loud ? "none" : low > 20 * high ? "old" : high > 20 * low ? "new" : "none");
  }
  return out;
}

// The longest run of silent samples (within two steps of zero) in [from, to).
function longestSilence(samples, from, to) {
  let longest = 0;
  let run = 0;
  for (let i = from; i < to; i += 1) {
    run = Math.abs(samples[i]) < 2 / 32768 ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  return longest;
}

test("a switch of the default microphone during a recording is told and recorded on", async () => {
  playForever(toneWav(path.join(world.dir, "old.wav"), OLD_HZ, TONE_SEC), "micfeed");
  playForever(toneWav(path.join(world.dir, "new.wav"), NEW_HZ, TONE_SEC), "micfeed2");
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await bar()).status === "Spelar in...", "the recording");
  // The first microphone records before the switch.
  await watchMic();
  await micHeard();

  // The second microphone's feed held (its sink suspended): the program opens it beside the
  // first one, and it delivers nothing until the recording has gone on for a while. The first
  // one records meanwhile; a switch that let it go first would leave that while silent.
  pactl("suspend-sink", "micfeed2", "1");
  pactl("set-default-source", "fakemic2");
  await waitFor(() => streamsOn("fakemic2") > 0, "the program's stream on the second microphone", SETTLE_MS);
  await recordedOn(sessionBytes(), HELD_SEC, "the recording while the second microphone is held");
  pactl("suspend-sink", "micfeed2", "0");
  const switched = "Mikrofonen är nu FakeMic2.";
  await waitForToast(switched);
  const written = sessionBytes();
  await shot("mic-switch-notice.png", switched);
  const shown = await bar();
  assert.deepEqual(shown, { status: "Spelar in...", missing: null, recording: true }, "the bar records on");
  // The new microphone delivers to the bar, and the file records on past the switch.
  await watchMic();
  await micHeard();
  await recordedOn(written, 1.5, "the recording past the switch");
});

test("a lost microphone says its cause and the bar says that DU is not recorded", async () => {
  // The first microphone, no longer recorded, goes quietly; then the one being recorded. Only
  // sinks' monitors are left, which are no microphone.
  pactl("unload-module", moduleOf("fakemic"));
  pactl("unload-module", moduleOf("fakemic2"));
  const lost = "Spelar in mötesljudet utan din egen mikrofonkanal — ingen mikrofon hittades.";
  await waitForToast(lost);
  await waitFor(async () => (await bar()).missing === "DU spelas inte in", 'the bar\'s "DU spelas inte in"');
  await shot("mic-lost-notice.png", lost);
  assert.deepEqual(await bar(), { status: "Spelar in...", missing: "DU spelas inte in", recording: true });
  for (const text of await toasts()) {
    assert.doesNotMatch(text, /används av en annan app/, `the wrong cause in a notice: ${text}`);
  }

  // A microphone back: it records, and the bar no longer says that DU is missing.
  pactl("load-module", "module-remap-source", "source_name=fakemic3", "master=micfeed.monitor",
    "source_properties=device.description=FakeMic3");
  pactl("set-default-source", "fakemic3");
  await waitForToast("Mikrofonen är nu FakeMic3.");
  await waitFor(async () => (await bar()).missing === null, 'the bar without "DU spelas inte in"');
  assert.equal((await bar()).status, "Spelar in...");
});

test("the saved microphone channel goes from the old device to the new one without a hole", async () => {
  await suite.program.driver.findElement(By.css("[data-testid=record-button]")).click();
  await waitFor(async () => (await bar()).status === "Redo", "the stop", SETTLE_MS);
  const rows = await waitFor(async () => {
    const list = await page("return await window.__voktE2e.recordings();");
    return list.length === 1 ? list : null;
  }, "the saved recording", SETTLE_MS);
  const wav = readWav(rows[0].file_path);
  assert.equal(wav.channels.length, 2);
  const mic = wav.channels[0];
  const windows = toneWindows(mic);
  const firstNew = windows.indexOf("new");
  const lastNew = windows.lastIndexOf("new");
  const lastOld = windows.lastIndexOf("old", firstNew);
  const seconds = (w) => (w / 100).toFixed(2);
  console.log(`# old device until ${seconds(lastOld + 1)} s, new device ${seconds(firstNew)}-${seconds(lastNew + 1)} s`);
  assert.ok(lastOld >= 0 && firstNew > lastOld, "the old device's tone, then the new one's");
  const firstOld = windows.indexOf("old");
  assert.ok(lastOld - firstOld >= 50, `the old device recorded ${seconds(lastOld - firstOld)} s`);
  assert.ok(lastNew - firstNew >= 50, `the new device recorded ${seconds(lastNew - firstNew)} s`);
  assert.equal(windows.slice(firstNew, lastNew).filter((w) => w === "old").length, 0,
    "nothing of the old device once the new one records");

  const handOverMs = (firstNew - lastOld - 1) * 10;
  const silentMs = (longestSilence(mic, firstOld * 160, (lastNew + 1) * 160) * 1000) / RATE;
  console.log(`# hand-over: ${handOverMs} ms without either tone, longest silence ${silentMs} ms`);
  assert.ok(handOverMs <= HANDOVER_MS, `${handOverMs} ms between the old device's tone and the new one's`);
  assert.ok(silentMs <= HANDOVER_MS, `${silentMs} ms of silence in the microphone channel`);
});
