// After the stop: results go to the recording they belong to, a streamed recording is finished
// under its own owner, a cancel stops every follow-up, one recording is uploaded once.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({ events: [] as string[], toasts: [] as string[], errors: [] as string[] }));
vi.mock("sonner", () => ({
  toast: {
    success: (t: string) => seen.toasts.push(t),
    error: (t: string) => seen.errors.push(t),
    info: (t: string) => seen.toasts.push(t),
  },
}));
vi.mock("../analytics/telemetry", async (original) => {
  const real = await original<typeof import("../analytics/telemetry")>();
  return {
    ...real,
    captureEvent: (event: string) => seen.events.push(event),
    reportError: (_code: string, message: string) => seen.errors.push(message),
    telemetryEvents: new Proxy(
      {},
      { get: (_t, name: string) => () => seen.events.push(name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)) },
    ),
  };
});

import { installCloudKit, json, sent, type CloudKit } from "../cloud/cloudJobTestKit.testutil";
import { useRemoteConfigStore } from "../stores/remoteConfigStore";
import { closeShownRecording } from "../stores/shownRecording";
import type { LiveSegment, RecordingWithDiagnostics } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { useAuthStore } from "../stores/useAuthStore";
import { useSettingsStore } from "../stores/useSettingsStore";
import { useTranscriptionStore } from "../stores/useTranscriptionStore";
import { isAppBusy } from "../shell/closeGuard";
import { diarizeAtStop } from "./stopSpeakerWork";
import { handleHistoryUpdated, onRecordingSettled } from "./handleHistoryUpdated";
import { getRecordingSession } from "./recordingSession";

let kit: CloudKit;
let clockMs = 1_800_000_000_000;
beforeEach(() => {
  seen.events.length = 0;
  seen.toasts.length = 0;
  seen.errors.length = 0;
  kit = installCloudKit();
  kit.bridge.answer("session_busy", false);
  getRecordingSession().chunks = { waitFor: () => Promise.resolve(), isBusy: () => false };
  useSettingsStore.setState({ autoAnalyze: true, autoDiarize: true, cloudDiarizationMode: "structured" });
  useRemoteConfigStore.setState({ diarizeEnabled: true });
});
afterEach(() => kit.uninstall());

const segment = (text: string, speaker = "MÖTET", start = 0): LiveSegment => ({
  text,
  speaker,
  start_time: start,
  end_time: start + 2,
  timestamp: 0,
});

// A recording (streamed unless said) that ran and stopped: its owner, its saved row as the
// native side sends it (with the session key its start answered).
function stoppedRecording(id: number, segments: LiveSegment[], streamed = true) {
  clockMs += 60_000;
  const { owners } = getRecordingSession();
  const owner = owners.begin(clockMs, streamed);
  owners.started(owner, String(clockMs * 1000));
  owner.segments = segments;
  owners.stop(owner);
  const row = {
    id,
    session_key: owner.sessionKey,
    file_path: `/data/session_${clockMs * 1000}.wav`,
    filename: "m.wav",
    speaker_map: null,
    analysis_json: null,
    cloud_transcript: null,
    cloud_segments: null,
    sync_status: "local",
    cloud_job_id: null,
  } as unknown as RecordingWithDiagnostics;
  return { owner, row };
}

function deferred() {
  let release!: () => void;
  const promise = new Promise<void>((resolve) => (release = resolve));
  return { promise, release };
}

function streamingStop() {
  useAppStore.setState({ cloudStreamingActive: true, effectiveMode: "cloud_analysis", isRecording: false });
}

const rowsWritten = () =>
  kit.bridge.callsOf("update_recording_segments") as { recordingId: number; segments: { text: string }[] }[];
const analyzeTexts = () =>
  kit.requests
    .filter((r) => r.url.endsWith("/analyze"))
    .map((r) => (JSON.parse(String(r.body)) as { text: string }).text);

describe("finishing a streamed recording", () => {
  beforeEach(() => {
    useRemoteConfigStore.setState({ diarizeEnabled: false });
    kit.script((r) => (r.url.endsWith("/analyze") ? json({ summary: "Sammanfattning" }) : json({ speaker_map: {} })));
  });

  it.each([
    [
      "another recording is opened",
      () => useAppStore.getState().setActiveJob({ id: 99 } as RecordingWithDiagnostics, true),
    ],
    [
      "a new recording starts",
      () => {
        getRecordingSession().owners.begin(clockMs + 30_000);
        useAppStore.setState({ isRecording: true });
        useTranscriptionStore.getState().setSegments([]);
      },
    ],
  ])("while its chunks drain and %s: its own text goes to its own row and to /analyze", async (_name, meanwhile) => {
    const { row } = stoppedRecording(11, [segment("A talar", "DU"), segment("A svarar", "DU", 2)]);
    const drain = deferred();
    getRecordingSession().chunks = { waitFor: () => drain.promise, isBusy: () => true };
    streamingStop();
    const finishing = handleHistoryUpdated(row);
    await vi.waitFor(() => expect(useTranscriptionStore.getState().isProcessing).toBe(true));
    meanwhile();
    drain.release();
    await finishing;
    expect(rowsWritten()).toEqual([
      {
        recordingId: 11,
        segments: [expect.objectContaining({ text: "A talar" }), expect.objectContaining({ text: "A svarar" })],
      },
    ]);
    expect(analyzeTexts()).toEqual(["A talar A svarar"]);
    expect(kit.bridge.callsOf("save_analysis_to_db").map((a) => a?.id)).toEqual([11]);
    expect(useAppStore.getState().analysisData).toBeNull();
  });

  it("a cancel during the drain: the text is written, no minutes, no separation", async () => {
    useRemoteConfigStore.setState({ diarizeEnabled: true });
    const { row } = stoppedRecording(12, [segment("A i mötet")]);
    const drain = deferred();
    getRecordingSession().chunks = { waitFor: () => drain.promise, isBusy: () => true };
    streamingStop();
    const finishing = handleHistoryUpdated(row);
    await vi.waitFor(() => expect(useTranscriptionStore.getState().isProcessing).toBe(true));
    getRecordingSession().cancelFinishing();
    drain.release();
    await finishing;
    expect(rowsWritten()).toEqual([{ recordingId: 12, segments: [expect.objectContaining({ text: "A i mötet" })] }]);
    expect(kit.requests).toEqual([]);
    expect(kit.bridge.callsOf("extract_meeting_channel")).toEqual([]);
    expect(useTranscriptionStore.getState().isProcessing).toBe(false);
  });

  it("a hung /analyze ends the finishing once its time limit has passed", async () => {
    vi.useFakeTimers();
    try {
      kit.script(
        (_r, init) =>
          new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal?.reason))),
      );
      const { row } = stoppedRecording(13, [segment("A", "DU")]);
      streamingStop();
      let done = false;
      const finishing = handleHistoryUpdated(row).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(179_000);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1_000);
      await finishing;
      expect(useTranscriptionStore.getState().isProcessing).toBe(false);
      expect(seen.events).toContain("analysis_failed");
      expect(seen.errors).toEqual(["AI-analysen misslyckades. Transkriptet är sparat, försök igen med Starta analys."]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a recording settled by a new start", () => {
  it.each([
    ["streamed", true, [{ recordingId: 21, segments: [expect.objectContaining({ text: "A:s text" })] }]],
    ["transcribed locally", false, []],
  ])(
    "%s: its own list is written only when it streamed (the native side saved it without segments)",
    async (_n, streamed, written) => {
      const { row } = stoppedRecording(21, [segment("A:s text", "DU")], streamed);
      getRecordingSession().owners.begin(clockMs + 500);
      await onRecordingSettled({
        ...row,
        diagnostics: { cloud_streaming: streamed } as RecordingWithDiagnostics["diagnostics"],
      });
      expect(rowsWritten()).toEqual(written);
    },
  );
});

describe("the separation of the meeting channel", () => {
  it("a chunk answered while the separation runs keeps its text; the row holds the separated list with it", async () => {
    kit.bridge.answer("extract_meeting_channel", "/tmp/diarize_temp/m.wav");
    kit.bridge.answer("read_audio_file", new Uint8Array([82, 73, 70, 70]));
    const separation = deferred();
    kit.script(async (r) => {
      if (r.url.endsWith("/diarize")) {
        await separation.promise;
        return json({
          turns: [
            { start: 0, end: 10, speaker: "MÖTET 1" },
            { start: 10, end: 60, speaker: "MÖTET 2" },
          ],
        });
      }
      if (r.url.endsWith("/analyze")) return json({ summary: "S" });
      return json({ speaker_map: {} });
    });
    const { owner, row } = stoppedRecording(14, [segment("tidigt", "MÖTET", 0)]);
    streamingStop();
    const finishing = handleHistoryUpdated(row);
    await vi.waitFor(() => expect(kit.requests.some((r) => r.url.endsWith("/diarize"))).toBe(true));
    // The last chunk's answer comes now, after the drain's limit (as the streaming applies it).
    owner.segments = [...owner.segments, segment("sent", "MÖTET", 20)];
    await getRecordingSession().persistStreamedSegments(owner);
    separation.release();
    await finishing;
    const last = rowsWritten().at(-1) as { recordingId: number; segments: { text: string; speaker: string }[] };
    expect([last.recordingId, last.segments.map((x) => `${x.speaker}: ${x.text}`)]).toEqual([
      14,
      ["MÖTET 1: tidigt", "MÖTET 2: sent"],
    ]);
    expect(owner.separation).not.toBeNull();
  });

  it("a 60-minute meeting is refused by its size before a byte is read; diarization_failed is sent", async () => {
    kit.bridge.answer("extract_meeting_channel", "/tmp/diarize_temp/m.wav");
    kit.bridge.fail("read_audio_file", "TOO_LARGE: 115200044 byte, högst 32505856 byte");
    await diarizeAtStop({ id: 5, file_path: "/data/session_1.wav" }, async () => [segment("x")], null, "tok");
    expect(kit.bridge.callsOf("read_audio_file")).toEqual([{ path: "/tmp/diarize_temp/m.wav", maxBytes: 32_505_856 }]);
    expect(kit.requests).toEqual([]);
    expect(seen.events).toEqual(["cloud_upload_outcome", "diarization_failed"]);
    expect(kit.bridge.callsOf("delete_diarize_temp")).toEqual([{ path: "/tmp/diarize_temp/m.wav" }]);
  });
});

describe("the automatic upload of a local recording", () => {
  beforeEach(() => useAppStore.setState({ cloudStreamingActive: false, effectiveMode: "cloud" }));

  it("a second history-updated during the upload starts no second upload; a close asks meanwhile", async () => {
    const { row } = stoppedRecording(31, []);
    const upload = kit.bridge.hold("upload_cloud_audio");
    const first = handleHistoryUpdated(row);
    await upload.waitFor(1);
    await handleHistoryUpdated(row);
    expect(upload.pending).toHaveLength(1);
    await expect(isAppBusy()).resolves.toBe(true);
    upload.release(sent(200, { id: "j", status: "COMPLETED", result: { text: "ett två" } }));
    await first;
    expect(kit.bridge.callsOf("upload_cloud_audio")).toHaveLength(1);
    expect(seen.toasts).toContain("Transkriberad med KB-Whisper Large (resultat endast lokalt).");
    expect(seen.events).toContain("cloud_sync_completed");
    await expect(isAppBusy()).resolves.toBe(false);
  });

  it("a synchronous answer FAILED: status error, no completion, the failure shown", async () => {
    const { row } = stoppedRecording(32, []);
    kit.bridge.answer("upload_cloud_audio", sent(200, { id: "j", status: "FAILED", error_message: "trasig" }));
    await handleHistoryUpdated(row);
    expect(useAppStore.getState().uploadStatus).toBe("error");
    expect(useAppStore.getState().errorMessage).toBe("Kunde inte ladda upp: trasig");
    expect(seen.events).not.toContain("cloud_sync_completed");
    expect(seen.events).toContain("cloud_sync_failed");
    expect(seen.toasts.filter((t) => !t.startsWith("Påbörjar"))).toEqual([]);
    expect(seen.errors).toEqual(["Autosynk misslyckades: Kunde inte ladda upp: trasig"]);
  });

  it("an Unauthorized answer signs the user out", async () => {
    const { row } = stoppedRecording(34, []);
    kit.bridge.answer("upload_cloud_audio", sent(401, { detail: "Ogiltig session" }));
    await handleHistoryUpdated(row);
    expect(seen.errors).toEqual(["Autosynk misslyckades: Unauthorized: Ogiltig session"]);
    expect(useAuthStore.getState().isSignedIn).toBe(false);
  });

  it.each([true, false])(
    "closed with Stäng while its upload runs (cloudSync %s): the finished job does not bring it back",
    async (cloudSync) => {
      useSettingsStore.setState({ cloudSync });
      const { row } = stoppedRecording(35, []);
      const upload = kit.bridge.hold("upload_cloud_audio");
      const syncing = handleHistoryUpdated(row);
      await upload.waitFor(1);
      expect(useAppStore.getState().activeJob?.id).toBe(35);
      closeShownRecording();
      upload.release(sent(200, { id: "j", status: "COMPLETED", result: { text: "hej" }, analysis: { summary: "S" } }));
      await syncing;
      const app = useAppStore.getState();
      expect([app.activeJob, app.uploadedJobId, app.analysisData, app.processingStatus]).toEqual([
        null,
        null,
        null,
        null,
      ]);
      expect(useTranscriptionStore.getState().segments).toEqual([]);
      expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 35, transcript: "hej" }]);
      expect(seen.toasts).toContain("Molntranskriberingen är klar och sparad på mötet.");
    },
  );

  it("a job that completes while another recording is shown is written to its own row only", async () => {
    const { row } = stoppedRecording(33, []);
    const upload = kit.bridge.hold("upload_cloud_audio");
    const syncing = handleHistoryUpdated(row);
    await upload.waitFor(1);
    const other = { id: 40, speaker_map: null, cloud_transcript: null } as unknown as RecordingWithDiagnostics;
    useAppStore.getState().setActiveJob(other, true);
    upload.release(sent(200, { id: "j", status: "COMPLETED", result: { text: "hej" }, analysis: { summary: "S" } }));
    await syncing;
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 33, transcript: "hej" }]);
    expect(useAppStore.getState().activeJob).toBe(other);
    expect(useAppStore.getState().analysisData).toBeNull();
    expect(seen.toasts).toContain("Molntranskriberingen är klar och sparad på mötet.");
  });
});
