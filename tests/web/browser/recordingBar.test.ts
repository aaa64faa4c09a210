// Recording from the bar in chromium with the fake native side: start and stop, the timer, the
// level bars and the live list, a double press, a refused start, cancel while text still
// arrives, and the marker that a recording which never finished leaves behind.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { emitNative, nativeCalls, releaseNative, setNativeAnswer, waitForHeldCalls } from "../fake-native/index.ts";
import { toast } from "./appStart.ts";
import {
  liveTexts,
  recordButton,
  startRecording,
  startRecordingApp,
  stopRecording,
  type RecordingApp,
} from "./recordingApp.ts";

const folder = fileURLToPath(new URL("../../../build/web-screenshots/", import.meta.url));
mkdirSync(folder, { recursive: true });

let app: RecordingApp | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const marker = (page: RecordingApp["page"]) =>
  page.evaluate(
    () => JSON.parse(localStorage.getItem("vokt_recording_marker") ?? "null") as Record<string, unknown> | null,
  );

const chunk = (text: string, source: string, generation: number, start = 1) => ({
  text,
  source,
  start,
  end: start + 1,
  generation,
});

describe("the recording bar", () => {
  it("starts, shows text, levels and time, stops into finishing", async () => {
    app = await startRecordingApp({ mode: "local" });
    const { page } = app;
    const bar = page.getByTestId("control-bar");
    await expect.poll(() => bar.getByTestId("recording-status").textContent()).toBe("Redo");
    await page.screenshot({ path: `${folder}bar-idle.png` });

    await startRecording(page);
    expect(await nativeCalls(page, "set_cloud_mode")).toEqual([
      {
        command: "set_cloud_mode",
        args: { cloudStreaming: false, mergeChannels: true },
      },
    ]);
    expect(await bar.getByTestId("recording-status").textContent()).toBe("Spelar in...");
    expect(await page.getByTestId("listening-indicator").textContent()).toBe("Lyssnar…");
    expect(await page.getByTestId("mode-pill").textContent()).toBe("Spelar in • Lokalt");
    const written = await marker(page);
    expect(written).toMatchObject({
      app_version: expect.any(String),
      run_id: expect.any(String),
    });
    expect(written?.stopped_at).toBeUndefined();

    await page.waitForFunction(() => window.__voktFake.listenerCount("transcription-chunk") > 0);
    await emitNative(page, "transcription-chunk", chunk("hej alla", "DU", 1));
    await emitNative(page, "transcription-chunk", chunk("välkomna", "MÖTET", 1, 2));
    await expect.poll(() => liveTexts(page)).toEqual(["hej alla", "välkomna"]);

    await emitNative(page, "audio-amplitude", { mic: 0.1, system: 0.3 });
    await expect.poll(() => bar.getByTestId("level-mic").getAttribute("data-fill")).toBe("50");
    expect(await bar.getByTestId("level-sys").getAttribute("data-fill")).toBe("100");
    await expect
      .poll(() => bar.getByTestId("recording-timer").textContent(), {
        timeout: 10_000,
      })
      .not.toBe("00:00:00");
    await page.screenshot({ path: `${folder}bar-recording.png` });

    await stopRecording(page);
    expect(await nativeCalls(page, "stop_recording")).toHaveLength(1);
    expect(await bar.getByTestId("recording-status").textContent()).toBe("Redo");
    expect(await bar.getByTestId("level-mic").getAttribute("data-fill")).toBe("0");
    expect(await bar.getByTestId("recording-timer").textContent()).not.toBe("00:00:00");
    expect(await page.getByTestId("mode-pill").textContent()).toBe("Bearbetar...");
    await page.getByRole("button", { name: "Avbryt" }).waitFor();
    expect((await marker(page))?.stopped_at).toEqual(expect.any(Number));
    await page.screenshot({ path: `${folder}bar-finishing.png` });
  });

  it("starts one recording for a double press", async () => {
    app = await startRecordingApp({
      mode: "local",
      answers: { start_recording: { hold: true } },
    });
    const { page } = app;
    await recordButton(page).click();
    await waitForHeldCalls(page, "start_recording");
    await recordButton(page).click();
    await releaseNative(page, "start_recording");
    await page.waitForFunction(
      () => document.querySelector("[data-testid=control-bar]")?.getAttribute("data-recording") === "true",
    );
    await recordButton(page).evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    expect(await nativeCalls(page, "start_recording")).toHaveLength(1);
    expect(await nativeCalls(page, "stop_recording")).toHaveLength(0);
    await expect
      .poll(() => app!.eventsNamed("recording_started").length, {
        timeout: 30_000,
      })
      .toBe(1);
    expect(app.eventsNamed("recording_started")[0]!.properties.mode).toBe("local");
  });

  it("shows a refused start as an error and stays ready, the marker and the list untouched", async () => {
    app = await startRecordingApp({
      mode: "local",
      answers: { start_recording: { error: "Ingen ljudenhet" } },
      extraStorage: {
        "vokt-transcription-session": JSON.stringify({
          state: {
            segments: [
              {
                text: "förra",
                start_time: 0,
                end_time: 1,
                timestamp: 0,
                speaker: "DU",
              },
            ],
          },
          version: 0,
        }),
      },
    });
    const { page } = app;
    await recordButton(page).click();
    await toast(page, "Transkriberingsfel: Ingen ljudenhet").waitFor();
    expect(await page.getByTestId("recording-status").textContent()).toBe("Redo");
    expect(await marker(page)).toBeNull();
    await expect.poll(() => liveTexts(page)).toEqual(["förra"]);
  });

  it("shows no text after a cancel, also text that arrives while the recogniser is being stopped", async () => {
    app = await startRecordingApp({
      mode: "local",
      answers: { cancel_transcription: { hold: true } },
    });
    const { page } = app;
    await startRecording(page);
    await page.waitForFunction(() => window.__voktFake.listenerCount("transcription-chunk") > 0);
    await emitNative(page, "transcription-chunk", chunk("före stopp", "DU", 3));
    await stopRecording(page);
    await emitNative(page, "transcription-chunk", chunk("sista biten", "DU", 3, 2));
    await expect.poll(() => liveTexts(page)).toEqual(["före stopp", "sista biten"]);

    await page.getByRole("button", { name: "Avbryt" }).click();
    await waitForHeldCalls(page, "cancel_transcription");
    await emitNative(page, "transcription-chunk", chunk("under avbrottet", "DU", 3, 3));
    await emitNative(page, "transcription-chunk", chunk("utan generation", "MÖTET", undefined as unknown as number, 4));
    await releaseNative(page, "cancel_transcription", { value: 4 });
    await page.waitForFunction(() => window.__voktFake.callsOf("stop_recording").length === 2);
    await emitNative(page, "transcription-chunk", chunk("sent från förr", "DU", 3, 5));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(await liveTexts(page)).toEqual(["före stopp", "sista biten"]);
    expect((await marker(page))?.cancelled).toBe(true);
    expect(await page.getByTestId("mode-pill").textContent()).not.toBe("Bearbetar...");
  });
});

describe("while recording", () => {
  // Each frame of an animation is a repaint of the web view, in software on many machines: what
  // pulses while a recording runs steps with the seconds instead.
  it("runs no endless animation, while the dots' halo comes and goes with the seconds", async () => {
    app = await startRecordingApp({ mode: "local" });
    const { page } = app;
    await startRecording(page);
    await page.getByTestId("listening-indicator").waitFor();
    await emitNative(page, "audio-amplitude", { mic: 0.05, system: 0.1 });
    const endless = () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .filter((animation) => animation.effect?.getComputedTiming().iterations === Infinity)
          .map((animation) => (animation.effect as KeyframeEffect | null)?.target?.outerHTML.slice(0, 120)),
      );
    expect(await endless()).toEqual([]);
    const halo = page.getByTestId("listening-indicator").getByTestId("recording-dot");
    const first = await halo.getAttribute("data-halo");
    await expect.poll(() => halo.getAttribute("data-halo"), { timeout: 10_000 }).not.toBe(first);
    expect(await endless()).toEqual([]);
  });

  it("shows the recogniser's error and a skipped segment, and an error ends the finishing", async () => {
    app = await startRecordingApp({ mode: "local" });
    const { page } = app;
    await startRecording(page);
    await stopRecording(page);
    expect(await page.getByTestId("mode-pill").textContent()).toBe("Bearbetar...");
    await page.waitForFunction(() => window.__voktFake.listenerCount("transcription-error") > 0);
    await emitNative(page, "transcription-segment-skipped", null);
    await toast(page, "En del av inspelningen tog för lång tid att transkribera och hoppades över.").waitFor();
    await emitNative(page, "transcription-error", "Igenkännaren kraschade");
    await toast(page, "Igenkännaren kraschade").waitFor();
    await expect.poll(() => page.getByTestId("mode-pill").textContent()).toBe("Lokalt");
  });

  it("warns once when the microphone stays silent for a minute, and tells when it is heard", async () => {
    app = await startRecordingApp({ mode: "local", fakeClock: true });
    const { page } = app;
    await startRecording(page);
    await emitNative(page, "audio-amplitude", { mic: 0, system: 0.05 });
    await page.clock.fastForward(61_000);
    await emitNative(page, "audio-amplitude", { mic: 0, system: 0.04 });
    const warning =
      "Mikrofonen har inte hört något än. Pratar du utan att din text syns, kontrollera att rätt mikrofon är vald.";
    await toast(page, warning).waitFor();
    await emitNative(page, "audio-amplitude", { mic: 0.0021, system: 0.04 });
    await emitNative(page, "audio-amplitude", { mic: 0, system: 0.04 });
    await stopRecording(page);
    await expect.poll(() => app!.eventsNamed("recording_levels").length, { timeout: 30_000 }).toBe(1);
    expect(app.eventsNamed("mic_silent_warning")).toHaveLength(1);
    expect(app.eventsNamed("mic_silent_warning")[0]!.properties).toMatchObject({ mic_max: 0, mode: "local" });
    expect(app.eventsNamed("mic_silent_recovered")).toHaveLength(1);
    expect(app.eventsNamed("mic_silent_recovered")[0]!.properties).toMatchObject({ mode: "local" });
    expect(app.eventsNamed("recording_levels")[0]!.properties).toMatchObject({
      mic_silent_warned: true,
      mic_recovered: true,
      mode: "local",
    });
  });
});

describe("the mode chip", () => {
  it("switches to the cloud while offline: the chip says offline, the mode holds once online, and it is locked while recording", async () => {
    app = await startRecordingApp({ mode: "local", signedIn: true });
    const { page } = app;
    await app.browser.context.setOffline(true);
    const pill = page.getByTestId("mode-pill");
    await expect.poll(() => pill.textContent()).toBe("Lokalt");
    await pill.click();
    await page.getByRole("menu").getByText("Inspelningsläge").waitFor();
    await page.getByRole("menuitem", { name: /^Moln/ }).click();
    await expect.poll(() => pill.textContent()).toBe("Lokalt — offline");
    const settings = await page.evaluate(
      () => JSON.parse(localStorage.getItem("vokt-settings") ?? "{}").state.recordingMode,
    );
    expect(settings).toBe("cloud");
    // Back online the chosen mode holds.
    await app.browser.context.setOffline(false);
    await expect.poll(() => pill.textContent()).toBe("Moln");
    await startRecording(page);
    expect(await pill.textContent()).toBe("Spelar in • Moln");
    expect(await pill.evaluate((e) => e.tagName)).toBe("SPAN");
  });
});

describe("a recording that never finished", () => {
  const leftover = (extra: Record<string, unknown> = {}) =>
    JSON.stringify({
      started_at: Date.now() - 600_000,
      heartbeat_at: Date.now() - 300_000,
      app_version: "0.12.0",
      run_id: "old-run",
      ...extra,
    });

  it("is reported, passed to the recovery and named in a notice", async () => {
    app = await startRecordingApp({
      extraStorage: { vokt_recording_marker: leftover() },
      answers: {
        recover_recordings: {
          value: {
            recovered: 1,
            recovered_seconds: 300,
            interrupted: 0,
            discarded_short: 0,
            marker_matched: true,
            marker_stopped: false,
          },
        },
      },
    });
    const { page } = app;
    await toast(
      page,
      "1 inspelning som inte hann sparas förra gången är återställd. Du hittar den i Inspelningar.",
    ).waitFor();
    const [call] = await nativeCalls(page, "recover_recordings");
    expect(call!.args).toEqual({
      marker: { started_at: expect.any(Number), stopped_at: null },
    });
    await expect
      .poll(() => app!.eventsNamed("recording_unsaved").length, {
        timeout: 30_000,
      })
      .toBe(1);
    expect(app.eventsNamed("recording_unsaved")[0]!.properties).toMatchObject({
      previous_run: true,
      stopped: false,
      duration_seconds: 300,
      app_version_at_start: "0.12.0",
    });
    await expect
      .poll(() => app!.eventsNamed("recording_recovered").length, {
        timeout: 30_000,
      })
      .toBe(1);
    expect(app.eventsNamed("recording_recovered")[0]!.properties).toMatchObject({ recovered: 1, recovered_minutes: 5 });
    expect(await marker(page)).toBeNull();
  });

  it("is removed silently when it was cancelled", async () => {
    app = await startRecordingApp({
      extraStorage: {
        vokt_recording_marker: leftover({
          cancelled: true,
          stopped_at: Date.now() - 300_000,
        }),
      },
    });
    const { page } = app;
    await expect.poll(() => app!.eventsNamed("app_opened").length, { timeout: 30_000 }).toBe(1);
    await expect.poll(() => marker(page)).toBeNull();
    expect(app.eventsNamed("recording_unsaved")).toHaveLength(0);
    expect((await nativeCalls(page, "recover_recordings"))[0]!.args).toEqual({
      marker: {
        started_at: expect.any(Number),
        stopped_at: expect.any(Number),
      },
    });
  });
});
