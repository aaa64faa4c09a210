// Usage: node smoothness.mjs (under tests/harness/with-test-env.sh; MINUTES, default 10)
// Smoothness of the page while recording in cloud "structured" mode in the real window, against
// the fake cloud service and its live socket: chunks sent and answered, live frames on the
// socket and both level meters running, with sentences played in turn into the meeting sink and
// the fake microphone throughout. A probe timer on the page asks for 50 ms again and again; how
// late each one fires is noted. Goal: 99 % less than 50 ms late, none more than 250 ms.
import { sleep, waitFor } from "../../tests/e2e/webdriver/harness.mjs";
import { play } from "../../tests/e2e/webdriver/sound.mjs";
import { LIVE_PORT, launchToRecordButton, minutesFromEnv, percentile, pressRecord, spokenSentences, startWorld } from "./session.mjs";
import { chooseStructuredCloud } from "../../tests/e2e/webdriver/recordingSuite.mjs";

const minutes = minutesFromEnv(10);
// In turn into both sinks; once the system loopback has followed the microphone's feed (a sink
// too), those sentences reach both channels at once.
const devices = ["meeting", "micfeed"];

const { world, cloud } = await startWorld({ livePort: LIVE_PORT });
let program;
try {
  const sentences = spokenSentences(world.dir);
  const started = await launchToRecordButton(world);
  program = started.program;
  const page = started.page;
  if (!(await page("return navigator.onLine;"))) {
    console.log("recording smoothness: not run (the web view reports no connection: no default route)");
  } else {
    await chooseStructuredCloud(page);

    await pressRecord(program);
    await waitFor(async () => await page(`const app = window.__voktE2e.app.getState();
      return app.isRecording && app.cloudStreamingActive;`), "a streaming recording");
    await page(`const probe = (window.__benchProbe = { late: [], at: [], running: true });
      const begin = performance.now();
      const arm = (due) => setTimeout(() => {
        const now = performance.now();
        probe.late.push(now - due);
        probe.at.push((due - begin) / 1000);
        if (probe.running) arm(now + 50);
      }, 50);
      arm(performance.now() + 50);`);

    const begin = Date.now();
    for (let n = 0; Date.now() - begin < minutes * 60000; n += 1) {
      await play(sentences[n % sentences.length].file, devices[n % devices.length]);
    }
    const probes = await page("window.__benchProbe.running = false; return window.__benchProbe;");
    const late = [...probes.late].sort((a, b) => a - b);
    const worst = probes.late.map((v, i) => [v, probes.at[i]]).sort((a, b) => b[0] - a[0]).slice(0, 3);
    const segments = await page("return window.__voktE2e.transcription.getState().segments.length;");
    const chunks = (await cloud.requests()).filter((r) => r.path === "/api/v1/transcribe-chunk").length;
    const frames = (await cloud.sockets()).reduce((sum, socket) => sum + socket.frames, 0);

    await pressRecord(program);
    await waitFor(async () => (await page("return window.__voktE2e.app.getState().isRecording;")) === false, "the stop");
    await sleep(500);

    const under50 = late.filter((v) => v < 50).length / late.length;
    const over250 = late.filter((v) => v > 250).length;
    const max = late[late.length - 1];
    const verdict = under50 >= 0.99 && over250 === 0 ? "goal met" : "GOAL MISSED";
    const ms = (v) => `${v.toFixed(1)} ms`;
    console.log(
      `recording smoothness  ${minutes} min cloud structured, ${late.length} probes of 50 ms: late p50 ${ms(percentile(late, 50))}, ` +
        `p90 ${ms(percentile(late, 90))}, p99 ${ms(percentile(late, 99))}, p99.9 ${ms(percentile(late, 99.9))}, max ${ms(max)}`,
    );
    console.log(
      `recording smoothness  ${(under50 * 100).toFixed(2)} % less than 50 ms late, ${over250} more than 250 ms ` +
        `(goal: 99 % < 50 ms, none > 250 ms; ${verdict}); meanwhile ${chunks} chunks sent, ${segments} segments shown, ` +
        `${frames} live frames on the socket`,
    );
    console.log(`recording smoothness  latest: ${worst.map(([v, at]) => `${v.toFixed(0)} ms at ${at.toFixed(1)} s`).join(", ")}`);
  }
} finally {
  try {
    await program?.driver.quit();
  } catch {}
  await world.stop();
}
