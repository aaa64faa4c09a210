// What the journey's steps share: one program under the harness's display, bus and sound server
// (the steps run under tests/harness/with-test-env.sh), the fake cloud service on the test
// build's address, presses and texts as the user meets them, screenshots named by step, and
// the recorded WAV read back.

import { before, after } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { World, artefactDir, pageValue, saveScreenshot, waitFor } from "./harness.mjs";
import { wavHeader } from "./wav.mjs";
import { runTool } from "./bounded.mjs";

const CLOUD_API = 47607; // the test build's cloud address
const LIVE_PORT = 47613; // the live-separation port its policy allows

// `driven: false` leaves the start to the step (a program started without WebDriver); `live`
// serves the fake cloud's live-separation socket too.
export function journeyStep(step, { prepare, binary, driven = true, live = false } = {}) {
  const journey = {
    world: new World(),
    program: null,
    cloud: null,
    binary,
    page: (body, ...args) => pageValue(journey.program.driver, body, ...args),
    // Starts the program (again) and waits for the interface behind the start gate.
    async launch() {
      journey.program = await journey.world.launch(journey.binary);
      await waitFor(
        async () => (await journey.program.driver.findElements(By.css("[data-testid=record-button]"))).length === 1,
        "the record button",
        60000,
      );
      return journey.program;
    },
    // SIGTERM is the program's exit request: handled like closing the window.
    async restart() {
      await journey.world.ended(journey.program, () => process.kill(journey.program.pid, "SIGTERM"));
      return journey.launch();
    },
    shot: (name) => saveScreenshot(journey.program.driver, `journey-${step}-${name}.png`),
    // The whole display, native dialogs and all.
    displayShot: (name) => {
      fs.mkdirSync(artefactDir, { recursive: true });
      return journey.world.run("import", "-window", "root", path.join(artefactDir, `journey-${step}-${name}.png`));
    },
    text: () => journey.page("return document.body.innerText;"),
    waitForText: (text, timeoutMs = 20000) =>
      waitFor(async () => (await journey.text()).includes(text), `"${text}" on the screen`, timeoutMs),
    // Presses the button whose text or accessible name is `label` (inside `scope` when given).
    press: (label, scope = "body") =>
      journey.page(
        `const root = document.querySelector(arguments[0]);
         const b = [...root.querySelectorAll("button, [role=menuitem]")].find((e) =>
           e.textContent.trim() === arguments[1] || e.getAttribute("aria-label") === arguments[1]);
         if (!b) throw new Error("no button " + arguments[1]);
         b.click();`,
        scope,
        label,
      ),
    openView: (label) => journey.press(label, "#app-sidebar"),
    recording: () => journey.page("return window.__voktE2e.app.getState().isRecording;"),
    async startRecording() {
      await journey.program.driver.findElement(By.css("[data-testid=record-button]")).click();
      await waitFor(async () => (await journey.recording()) === true, "recording");
    },
    async stopRecording() {
      await journey.program.driver.findElement(By.css("[data-testid=record-button]")).click();
      await waitFor(async () => (await journey.recording()) === false, "the stop");
    },
    rows: () => journey.page("return await window.__voktE2e.recordings();"),
    async rowCount(n, timeoutMs = 60000) {
      return waitFor(async () => {
        const rows = await journey.rows();
        return rows.length === n ? rows : null;
      }, `${n} saved recordings`, timeoutMs);
    },
    // The sound server's own command line tool.
    pactl: (...args) => runTool("pactl", args, { encoding: "utf8", timeout: 20000 }).trim(),
  };
  before(async () => {
    if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
    await journey.world.start();
    journey.cloud = await journey.world.fakeCloud(CLOUD_API, live ? LIVE_PORT : undefined);
    await journey.cloud.reset();
    await prepare?.(journey);
    if (driven) await journey.launch();
  });
  after(async () => {
    try {
      await journey.program?.driver.quit();
    } catch {}
    await journey.world.stop();
  });
  return journey;
}

// A copy of the test build in a folder of its own, with nothing beside it: no recogniser and
// no model, as on a machine where none was installed.
export function bareProgram(world) {
  const folder = path.join(world.dir, "bare");
  fs.mkdirSync(folder, { recursive: true });
  const copy = path.join(folder, "vokt");
  fs.copyFileSync(process.env.VOKT_TEST_BUILD, copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

// A 16-bit PCM WAV file: its format and each channel's samples.
export function readWav(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WAVE") {
    throw new Error(`${file} is no WAV`);
  }
  let offset = 12;
  let format = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("latin1", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === "fmt ") {
      format = {
        tag: bytes.readUInt16LE(body),
        channels: bytes.readUInt16LE(body + 2),
        rate: bytes.readUInt32LE(body + 4),
        bits: bytes.readUInt16LE(body + 14),
      };
    } else if (id === "data" && format) {
      const end = Math.min(bytes.length, body + size);
      const frames = Math.floor((end - body) / (2 * format.channels));
      const channels = Array.from({ length: format.channels }, () => new Float32Array(frames));
      for (let i = 0; i < frames; i += 1) {
        for (let c = 0; c < format.channels; c += 1) {
          channels[c][i] = bytes.readInt16LE(body + 2 * (i * format.channels + c)) / 32768;
        }
      }
      return { ...format, frames, channels };
    }
    offset = body + size + (size % 2);
  }
  throw new Error(`${file} has no data`);
}

// The root mean square of each 100 ms window of a channel.
export function windowLevels(samples, rate, windowMs = 100) {
  const width = Math.round((rate * windowMs) / 1000);
  const levels = [];
  for (let start = 0; start + width <= samples.length; start += width) {
    let sum = 0;
    for (let i = start; i < start + width; i += 1) sum += samples[i] * samples[i];
    levels.push(Math.sqrt(sum / width));
  }
  return levels;
}

// Seconds of a channel louder than `threshold`, counted in 100 ms windows.
export function loudSeconds(samples, rate, threshold = 0.01) {
  return windowLevels(samples, rate).filter((level) => level > threshold).length / 10;
}

// The library view's rows as shown, once it shows `count` of them: each one's recording id and
// its text.
export async function libraryRows(journey, count) {
  await journey.openView("Inspelningar");
  await journey.waitForText("Inspelningar som ligger på den här datorn");
  const rows = () =>
    journey.page(`return [...document.querySelectorAll("tr[data-recording-id]")]
      .map((row) => ({ id: Number(row.dataset.recordingId), text: row.innerText }));`);
  await waitFor(async () => (await rows()).length === count, `${count} rows in the library`);
  return rows();
}

// Notes the highest level of each channel from now on, for `levelMaxima`.
export const watchLevels = (journey) =>
  journey.page(`window.__e2eLevelMax = { mic: 0, system: 0 };
    window.__voktE2e.levels.subscribe((s) => {
      window.__e2eLevelMax.mic = Math.max(window.__e2eLevelMax.mic, s.mic);
      window.__e2eLevelMax.system = Math.max(window.__e2eLevelMax.system, s.system);
    });`);
export const levelMaxima = (journey) => journey.page("return window.__e2eLevelMax;");

// The labels of the live transcript's segments.
export const liveSpeakers = (journey) =>
  journey.page(
    `return [...new Set(window.__voktE2e.transcription.getState().segments.map((s) => s.speaker))].sort();`,
  );

// A 16 kHz mono WAV of 1 kHz beeps of 60 ms starting at the given seconds, unevenly spaced so
// that only one shift lines two copies up.
export function beepsWav(file, startsSec, lengthSec) {
  const rate = 16000;
  const data = Buffer.alloc(Math.round(lengthSec * rate) * 2);
  for (const start of startsSec) {
    const first = Math.round(start * rate);
    for (let i = 0; i < 0.06 * rate; i += 1) {
      data.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / rate)), 2 * (first + i));
    }
  }
  fs.writeFileSync(file, Buffer.concat([wavHeader(data.length, { rate }), data]));
  return file;
}

// The shift in milliseconds (within ±maxLagMs) by which channel b best lines up with channel a
// (positive: b is late), from their 1 ms loudness envelopes, and how well it fits (0 to 1).
export function channelShift(a, b, rate, maxLagMs = 300) {
  const bin = rate / 1000;
  const envelope = (samples) => {
    const out = new Float64Array(Math.floor(samples.length / bin));
    for (let k = 0; k < out.length; k += 1) {
      let sum = 0;
      for (let i = k * bin; i < (k + 1) * bin; i += 1) sum += Math.abs(samples[i]);
      out[k] = sum / bin;
    }
    return out;
  };
  const ea = envelope(a);
  const eb = envelope(b);
  const energy = (e) => Math.sqrt(e.reduce((s, v) => s + v * v, 0));
  let best = { lagMs: 0, fit: -1 };
  for (let lag = -maxLagMs; lag <= maxLagMs; lag += 1) {
    let sum = 0;
    for (let k = Math.max(0, -lag); k < ea.length && k + lag < eb.length; k += 1) sum += ea[k] * eb[k + lag];
    if (sum > best.fit) best = { lagMs: lag, fit: sum };
  }
  return { lagMs: best.lagMs, fit: best.fit / (energy(ea) * energy(eb) || 1) };
}
