// Usage: node local_latency.mjs (under tests/harness/with-test-env.sh; MINUTES, default 2)
// Local mode in the real window: a recording from the bar while sentences are played one after
// another into the meeting sink, the stand-in recogniser answering at once. For each sentence, the
// time from the end of its speech to its text on screen (the frame after the list item was added),
// against the goal of the silence time + 150 ms. Only the meeting sink plays: the system loopback
// follows the sink that plays, and the fake microphone's feed is a sink too, so after a sentence
// into the microphone the meeting channel would listen to the microphone's feed.
//
// The speech's end is the end of playing (paplay drains its stream before it exits) minus the
// silence after the speech in the file; the page's times are on the same wall clock. Each line also
// splits the time at the engine's end of the segment, from its log ("Speech ENDED", UTC times):
// before it the silence wait and the capture's delay, after it the recogniser and the page.
import fs from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { play } from "../../tests/e2e/webdriver/sound.mjs";
import { launchToRecordButton, minutesFromEnv, percentile, pressRecord, spokenSentences, startWorld } from "./session.mjs";

const minutes = minutesFromEnv(2);
const speaker = "MÖTET";
const answer = "Hej och välkomna till mötet";

// The engine's log time (UTC, milliseconds) of the last segment end between `from` and `to`.
function engineSegmentEnd(log, from, to) {
  if (!fs.existsSync(log)) return null;
  const day = new Date(from);
  day.setUTCHours(0, 0, 0, 0);
  let found = null;
  for (const line of fs.readFileSync(log, "utf8").split("\n")) {
    const m = /^(\d\d):(\d\d):(\d\d)\.(\d{3}) DEBUG: Speech ENDED on /.exec(line);
    if (!m) continue;
    const at = day.getTime() + ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
    if (at >= from - 1000 && at <= to) found = at;
  }
  return found;
}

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
  const log = path.join(world.env.XDG_DATA_HOME, "com.vokt.desktop/logs/vokt.log");
  const silenceMs = await page("return window.__voktE2e.settings.getState().silenceDuration;");
  const goalMs = silenceMs + 150;

  await pressRecord(program);
  await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === true, "recording");
  // Every segment added to the home view's transcript (a piece of a turn, alone or with the turn
  // or block that brings it), with its turn's speaker and the time of the frame that shows it.
  await page(`window.__benchShown = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1 || !node.closest("[data-testid=live-segments]")) continue;
          const pieces = node.matches("span[data-segment]") ? [node] : [...node.querySelectorAll("span[data-segment]")];
          for (const piece of pieces) {
            // The label shows the speaker's name ("Mötet" for MÖTET until someone names it).
            const label = piece.closest("[data-testid=transcript-turn]")?.querySelector('[title="Namnge talaren"]');
            const entry = {
              speaker: (label?.textContent ?? "").trim().replace(/:$/, ""),
              text: piece.textContent,
              added: performance.timeOrigin + performance.now(),
            };
            window.__benchShown.push(entry);
            requestAnimationFrame(() => { entry.shown = performance.timeOrigin + performance.now(); });
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });`);
  await sleep(1500);

  const results = [];
  const begin = Date.now();
  for (let n = 0; Date.now() - begin < minutes * 60000; n += 1) {
    const sentence = sentences[n % sentences.length];
    const seenBefore = await page("return window.__benchShown.length;");
    await play(sentence.file, "meeting");
    const speechEnd = Date.now() - (sentence.lengthS - sentence.endS) * 1000;
    let shown = null;
    try {
      shown = await waitFor(async () => {
        const entries = await page("return window.__benchShown.slice(arguments[0]);", seenBefore);
        return entries.find((e) => e.speaker.toLocaleUpperCase("sv") === speaker && e.shown !== undefined) ?? null;
      }, `the text of sentence ${n + 1}`, 15000);
    } catch {}
    const others = shown ? [] : (await page("return window.__benchShown.slice(arguments[0]);", seenBefore)).map((e) => e.speaker);
    const latency = shown ? shown.shown - speechEnd : null;
    results.push(latency);
    const engineEnd = shown ? engineSegmentEnd(log, speechEnd, shown.shown) : null;
    const split = engineEnd === null ? "" : `  = ${(engineEnd - speechEnd).toFixed(0)} ms to the segment's end + ${(shown.shown - engineEnd).toFixed(0)} ms to the screen`;
    console.log(
      `recording local  segment ${String(n + 1).padStart(3)}  ${speaker.padEnd(5)}  speech end -> text shown ` +
        (latency === null ? `   none in 15 s (shown meanwhile: ${others.join(", ") || "nothing"})` : `${latency.toFixed(0).padStart(6)} ms${split}`) +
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
