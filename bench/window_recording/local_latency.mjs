// Usage: node local_latency.mjs (under tests/harness/with-test-env.sh; MINUTES, default 2)
// Local mode in the real window: a recording from the bar while sentences are played in turn into
// the meeting sink and the fake microphone, the stand-in recogniser answering at once. For each
// sentence, the time from the end of its speech to its text on screen (the frame after the list
// item was added), against the goal of the silence time + 150 ms.
//
// The speech's end is the end of playing (paplay drains its stream before it exits) minus the
// silence after the speech in the file; the page's times are on the same wall clock.
import fs from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { play } from "../../tests/e2e/webdriver/sound.mjs";
import { launchToRecordButton, minutesFromEnv, percentile, pressRecord, spokenSentences, startWorld } from "./session.mjs";

const minutes = minutesFromEnv(2);
const channels = [
  ["meeting", "MÖTET"],
  ["micfeed", "DU"],
];
const answer = "Hej och välkomna till mötet";

const { world } = await startWorld();
let program;
try {
  const script = path.join(world.dir, "recogniser.script");
  fs.writeFileSync(script, `out [00:00:00.000 --> 00:00:02.000]  ${answer}\n`);
  world.env.FAKE_WHISPER_SCRIPT = script;
  const sentences = spokenSentences(world.dir);
  const started = await launchToRecordButton(world);
  program = started.program;
  const page = started.page;
  const silenceMs = await page("return window.__voktE2e.settings.getState().silenceDuration;");
  const goalMs = silenceMs + 150;

  await pressRecord(program);
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");
  // Every item added to the live list, with the time of the frame that shows it.
  await page(`window.__benchShown = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeName !== "LI" || !node.closest("[data-testid=live-segments]")) continue;
          const entry = { speaker: node.dataset.speaker, text: node.innerText, added: performance.timeOrigin + performance.now() };
          window.__benchShown.push(entry);
          requestAnimationFrame(() => { entry.shown = performance.timeOrigin + performance.now(); });
        }
      }
    }).observe(document.body, { childList: true, subtree: true });`);
  await sleep(1500);

  const results = [];
  const begin = Date.now();
  for (let n = 0; Date.now() - begin < minutes * 60000; n += 1) {
    const sentence = sentences[n % sentences.length];
    const [device, speaker] = channels[n % channels.length];
    const seenBefore = await page("return window.__benchShown.length;");
    await play(sentence.file, device);
    const speechEnd = Date.now() - (sentence.lengthS - sentence.endS) * 1000;
    let shown = null;
    try {
      shown = await waitFor(async () => {
        const entries = await page("return window.__benchShown.slice(arguments[0]);", seenBefore);
        return entries.find((e) => e.speaker === speaker && e.shown !== undefined) ?? null;
      }, `the text of sentence ${n + 1}`, 15000);
    } catch {}
    const latency = shown ? shown.shown - speechEnd : null;
    results.push(latency);
    console.log(
      `recording local  segment ${String(n + 1).padStart(3)}  ${speaker.padEnd(5)}  speech end -> text shown ` +
        (latency === null ? "   none in 15 s" : `${latency.toFixed(0).padStart(6)} ms`) +
        `  (goal <= ${goalMs} ms; ${latency !== null && latency <= goalMs ? "met" : "MISSED"})`,
    );
  }

  await pressRecord(program);
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");

  const measured = results.filter((v) => v !== null).sort((a, b) => a - b);
  const met = measured.filter((v) => v <= goalMs).length;
  const verdict = met === results.length ? "goal met" : "GOAL MISSED";
  console.log(
    `recording local  ${minutes} min, ${results.length} segments: median ${percentile(measured, 50).toFixed(0)} ms, ` +
      `max ${measured.length ? measured[measured.length - 1].toFixed(0) : "-"} ms, ${met}/${results.length} within ` +
      `${goalMs} ms (silence ${silenceMs} ms + 150 ms; ${verdict})`,
  );
} finally {
  try {
    await program?.driver.quit();
  } catch {}
  await world.stop();
}
