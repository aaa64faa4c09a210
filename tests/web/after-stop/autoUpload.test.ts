// The automatic upload of a local recording in a cloud mode, in the built interface: what the
// native upload command is given per upload policy, the page's own upload when that command
// cannot read the file, the failures and their one analytics event, and one upload per recording.
import { describe, expect, it } from "vitest";
import { emitNative, nativeCalls, nativeLibrary, releaseNative, waitForHeldCalls, waitForNativeCall } from "../fake-native/index.ts";
import { api, toastTexts, until } from "./afterStopApp.ts";
import { afterStopSuite } from "./afterStopSuite.ts";
import type { CloudSetup } from "./cloudSetup.ts";
import { libraryRow, sentAnswer } from "./nativeUpload.ts";

const suite = afterStopSuite();

const row = libraryRow(7);
type Setup = Omit<CloudSetup, "recordings">;
const open = (setup: Setup = {}) => suite.open({ ...setup, recordings: [row] });

const stopped = () => emitNative(suite.app.page, "history-updated", row);
const uploadStatus = () => suite.app.hooks<string>("h.app.getState().uploadStatus");
const errorMessage = () => suite.app.hooks<string | null>("h.app.getState().errorMessage");
const pendingJobs = () => suite.app.hooks<Record<string, { key: string; jobId: string | null }>>("h.pendingCloudJobs.getState().jobs");

const syncFields = (performAnalysis: boolean) => [
  ["retention_policy", "24h"],
  ["template_id", "general"],
  ["perform_analysis", String(performAnalysis)],
  ["language", "sv"],
  ["persist", "false"],
];

describe("the native upload's arguments", () => {
  it.each([
    {
      name: "the service's policy, synchronous",
      setup: {},
      expected: { opusBitratePerChannel: 24_000, wavWhenFits: true, maxMinutes: 25, requestTimeoutSecs: 1_800, fields: syncFields(false) },
    },
    {
      name: "bitrate 0 and always encoded, with analysis",
      setup: { config: { opus_bitrate_per_channel: 0, opus_only_when_needed: false }, mode: "cloud_analysis" as const },
      expected: { opusBitratePerChannel: 0, wavWhenFits: false, maxMinutes: 25, requestTimeoutSecs: 1_800, fields: syncFields(true) },
    },
    {
      name: "no policy in the answer: the fallback",
      setup: { config: { opus_bitrate_per_channel: undefined, opus_only_when_needed: undefined, max_cloud_job_minutes: 40 } },
      expected: { opusBitratePerChannel: 24_000, wavWhenFits: true, maxMinutes: 40, requestTimeoutSecs: 1_800, fields: syncFields(false) },
    },
    {
      name: "asynchronous: the async limit, a key, the short time-out",
      setup: { asyncJobs: true },
      expected: {
        opusBitratePerChannel: 24_000,
        wavWhenFits: true,
        maxMinutes: 120,
        requestTimeoutSecs: 600,
        fields: [...syncFields(false), ["async", "true"]],
      },
    },
  ])("$name", async ({ setup, expected }) => {
    const { page } = await open(setup);
    await stopped();
    const call = await waitForNativeCall(page, "upload_cloud_audio");
    expect(call.args).toMatchObject({
      path: row.file_path,
      url: `${suite.prepared.cloud.apiBase}/jobs`,
      token: "tok-1",
      maxBytes: 32_505_856,
      ...expected,
    });
    if (setup.asyncJobs) {
      expect(call.args.idempotencyKey).toEqual(expect.any(String));
      expect(await pendingJobs()).toMatchObject({ "7:autosync": { key: call.args.idempotencyKey } });
    } else {
      expect(call.args.idempotencyKey).toBeNull();
    }
    // The job's result lands on the row (an asynchronous one after its polls).
    await until(async () => (await nativeLibrary(page))!.recordings[0]!.cloud_transcript, (t) => t === "Hej och välkomna till mötet.");
    expect(await uploadStatus()).toBe("success");
  });
});

describe("the account's asynchronous-job switch", () => {
  it("unknown and the sign-in refresh hangs: after 10 s the job goes synchronously", async () => {
    const { page } = await open({ refresh: { hang: true }, clock: true });
    expect(await suite.app.hooks("h.auth.getState().cloudJobsAsync")).toBeNull();
    const refreshes = async () => (await suite.app.requestsTo("/auth/desktop-refresh")).length;
    const before = await refreshes();
    await stopped();
    await until(refreshes, (n) => n > before, "the refresh");
    await page.clock.fastForward(9_000);
    expect(await nativeCalls(page, "upload_cloud_audio")).toEqual([]);
    await page.clock.fastForward(1_500);
    const call = await waitForNativeCall(page, "upload_cloud_audio");
    expect(call.args).toMatchObject({ idempotencyKey: null, requestTimeoutSecs: 1_800, maxMinutes: 25, fields: syncFields(false) });
  });
});

describe("the page's own upload", () => {
  it("after UNSUPPORTED: reads with the limit and posts the same fields with the same key", async () => {
    const { page } = await open({
      asyncJobs: true,
      upload: { error: "UNSUPPORTED: filen kunde inte läsas av den inbyggda kodaren" },
      answers: { read_audio_file: { fn: "() => new Uint8Array(4096).fill(7)" } },
    });
    await stopped();
    const native = await waitForNativeCall(page, "upload_cloud_audio");
    await until(async () => (await nativeLibrary(page))!.recordings[0]!.cloud_transcript, (t) => t === "Hej och välkomna till mötet.");
    expect(await nativeCalls(page, "read_audio_file")).toEqual([{ command: "read_audio_file", args: { path: row.file_path, maxBytes: 32_505_856 } }]);
    const [post, ...more] = await suite.app.requestsTo("/jobs");
    expect(more).toEqual([]);
    expect(post!.headers["x-idempotency-key"]).toBe(native.args.idempotencyKey);
    const [file, ...fields] = post!.parts!;
    expect(file).toMatchObject({ name: "file", filename: "session_7.wav", size: 4096 });
    expect(fields.map((p) => [p.name, p.text])).toEqual(native.args.fields);
    expect(await pendingJobs()).toEqual({});
  });
  it("a hung POST of the page's own upload fails once its 600 s have passed", async () => {
    const { page } = await open({
      clock: true,
      upload: { error: "UNSUPPORTED: filen kunde inte läsas av den inbyggda kodaren" },
      answers: { read_audio_file: { fn: "() => new Uint8Array(4096)" } },
    });
    await suite.prepared.cloud.script({ method: "POST", path: `${api}/jobs` }, { hang: true });
    await stopped();
    await until(() => suite.app.requestsTo("/jobs"), (r) => r.length === 1, "the page's POST");
    await page.clock.fastForward(590_000);
    expect(await uploadStatus()).toBe("uploading");
    await page.clock.fastForward(11_000);
    await until(uploadStatus, (s) => s === "error", "the failed upload");
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy");
  });
});

describe("a failed upload", () => {
  const base = () => suite.prepared.cloud.apiBase;
  it.each([
    {
      name: "NETWORK: the service is unreachable",
      upload: { error: "NETWORK: Connection refused" },
      message: (): string => `Kunde inte nå servern på "${base()}". Kontrollera att servern är igång och att URL:en i inställningar är korrekt.`,
      outcome: "failed_network",
    },
    {
      name: "blocked_duration: too long for the service",
      upload: { value: { ...sentAnswer(0, ""), outcome: "blocked_duration", duration_secs: 1_530 } },
      message: (): string => "För långt: Mötet är 26 minuter. Molnet tar emot högst 25 minuter per möte.",
      outcome: "blocked_duration",
    },
    {
      name: "blocked_size: too large for the service",
      upload: { value: { ...sentAnswer(0, ""), outcome: "blocked_size", size_bytes: 42_467_328 } },
      message: (): string => "För stort: Filen är 41 MB. Molnet tar emot högst 31 MB per fil.",
      outcome: "blocked_size",
    },
    {
      name: "UNSUPPORTED and a file over the limit: refused by its size, nothing read into the page",
      upload: { error: "UNSUPPORTED: filen kunde inte läsas av den inbyggda kodaren" },
      answers: { read_audio_file: { error: "TOO_LARGE: 42467328 byte, högst 32505856 byte" } },
      message: (): string => "För stort: Filen är 41 MB. Molnet tar emot högst 31 MB per fil.",
      outcome: "blocked_size",
    },
  ])("$name: its text, one cloud_upload_outcome", async ({ upload, answers, message, outcome }) => {
    const { page } = await open({ upload, answers });
    await stopped();
    await until(uploadStatus, (s) => s === "error");
    expect(await errorMessage()).toBe(message());
    await until(() => toastTexts(page), (t) => t.some((text) => text.includes(`Autosynk misslyckades: ${message()}`)));
    // cloud_sync_failed follows the outcome, so once it has arrived the outcome has too.
    await until(() => suite.app.analytics("cloud_sync_failed"), (e) => e.length === 1);
    const outcomes = await suite.app.analytics("cloud_upload_outcome");
    expect(outcomes.map((e) => e.event.properties?.outcome)).toEqual([outcome]);
    expect(await suite.app.requestsTo("/jobs")).toEqual([]);
  });

  it("a synchronous answer FAILED: status error, no success notice, no cloud_sync_completed", async () => {
    const { page } = await open();
    await suite.prepared.cloud.script(
      { method: "POST", path: `${api}/jobs` },
      { status: 200, body: { id: "job-f", status: "FAILED", error_message: "trasig ljudfil", result: null, analysis: null } },
    );
    await stopped();
    await until(uploadStatus, (s) => s === "error");
    expect(await errorMessage()).toBe("Kunde inte ladda upp: trasig ljudfil");
    await until(() => suite.app.analytics("cloud_sync_failed"), (e) => e.length === 1);
    expect(await suite.app.analytics("cloud_sync_completed")).toEqual([]);
    const toasts = await toastTexts(page);
    expect(toasts.filter((t) => !t.startsWith("Påbörjar") && !t.startsWith("Autosynk misslyckades"))).toEqual([]);
    expect((await nativeLibrary(page))!.recordings[0]!.cloud_transcript).toBeNull();
  });
});

describe("one upload per recording, its result on its own row", () => {
  it("a second history-updated during the upload uploads nothing; a close request asks meanwhile", async () => {
    const { page } = await open({ upload: { hold: true } });
    await stopped();
    await waitForHeldCalls(page, "upload_cloud_audio", 1);
    await stopped();
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:dialog|message");
    expect(await nativeCalls(page, "plugin:window|destroy")).toEqual([]);
    const body = JSON.stringify({ id: "job-1", status: "COMPLETED", result: { text: "ett två tre", segments: [] }, analysis: null });
    await releaseNative(page, "upload_cloud_audio", { value: sentAnswer(200, body) });
    await until(uploadStatus, (s) => s === "success");
    await until(async () => (await nativeLibrary(page))!.recordings[0]!.cloud_transcript, (t) => t === "ett två tre");
    expect(await nativeCalls(page, "upload_cloud_audio")).toHaveLength(1);
    // Nothing runs any more: the next close request closes without a question.
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy");
    expect(await nativeCalls(page, "plugin:dialog|message")).toHaveLength(1);
  });

  it("a job that completes while another recording is shown goes to its own row only", async () => {
    const { page } = await open({ upload: { hold: true } });
    await stopped();
    await waitForHeldCalls(page, "upload_cloud_audio", 1);
    const other = { ...libraryRow(40), cloud_transcript: "den andras text" };
    await suite.app.hooks(`h.app.getState().setActiveJob(${JSON.stringify(other)}, true)`);
    const body = JSON.stringify({
      id: "job-1",
      status: "COMPLETED",
      result: { text: "sjunde mötet", segments: [{ start: 0, end: 2, text: "sjunde mötet", speaker: "MÖTET 1" }] },
      analysis: { summary: "Sjunde.", key_decisions: [], action_items: [], template_used: "general" },
    });
    await releaseNative(page, "upload_cloud_audio", { value: sentAnswer(200, body) });
    await until(() => toastTexts(page), (t) => t.includes("Molntranskriberingen är klar och sparad på mötet."));
    const writes = (await nativeCalls(page)).filter((c) => c.command.startsWith("save_") || c.command.startsWith("update_recording"));
    expect(writes.length).toBeGreaterThan(0);
    for (const write of writes) expect(write.args.id ?? write.args.recordingId).toBe(7);
    expect(await suite.app.hooks("h.app.getState().activeJob")).toEqual(other);
    expect(await suite.app.hooks("h.app.getState().analysisData")).toBeNull();
    expect(await suite.app.hooks("h.transcription.getState().segments")).toEqual([]);
  });

  it("the view switched during the result's writes: the shown recording's speaker names stay off this row", async () => {
    const named = JSON.stringify({ map: { "MÖTET 1": "Eva", DU: "Anna" }, participants: ["Eva", "Anna"], auto: [] });
    const other = { ...libraryRow(40), speaker_map: named };
    const body = JSON.stringify({
      id: "job-1",
      status: "COMPLETED",
      result: { text: "sjunde mötet", segments: [{ start: 0, end: 2, text: "sjunde mötet", speaker: "MÖTET 1" }] },
      analysis: null,
    });
    const app = await suite.open({
      upload: { value: sentAnswer(200, body) },
      answers: { save_cloud_transcript_to_db: { hold: true } },
      recordings: [row, other],
    });
    const { page } = app;
    // Still shown when its result comes: the result goes to the view too, until the view changes.
    await stopped();
    await waitForHeldCalls(page, "save_cloud_transcript_to_db", 1);
    await app.hooks(`h.app.getState().setActiveJob(${JSON.stringify(other)}, true)`);
    await releaseNative(page, "save_cloud_transcript_to_db");
    await until(() => toastTexts(page), (t) => t.includes("Transkriberad med KB-Whisper Large (resultat endast lokalt)."), "the result");
    expect(await nativeCalls(page, "save_speaker_map_to_db")).toEqual([]);
    expect((await nativeLibrary(page))!.recordings.find((r) => r.id === 7)!.speaker_map).toBeNull();
    expect(await app.hooks("h.app.getState().activeJob")).toEqual(other);
  });

  it("with cloud sync on: the row is marked uploaded with its job, recording-synced is told, the view follows", async () => {
    const body = JSON.stringify({ id: "job-9", status: "COMPLETED", result: { text: "nio", segments: [] }, analysis: null });
    const { page } = await open({ upload: { value: sentAnswer(200, body) }, settings: { cloudSync: true } });
    await stopped();
    await until(() => toastTexts(page), (t) => t.includes("Inspelningen är uppladdad! Transkriberar med KB-Whisper Large..."), "the notice");
    expect((await nativeCalls(page, "upload_cloud_audio"))[0]!.args.fields).toContainEqual(["persist", "true"]);
    expect((await nativeLibrary(page))!.recordings[0]).toMatchObject({ sync_status: "uploaded", cloud_job_id: "job-9" });
    const told = (await nativeCalls(page, "plugin:event|emit")).filter((c) => c.args.event === "recording-synced");
    expect(told).toHaveLength(1);
    expect(await suite.app.hooks("h.app.getState().activeJob")).toMatchObject({ id: 7, sync_status: "uploaded", cloud_job_id: "job-9" });
    expect(await suite.app.hooks("h.app.getState().processingStatus")).toBe("PROCESSING");
  });
});

describe("the upload's state after another recording is opened", () => {
  it("opened from the library during the upload: nothing stays busy once the upload has ended", async () => {
    const other = libraryRow(40);
    const app = await suite.open({ upload: { hold: true }, recordings: [row, other] });
    const { page } = app;
    await stopped();
    await waitForHeldCalls(page, "upload_cloud_audio", 1);
    await page.getByRole("button", { name: "Inspelningar" }).click();
    await page.locator('tr[data-recording-id="40"]').locator("td").nth(1).click();
    await page.locator('[aria-current="page"]', { hasText: "Hem" }).waitFor();
    expect(await app.hooks("h.app.getState().activeJob.id")).toBe(40);
    // Still running in the background: a close asks.
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:dialog|message");

    const body = JSON.stringify({ id: "job-1", status: "COMPLETED", result: { text: "sjunde", segments: [] }, analysis: null });
    await releaseNative(page, "upload_cloud_audio", { value: sentAnswer(200, body) });
    await until(() => toastTexts(page), (t) => t.includes("Molntranskriberingen är klar och sparad på mötet."), "the result");
    expect(await uploadStatus()).not.toBe("uploading");
    await emitNative(page, "window-close-requested", null);
    await waitForNativeCall(page, "plugin:window|destroy");
    expect(await nativeCalls(page, "plugin:dialog|message")).toHaveLength(1);
  });
});

