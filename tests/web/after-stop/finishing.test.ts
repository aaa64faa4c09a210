// The finishing of a streamed recording in the built interface: recorded with the bar in a cloud
// mode, its chunks answered by the fake service, stopped, and saved by the fake native side. Its
// own text goes to its own row and to "/analyze" whatever happens meanwhile; a cancel stops
// every follow-up; a hung "/analyze" and a meeting too large to separate end the finishing.
import { describe, expect, it } from "vitest";
import { emitNative, nativeCalls, sessionKeys, type NativeCall } from "../fake-native/index.ts";
import { emitChunk, startRecording, stopRecording } from "../browser/recordingApp.ts";
import { api, toastTexts, until } from "./afterStopApp.ts";
import { afterStopSuite } from "./afterStopSuite.ts";
import type { CloudSetup } from "./cloudSetup.ts";
import { libraryRow } from "./nativeUpload.ts";

const suite = afterStopSuite();

const A = 11;
const shown = libraryRow(40);
const noSeparation = { diarize_enabled: false, diarize_after_meeting_enabled: false };
const chunkPath = `${api}/transcribe-chunk`;
const firstText = "A:s första ord.";

async function open(setup: Omit<CloudSetup, "recordings"> = {}) {
  const app = await suite.open({ mode: "cloud_analysis", ...setup, recordings: [libraryRow(A), libraryRow(12), shown] });
  await app.page.waitForFunction(() => window.__voktFake.listenerCount("cloud-chunk-ready") > 0);
  return app;
}

const chunkRequests = async () => (await suite.prepared.cloud.requests()).filter((r) => r.path === chunkPath);
// How many segments the running recording's own list holds.
const ownSegments = () => suite.app.hooks<number>("h.recordingSession().owners.running()?.segments.length ?? 0");

// A recording with the bar: one chunk answered at once, then (unless `drained`) one whose answer
// the service holds. Returns the session file the native side names by the start's session key.
async function recordA({ drained = false } = {}): Promise<string> {
  const { page } = suite.app;
  await startRecording(page);
  const key = (await sessionKeys(page)).at(-1)!;
  await suite.prepared.cloud.script({ method: "POST", path: chunkPath }, { status: 200, body: { text: firstText } });
  await emitChunk(page, 0, "MÖTET", 15, 1);
  await until(ownSegments, (n) => n === 1, "the first chunk's text");
  if (!drained) {
    await suite.prepared.cloud.script({ method: "POST", path: chunkPath }, { hang: true });
    await emitChunk(page, 15, "MÖTET", 15, 2);
    await until(async () => (await chunkRequests()).length, (n) => n === 2, "the held chunk");
  }
  await stopRecording(page);
  return `/data/session_${key}.wav`;
}

// The saved row as the native side tells it: its file, and the session key that names it.
const savedRow = (id: number, file: string) => ({
  ...libraryRow(id),
  file_path: file,
  session_key: /session_(\d+)\.wav$/.exec(file)![1],
});
const saved = (id: number, file: string) => emitNative(suite.app.page, "history-updated", savedRow(id, file));
const isProcessing = () => suite.app.hooks<boolean>("h.transcription.getState().isProcessing");
const releaseHeldChunk = (text: string) => suite.prepared.cloud.release({ path: chunkPath }, { status: 200, body: { text } });
const segmentWrites = async () =>
  (await nativeCalls(suite.app.page, "update_recording_segments")).map((c) => ({
    id: c.args.recordingId,
    texts: (c.args.segments as { text: string }[]).map((s) => s.text),
  }));
const analyzeTexts = async () => (await suite.app.requestsTo("/analyze")).map((r) => (r.json as { text: string }).text);
const rowWrites = async (): Promise<NativeCall[]> =>
  (await nativeCalls(suite.app.page)).filter((c) => /^(save_|update_recording)/.test(c.command));
const idOf = (call: NativeCall) => call.args.id ?? call.args.recordingId;


describe("while a streamed recording is finished", () => {
  it.each([
    {
      name: "another recording is opened",
      meanwhile: async () => {
        await suite.app.hooks(`h.app.getState().setActiveJob(${JSON.stringify(shown)}, true)`);
      },
      view: async () => {
        expect(await suite.app.hooks("h.app.getState().activeJob")).toEqual(shown);
        expect(await suite.app.hooks("h.app.getState().analysisData")).toBeNull();
      },
    },
    {
      name: "a new recording B starts and streams",
      meanwhile: async () => {
        await startRecording(suite.app.page);
        await suite.prepared.cloud.script({ method: "POST", path: chunkPath }, { status: 200, body: { text: "B:s ord." } });
        await emitChunk(suite.app.page, 0, "MÖTET", 15, 3);
        await until(ownSegments, (n) => n === 1, "B's text");
      },
      view: async () => {
        const live = await suite.app.hooks<{ text: string }[]>("h.transcription.getState().segments");
        expect(live.map((s) => s.text)).toEqual(["B:s ord."]);
      },
    },
  ])("its chunks drain and $name: A's row gets A's text, /analyze gets A's text, no other row is written", async ({ meanwhile, view }) => {
    await open({ config: noSeparation });
    const file = await recordA();
    await saved(A, file);
    await until(isProcessing, (on) => on, "the finishing");
    await meanwhile();
    await releaseHeldChunk("A:s sista ord.");
    await until(() => nativeCalls(suite.app.page, "save_analysis_to_db"), (calls) => calls.length === 1, "A's minutes");
    // The row holds the answered text from its save on, and the late chunk adds to it: every
    // write is A's list as it stood.
    const writes = await segmentWrites();
    expect([writes[0], writes.at(-1)]).toEqual([
      { id: A, texts: [firstText] },
      { id: A, texts: [firstText, "A:s sista ord."] },
    ]);
    for (const write of writes) expect(write.id).toBe(A);
    expect(await analyzeTexts()).toEqual([`${firstText} A:s sista ord.`]);
    for (const write of await rowWrites()) expect(idOf(write), write.command).toBe(A);
    await view();
  });

  it("a cancel during the drain: A's text is written; no /analyze, no extract_meeting_channel, no /diarize", async () => {
    await open({ diarization: "structured" });
    const file = await recordA();
    await saved(A, file);
    await until(isProcessing, (on) => on, "the finishing");
    await suite.app.hooks("h.cancelProcessing()");
    await releaseHeldChunk("kommer efter avbrottet");
    await until(isProcessing, (on) => !on, "the end of the finishing");
    const writes = await segmentWrites();
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatchObject({ id: A });
    expect(writes[0]!.texts[0]).toBe(firstText);
    expect(await suite.app.requestsTo("/analyze")).toEqual([]);
    expect(await suite.app.requestsTo("/diarize")).toEqual([]);
    expect(await suite.app.requestsTo("/identify-speakers")).toEqual([]);
    expect(await nativeCalls(suite.app.page, "extract_meeting_channel")).toEqual([]);
  });
  it("a cancel while minutes and separation wait: their late answers change nothing", async () => {
    const { page } = await open({
      diarization: "structured",
      answers: {
        extract_meeting_channel: { value: "/tmp/diarize_temp/meeting_11.wav" },
        read_audio_file: { fn: "() => new Uint8Array(64)" },
      },
    });
    await suite.prepared.cloud.script({ method: "POST", path: `${api}/analyze` }, { hang: true });
    await suite.prepared.cloud.script({ method: "POST", path: `${api}/diarize` }, { hang: true });
    const file = await recordA({ drained: true });
    await saved(A, file);
    await until(
      async () => [(await suite.app.requestsTo("/analyze")).length, (await suite.app.requestsTo("/diarize")).length],
      ([analyze, diarize]) => analyze === 1 && diarize === 1,
      "both follow-ups sent",
    );
    await suite.app.hooks("h.cancelProcessing()");
    await until(isProcessing, (on) => !on, "the end of the finishing");
    await suite.prepared.cloud.release({ path: `${api}/analyze` }, { status: 200, body: { summary: "Sent svar", key_decisions: [], action_items: [] } });
    await suite.prepared.cloud.release(
      { path: `${api}/diarize` },
      { status: 200, body: { turns: [{ start: 0, end: 30, speaker: "MÖTET 2" }] } },
    );
    await until(() => nativeCalls(page, "delete_diarize_temp"), (c) => c.length === 1, "the temporary file's removal");
    expect(await segmentWrites()).toEqual([{ id: A, texts: [firstText] }]);
    expect(await nativeCalls(page, "save_analysis_to_db")).toEqual([]);
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
    expect(await suite.app.requestsTo("/identify-speakers")).toEqual([]);
    expect(await suite.app.hooks("h.app.getState().analysisData")).toBeNull();
    expect(await suite.app.analytics("diarization_failed")).toEqual([]);
  });
  it("the separation answers after another recording was opened: A's row gets A's speakers and names, the view stays", async () => {
    const { page } = await open({
      diarization: "structured",
      answers: {
        extract_meeting_channel: { value: "/tmp/diarize_temp/meeting_11.wav" },
        read_audio_file: { fn: "() => new Uint8Array(64)" },
      },
    });
    await suite.prepared.cloud.script({ method: "POST", path: `${api}/diarize` }, { hang: true });
    await suite.prepared.cloud.script(
      { method: "POST", path: `${api}/identify-speakers` },
      { status: 200, body: { speaker_map: { "MÖTET 2": "Karin" }, speaker_groups: {} } },
    );
    const file = await recordA({ drained: true });
    await saved(A, file);
    await until(() => suite.app.requestsTo("/diarize"), (r) => r.length === 1, "the separation request");
    const other = { ...libraryRow(40), speaker_map: JSON.stringify({ map: { "MÖTET 1": "Eva" }, participants: ["Eva"], auto: [] }) };
    await suite.app.hooks(`h.app.getState().setActiveJob(${JSON.stringify(other)}, true)`);
    const shownBefore = await suite.app.hooks("h.transcription.getState().segments");
    await suite.prepared.cloud.release({ path: `${api}/diarize` }, { status: 200, body: { turns: [{ start: 0, end: 30, speaker: "MÖTET 2" }] } });
    await until(() => nativeCalls(page, "save_speaker_map_to_db"), (c) => c.length === 1, "A's names");
    const [names] = await nativeCalls(page, "save_speaker_map_to_db");
    expect(names!.args.id).toBe(A);
    expect(JSON.parse(String(names!.args.speakerMap)).map).toEqual({ "MÖTET 2": "Karin" });
    const relabelled = (await nativeCalls(page, "update_recording_segments")).at(-1)!;
    expect(relabelled.args.recordingId).toBe(A);
    expect((relabelled.args.segments as { speaker: string }[]).map((x) => x.speaker)).toEqual(["MÖTET 2"]);
    for (const write of await rowWrites()) expect(idOf(write), write.command).toBe(A);
    expect(await suite.app.hooks("h.app.getState().activeJob")).toEqual(other);
    expect(await suite.app.hooks("h.transcription.getState().segments")).toEqual(shownBefore);
  });
});

describe("a stop and a new start within a second", () => {
  it("the native side settles A with recording-settled: A's row gets A's streamed text", async () => {
    await open({ config: noSeparation });
    const file = await recordA({ drained: true });
    await startRecording(suite.app.page);
    // The new start took A's file over: A is saved without segments and told as settled; its
    // history-updated comes while B records and is left alone.
    await emitNative(suite.app.page, "recording-settled", { ...savedRow(12, file), diagnostics: { cloud_streaming: true } });
    await saved(12, file);
    await until(segmentWrites, (w) => w.length === 1, "A's segments");
    expect(await segmentWrites()).toEqual([{ id: 12, texts: [firstText] }]);
    for (const write of await rowWrites()) expect(idOf(write), write.command).toBe(12);
  });
});

describe("a cancel while recording", () => {
  it("the native side settles A with recording-settled: A's row gets the text that came before the cancel", async () => {
    await open({ config: noSeparation });
    const { page } = suite.app;
    await startRecording(page);
    const key = (await sessionKeys(page)).at(-1)!;
    await suite.prepared.cloud.script({ method: "POST", path: chunkPath }, { status: 200, body: { text: firstText } });
    await emitChunk(page, 0, "MÖTET", 15, 1);
    await until(ownSegments, (n) => n === 1, "the chunk's text");
    await suite.app.hooks("h.cancelProcessing()");
    await until(() => nativeCalls(page, "stop_recording"), (c) => c.length === 1, "the stop");
    const file = `/data/session_${key}.wav`;
    await emitNative(page, "recording-settled", { ...savedRow(12, file), diagnostics: { cloud_streaming: true } });
    await until(segmentWrites, (w) => w.length === 1, "A's segments");
    expect(await segmentWrites()).toEqual([{ id: 12, texts: [firstText] }]);
    expect(await suite.app.requestsTo("/analyze")).toEqual([]);
  });
});

describe("the follow-ups end", () => {
  const separationFile = {
    extract_meeting_channel: { value: "/tmp/diarize_temp/meeting_11.wav" },
    read_audio_file: { fn: "() => new Uint8Array(64)" },
  };
  it.each([
    {
      path: "/analyze",
      limitS: 180,
      setup: { config: noSeparation },
      failed: "analysis_failed",
      notice: "AI-analysen misslyckades. Transkriptet är sparat, försök igen med Starta analys.",
    },
    {
      path: "/diarize",
      limitS: 600,
      setup: { mode: "cloud" as const, diarization: "structured" as const, settings: { autoAnalyze: false }, answers: separationFile },
      failed: "diarization_failed",
    },
    {
      path: "/identify-speakers",
      limitS: 120,
      setup: { mode: "cloud" as const, diarization: "structured" as const, settings: { autoAnalyze: false }, config: noSeparation },
    },
  ])("a hung $path: the finishing ends once its $limitS s have passed", async ({ path, limitS, setup, failed, notice }) => {
    const { page } = await open({ ...setup, clock: true });
    await suite.prepared.cloud.script({ method: "POST", path: `${api}${path}` }, { hang: true });
    const file = await recordA({ drained: true });
    await saved(A, file);
    await until(() => suite.app.requestsTo(path), (r) => r.length === 1, `the ${path} request`);
    await page.clock.fastForward((limitS - 10) * 1000);
    expect(await isProcessing()).toBe(true);
    await page.clock.fastForward(11_000);
    await until(isProcessing, (on) => !on, "the end of the finishing");
    if (notice) await until(() => toastTexts(page), (t) => t.some((text) => text.includes(notice)), "the failure notice");
    if (failed) await until(() => suite.app.analytics(failed), (e) => e.length === 1, failed);
    expect(await nativeCalls(page, "save_analysis_to_db")).toEqual([]);
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
    expect(await segmentWrites()).toEqual([{ id: A, texts: [firstText] }]);
  });

  it("a 60-minute meeting is refused by its size before a byte is read; diarization_failed is sent", async () => {
    const meetingBytes = 115_200_044;
    const { page } = await open({
      diarization: "structured",
      answers: {
        extract_meeting_channel: { value: "/tmp/diarize_temp/meeting_11.wav" },
        // As the native side: a file over maxBytes is refused by its size before it is read.
        read_audio_file: {
          fn: `(args) => { if (!(args.maxBytes >= ${meetingBytes})) throw "TOO_LARGE: ${meetingBytes} byte"; return new Uint8Array(${meetingBytes}); }`,
        },
      },
    });
    const file = await recordA({ drained: true });
    await saved(A, file);
    await until(() => nativeCalls(page, "delete_diarize_temp"), (c) => c.length === 1, "the temporary file's removal");
    expect(await nativeCalls(page, "read_audio_file")).toEqual([
      { command: "read_audio_file", args: { path: "/tmp/diarize_temp/meeting_11.wav", maxBytes: 32_505_856 } },
    ]);
    expect(await suite.app.requestsTo("/diarize")).toEqual([]);
    await until(() => suite.app.analytics("diarization_failed"), (e) => e.length === 1, "diarization_failed");
    const outcomes = await suite.app.analytics("cloud_upload_outcome");
    expect(outcomes.map((e) => [e.event.properties?.path, e.event.properties?.outcome])).toEqual([["desktop_diarize_stop", "blocked_size"]]);
    await until(isProcessing, (on) => !on, "the end of the finishing");
  });
});
