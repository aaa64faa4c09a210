// Following a cloud job: the result stored on its own row and marked "synced", and every way the
// following ends: failed, vanished, signed out, given up after 45 minutes, or left.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({
  events: [] as [string, unknown][],
  errors: [] as string[],
  identify: [] as unknown[][],
}));
vi.mock("sonner", () => ({ toast: { error: (t: string) => seen.errors.push(t), success: () => {}, info: () => {} } }));
vi.mock("../../../analytics/telemetry", async (original) => ({
  ...(await original<typeof import("../../../analytics/telemetry")>()),
  captureEvent: (event: string, properties: unknown) => seen.events.push([event, properties]),
}));
vi.mock("../speakers/namingTurns", async (original) => ({
  ...(await original<typeof import("../speakers/namingTurns")>()),
  jobTurns: () => [{ speaker: "TALARE 1", text: "hej", start: 0 }],
}));
vi.mock("../speakers/identifySpeakersInView", async (original) => ({
  ...(await original<typeof import("../speakers/identifySpeakersInView")>()),
  identifySpeakersInView: (...args: unknown[]) => {
    seen.identify.push(args);
    return Promise.resolve();
  },
}));

import { installCloudKit, json, type CloudKit } from "../../../cloud/cloudJobTestKit.testutil";
import { getRecordingSession } from "../../../recording/recordingSession";
import { closeShownRecording } from "../../../stores/shownRecording";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { useHomeViewStore } from "../homeViewStore";
import { takeViewOwner } from "../viewOwner";
import { deferred, recording, show } from "./cloudActionsTestKit.testutil";
import { followCloudJob } from "./followCloudJob";

let kit: CloudKit;
let stop: () => void = () => {};
const jobPolls = () => kit.requests.filter((r) => r.url.endsWith("/jobs/job-7")).length;
const seconds = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);

beforeEach(() => {
  for (const list of Object.values(seen)) list.length = 0;
  vi.useFakeTimers();
  kit = installCloudKit();
  show(recording(7, { sync_status: "uploaded", cloud_job_id: "job-7", speaker_map: null }));
  useAppStore.getState().setUploadedJobId("job-7");
  useAppStore.getState().setProcessingStatus("PROCESSING");
});
afterEach(() => {
  stop();
  kit.uninstall();
  vi.useRealTimers();
});

const start = () => (stop = followCloudJob({ recordingId: 7, jobId: "job-7", owner: takeViewOwner() }));
const completed = {
  id: "job-7",
  status: "COMPLETED",
  result: { text: " tre ord här " },
  analysis: { summary: "Sammanfattat", key_decisions: ["A"], action_items: [], template_used: "general" },
};
const minutesJson = JSON.stringify({
  summary: "Sammanfattat",
  decisions: ["A"],
  actions: [],
  template_used: "general",
});

describe("followCloudJob", () => {
  it("stores the result on the row, marks it synced and asks no more", async () => {
    let polls = 0;
    kit.script(() => json(++polls < 2 ? { id: "job-7", status: "PROCESSING" } : completed));
    useTranscriptionStore.getState().setSegments([]);
    start();
    await seconds(2);
    expect([jobPolls(), useAppStore.getState().processingStatus]).toEqual([1, "PROCESSING"]);
    await seconds(2);
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([{ id: 7, analysis: minutesJson, template: "general" }]);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "tre ord här" }]);
    expect(kit.bridge.callsOf("save_cloud_segments_to_db")).toEqual([{ id: 7, cloudSegments: "" }]);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "synced", cloudJobId: "job-7" }]);
    const app = useAppStore.getState();
    expect([app.uploadedJobId, app.processingStatus, app.analysisData?.summary]).toEqual([
      null,
      "COMPLETED",
      "Sammanfattat",
    ]);
    expect([app.activeJob?.sync_status, app.activeJob?.cloud_transcript, app.activeJob?.analysis_json]).toEqual([
      "synced",
      "tre ord här",
      minutesJson,
    ]);
    expect(useTranscriptionStore.getState().segments.map((s) => [s.speaker, s.text])).toEqual([
      ["MOLN", "tre ord här"],
    ]);
    expect(useHomeViewStore.getState().transcriptSource).toBe("cloud");
    expect(seen.events).toEqual([
      ["analysis_completed", { source: "manual" }],
      ["cloud_sync_completed", { word_count: 3 }],
    ]);
    await seconds(60);
    expect(jobPolls()).toBe(2);
  });

  it("reports minutes the service failed to make, and still stores the text", async () => {
    kit.script(() => json({ ...completed, analysis: null, result: { text: "text", analysis_failed: true } }));
    start();
    await seconds(2);
    expect(seen.errors).toEqual(["AI-analysen misslyckades. Transkriptet är sparat, försök igen med Starta analys."]);
    expect(seen.events[0]).toEqual(["analysis_failed", { error: "analysis_failed_server", source: "cloud_job" }]);
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([]);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "text" }]);
  });

  it("drops numbered names when the job brings a new separation", async () => {
    const map = JSON.stringify({ map: { "TALARE 1": "Gammal", DU: "Eva" }, participants: ["Eva"], auto: ["TALARE 1"] });
    show(recording(7, { sync_status: "uploaded", speaker_map: map }));
    useAppStore.getState().setUploadedJobId("job-7");
    useHomeViewStore.getState().setSpeakerData({
      names: { "TALARE 1": "Gammal", DU: "Eva" },
      participants: ["Eva"],
      autoKeys: ["TALARE 1"],
      autoSources: {},
    });
    const segments = [{ start: 0, end: 1, text: "hej", speaker: "TALARE 1" }];
    kit.script(() => json({ ...completed, result: { text: "hej", segments } }));
    start();
    await seconds(2);
    const cleaned = JSON.parse(String(useAppStore.getState().activeJob?.speaker_map)) as { map: object };
    expect(cleaned.map).toEqual({ DU: "Eva" });
    expect(kit.bridge.callsOf("save_speaker_map_to_db")).toHaveLength(1);
    expect(useHomeViewStore.getState().names).toEqual({ DU: "Eva" });
    expect(seen.identify).toEqual([
      [[{ speaker: "TALARE 1", text: "hej", start: 0 }], ["Eva"], { DU: "Eva" }, [], true],
    ]);
  });

  it("stops at a failed job: the row leaves uploaded, the view keeps the job for the service's reason", async () => {
    kit.script(() => json({ id: "job-7", status: "FAILED", error_message: "Ljudet gick inte att läsa." }));
    start();
    await seconds(30);
    const app = useAppStore.getState();
    expect([jobPolls(), app.uploadedJobId, app.processingStatus]).toEqual([1, "job-7", "FAILED"]);
    expect(app.errorMessage).toBe("Ljudet gick inte att läsa.");
    expect(kit.bridge.calls.filter((c) => c.command.startsWith("save_"))).toEqual([]);
    // So that the next opening does not follow it again.
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "local", cloudJobId: null }]);
    expect([app.activeJob?.sync_status, app.activeJob?.cloud_job_id]).toEqual(["local", null]);
  });

  it("forgets a job the service no longer has", async () => {
    kit.script(() => json({ detail: "finns inte" }, 404));
    start();
    await seconds(30);
    expect(jobPolls()).toBe(1);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "local", cloudJobId: null }]);
    const app = useAppStore.getState();
    expect([app.uploadedJobId, app.activeJob?.sync_status, app.activeJob?.cloud_job_id]).toEqual([null, "local", null]);
  });

  it("signs out and stops on a refused sign-in", async () => {
    kit.script(() => json({ detail: "utgången" }, 401));
    start();
    await seconds(30);
    expect([jobPolls(), useAuthStore.getState().isSignedIn]).toEqual([1, false]);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([]);
  });

  it("doubles the pause after each failure up to 30 s, and starts over after an answer", async () => {
    let failing = true;
    kit.script(() => (failing ? json({ detail: "trasig" }, 500) : json({ id: "job-7", status: "PROCESSING" })));
    start();
    // polls at 2, 6, 14, 30, 60 and 90 s
    await seconds(59);
    expect(jobPolls()).toBe(4);
    await seconds(31);
    expect(jobPolls()).toBe(6);
    failing = false;
    await seconds(30);
    expect(jobPolls()).toBe(7);
    await seconds(2);
    expect(jobPolls()).toBe(8);
  });

  it("gives up after 45 minutes and leaves the row uploaded", async () => {
    kit.script(() => json({ id: "job-7", status: "PROCESSING" }));
    start();
    await seconds(45 * 60);
    const polls = jobPolls();
    expect(polls).toBeGreaterThan(1300);
    await seconds(10 * 60);
    expect(jobPolls()).toBe(polls);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([]);
    expect(useAppStore.getState().uploadedJobId).toBe("job-7");
  });

  it("writes nothing when another recording is shown before the answer comes", async () => {
    const held = deferred();
    kit.script(async () => {
      await held.promise;
      return json(completed);
    });
    start();
    await seconds(2);
    show(recording(8, { analysis_json: "B" }));
    useAppStore.getState().setUploadedJobId(null);
    useAppStore.getState().setProcessingStatus(null);
    held.resolve();
    await seconds(10);
    const app = useAppStore.getState();
    expect([app.activeJob?.id, app.activeJob?.analysis_json, app.analysisData, app.processingStatus]).toEqual([
      8,
      "B",
      null,
      null,
    ]);
    expect(
      kit.bridge.calls.filter((c) => c.command.startsWith("save_") || c.command === "update_recording_status"),
    ).toEqual([]);
    expect(jobPolls()).toBe(1);
  });

  // The result arrives while the follower still owns the view; the first library write is held
  // and the view changes hands meanwhile. The row and the follow-ups are recording 7's only.
  const names7 = { "TALARE 1": "Per", DU: "Anna" };
  const map7 = JSON.stringify({ map: names7, participants: ["Per", "Anna"], auto: ["TALARE 1"] });
  const map8 = JSON.stringify({ map: { "TALARE 1": "Eva" }, participants: ["Eva"], auto: [] });
  const separated = {
    ...completed,
    result: { text: "hej där", segments: [{ start: 0, end: 1, text: "hej där", speaker: "TALARE 1" }] },
  };
  it.each([
    {
      name: "another meeting is opened",
      meanwhile: () => {
        show(recording(8, { analysis_json: "B", speaker_map: map8, sync_status: "local" }));
        useHomeViewStore.getState().setNames({ "TALARE 1": "Eva" });
      },
      shown: { id: 8, analysis_json: "B", speaker_map: map8, sync_status: "local", cloud_transcript: null },
    },
    {
      name: "a recording is started",
      meanwhile: () => void getRecordingSession().owners.begin(Date.now()),
      shown: { id: 7, analysis_json: null, speaker_map: map7, sync_status: "uploaded", cloud_transcript: null },
    },
    { name: "the meeting is deleted and closed", meanwhile: () => closeShownRecording(), shown: null },
  ])("a result stored while $name: only its own row changes, the screen stays", async ({ meanwhile, shown }) => {
    show(recording(7, { sync_status: "uploaded", cloud_job_id: "job-7", speaker_map: map7, analysis_json: null }));
    useHomeViewStore.getState().setNames(names7);
    useAppStore.getState().setUploadedJobId("job-7");
    // The row as stored, for the names once the view is another's.
    kit.bridge.answer("get_recordings", [
      recording(7, { speaker_map: map7 }),
      recording(8, { speaker_map: map8, analysis_json: "B" }),
    ]);
    kit.script(() => json(separated));
    const held = kit.bridge.hold("save_cloud_transcript_to_db");
    start();
    await seconds(2);
    await held.waitFor(1);
    meanwhile();
    const app = useAppStore.getState();
    app.setAnalysisData(null);
    app.setProcessingStatus(null);
    const screenBefore = {
      segments: useTranscriptionStore.getState().segments,
      names: useHomeViewStore.getState().names,
      source: useHomeViewStore.getState().transcriptSource,
    };
    held.release(null);
    await seconds(10);

    const written = kit.bridge.calls.filter((c) => c.command.startsWith("save_") || c.command.startsWith("update_"));
    expect(written.map((c) => (c.args as { id: number }).id)).toEqual([7, 7, 7, 7, 7]);
    expect(written.map((c) => c.command).sort()).toEqual([
      "save_analysis_to_db",
      "save_cloud_segments_to_db",
      "save_cloud_transcript_to_db",
      "save_speaker_map_to_db",
      "update_recording_status",
    ]);
    // Recording 7's own names lose their numbered speakers; the meeting shown meanwhile lends none.
    const cleaned = kit.bridge.callsOf("save_speaker_map_to_db")[0]?.speakerMap;
    expect(JSON.parse(String(cleaned))).toEqual({ map: { DU: "Anna" }, participants: ["Per", "Anna"], auto: [] });
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "synced", cloudJobId: "job-7" }]);

    const after = useAppStore.getState();
    if (shown === null) expect(after.activeJob).toBeNull();
    else expect(after.activeJob).toMatchObject(shown);
    expect([after.analysisData, after.processingStatus]).toEqual([null, null]);
    expect({
      segments: useTranscriptionStore.getState().segments,
      names: useHomeViewStore.getState().names,
      source: useHomeViewStore.getState().transcriptSource,
    }).toEqual(screenBefore);
    expect(seen.identify).toEqual([]);
    expect(jobPolls()).toBe(1);
  });

  it.each([
    { failing: "save_cloud_segments_to_db" as const, statusWrites: 0 },
    { failing: "update_recording_status" as const, statusWrites: 1 },
  ])(
    "a failed $failing leaves the row and the view uploaded, so the next opening fetches it again",
    async ({ failing, statusWrites }) => {
      kit.script(() => json(completed));
      kit.bridge.fail(failing, "Biblioteket är skrivskyddat.");
      start();
      await seconds(2);
      expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "tre ord här" }]);
      expect(kit.bridge.callsOf("update_recording_status")).toHaveLength(statusWrites);
      expect(useAppStore.getState().activeJob).toMatchObject({
        sync_status: "uploaded",
        cloud_transcript: "tre ord här",
      });
      await seconds(60);
      expect(jobPolls()).toBe(1);
    },
  );

  it("stops asking once stopped", async () => {
    kit.script(() => json({ id: "job-7", status: "PROCESSING" }));
    start();
    await seconds(4);
    stop();
    await seconds(30);
    expect(jobPolls()).toBe(2);
  });
});
