// What the recording benchmarks in the real window share: the WebDriver tests' world with the
// fake cloud service (waiting while another run holds its ports), the test build started up to
// its record button, spoken sentences with the time their speech ends inside the file, and the
// record button.
import fs from "node:fs";
import path from "node:path";
import { World, pageValue, sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { speech } from "../../tests/e2e/webdriver/sound.mjs";

export const CLOUD_API = 47607;
export const LIVE_PORT = 47613;

export const minutesFromEnv = (fallback) => {
  const minutes = Number(process.env.MINUTES ?? fallback);
  if (!(minutes > 0)) throw new Error(`MINUTES must be a positive number, not ${process.env.MINUTES}`);
  return minutes;
};

// The world with the fake cloud service; its fixed ports may be held by another real-window run
// for a while, so a failed start is tried again.
export async function startWorld({ livePort, env = {} } = {}) {
  if (!process.env.PULSE_SERVER) throw new Error("no PulseAudio: run under tests/harness/with-test-env.sh");
  const world = new World();
  await world.start();
  let cloud;
  for (let attempt = 1; ; attempt += 1) {
    try {
      cloud = await world.fakeCloud(CLOUD_API, livePort);
      break;
    } catch (error) {
      if (attempt >= 30) throw error;
      console.log(`# the fake cloud's ports are busy (${error.message}); trying again in 10 s`);
      await sleep(10000);
    }
  }
  await cloud.reset();
  Object.assign(world.env, env);
  return { world, cloud };
}

export async function launchToRecordButton(world) {
  const program = await world.launch();
  const page = (body, ...args) => pageValue(program.driver, body, ...args);
  await waitFor(() => page('return document.querySelectorAll("[data-testid=record-button]").length === 1;'),
    "the record button", 60000);
  return { program, page };
}

// Where the speech of a 16-bit WAV ends: seconds to the last sample above 1 % of full scale.
function speechEndSeconds(file) {
  const data = fs.readFileSync(file);
  const rate = data.readUInt32LE(24);
  let offset = 12;
  while (data.toString("latin1", offset, offset + 4) !== "data") offset += 8 + data.readUInt32LE(offset + 4);
  const start = offset + 8;
  const samples = Math.floor((data.length - start) / 2);
  let last = 0;
  for (let i = 0; i < samples; i += 1) if (Math.abs(data.readInt16LE(start + 2 * i)) > 328) last = i;
  return { endS: (last + 1) / rate, lengthS: samples / rate };
}

// Short Swedish sentences without commas (a pause inside a sentence must not end its segment),
// each a WAV with a second of silence before and two after.
const sentences = [
  "Vi går igenom budgeten för nästa kvartal",
  "Projektet håller tidplanen enligt ekonomi",
  "Jag tycker att förslaget är bra",
  "Lokalen är bokad till mötet på fredag",
  "Anna tar fram kostnaderna för resorna",
  "Vi behöver fler personer i projektet",
];

export function spokenSentences(dir) {
  return sentences.map((text, index) => {
    const file = speech(path.join(dir, `sentence-${index}.wav`), text);
    return { file, text, ...speechEndSeconds(file) };
  });
}

// The record button, pressed from the page (the benchmarks stand outside the WebDriver tests'
// packages, so they go through the harness's page scripts only).
export async function pressRecord(program) {
  await pageValue(program.driver, 'document.querySelector("[data-testid=record-button]").click();');
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}
