// Re-transcription of the shown recording: what is offered, what is sent, and where the result
// goes when the recording is still shown, followed in the cloud, or left.
import { runningTasks } from "../../../stores/meetingWork.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({
  events: [] as [string, unknown][],
  toasts: [] as string[],
  errors: [] as string[],
  reports: [] as unknown[][],
  identify: [] as unknown[][],
}));
vi.mock("sonner", () => ({
  toast: {
    success: (t: string) => seen.toasts.push(t),
    error: (t: string) => seen.errors.push(t),
    info: (t: string) => seen.toasts.push(t),
  },
}));
vi.mock("../../../analytics/telemetry", async (original) => ({
  ...(await original<typeof import("../../../analytics/telemetry")>()),
  captureEvent: (event: string, properties: unknown) => seen.events.push([event, properties]),
  reportError: (...args: unknown[]) => seen.reports.push(args),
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

import { installCloudKit, sent, type CloudKit } from "../../../cloud/cloudJobTestKit.testutil";
import { claimCloudJob, releaseCloudJob } from "../../../cloud/usePendingCloudJobsStore";
import { getRecordingSession } from "../../../recording/recordingSession";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { deriveHome } from "../homeDerived";
import { useHomeViewStore } from "../homeViewStore";
import { readHomeDerived } from "../useHomeDerived";
import { recording, show } from "./cloudActionsTestKit.testutil";
import { retranscribe } from "./retranscribe";
import { retranscribeItems, type RetranscribeFacts } from "./retranscribeOffer";

let kit: CloudKit;
beforeEach(() => {
  for (const list of Object.values(seen)) list.length = 0;
  kit = installCloudKit();
  useSettingsStore.setState({ recordingMode: "cloud", micIsSingleSpeaker: true, cloudSync: false });
  useAppStore.setState({ isOnline: true });
  show(recording(7));
});
afterEach(() => kit.uninstall());

const completed = (extra: Record<string, unknown> = {}) => ({
  id: "job-7",
  status: "COMPLETED",
  result: { text: "en ny text från molnet" },
  ...extra,
});
const fieldsSent = () => new Map(kit.bridge.callsOf("upload_cloud_audio")[0]?.fields as [string, string][]);

describe("retranscribeItems", () => {
  const facts: RetranscribeFacts = {
    isRecording: false,
    followedJobId: null,
    retranscribing: false,
    audioDeleted: false,
    recordingMode: "cloud_analysis",
    jobDiarizeEnabled: true,
  };
  const labels = (change: Partial<RetranscribeFacts>, segments = true) =>
    retranscribeItems(
      segments
        ? readHomeDerived()
        : deriveHome({
            ...{ activeJob: null, segments: [] },
            transcriptSource: "local",
            names: {},
            pauseBreakMs: 1500,
          }),
      { ...facts, ...change },
    ).map((item) => `${item.label}${item.beta ? " [Beta]" : ""}`);

  it("offers both kinds with separation switched on, one without", () => {
    expect(labels({})).toEqual(["Transkribera om med talarseparering [Beta]", "Transkribera om (standard)"]);
    expect(labels({ jobDiarizeEnabled: false, recordingMode: "cloud" })).toEqual(["Transkribera om"]);
  });

  it.each<[string, Partial<RetranscribeFacts>]>([
    ["in local mode", { recordingMode: "local" }],
    ["during a recording", { isRecording: true }],
    ["while a job is followed", { followedJobId: "j" }],
    ["while one runs", { retranscribing: true }],
    ["for deleted audio", { audioDeleted: true }],
  ])("offers nothing %s", (_name, change) => expect(labels(change)).toEqual([]));

  it("offers nothing without a transcript", () => expect(labels({}, false)).toEqual([]));
});

describe("retranscribe", () => {
  it("sends speaker separation with the participants and one microphone speaker", async () => {
    useHomeViewStore.getState().setParticipants(["Anna", "Bo"]);
    kit.bridge.answer("upload_cloud_audio", sent(200, completed()));
    await retranscribe(true);
    const fields = fieldsSent();
    expect(kit.bridge.callsOf("upload_cloud_audio")[0]?.path).toBe("/data/recordings/m7.wav");
    expect([fields.get("diarize"), fields.get("num_speakers"), fields.get("mic_speakers")]).toEqual(["true", "2", "1"]);
    expect([fields.get("template_id"), fields.get("perform_analysis"), fields.get("persist")]).toEqual([
      "general",
      "true",
      "false",
    ]);
  });

  it("sends no separation fields for the standard kind", async () => {
    useHomeViewStore.getState().setParticipants(["Anna", "Bo"]);
    kit.bridge.answer("upload_cloud_audio", sent(200, completed()));
    await retranscribe(false);
    const fields = fieldsSent();
    expect([fields.has("diarize"), fields.has("num_speakers"), fields.has("mic_speakers")]).toEqual([
      false,
      false,
      false,
    ]);
  });

  it.each<[string, () => void, string]>([
    ["offline", () => useAppStore.setState({ isOnline: false }), "Denna funktion kräver internetanslutning."],
    [
      "deleted audio",
      () => show(recording(7, { audio_deleted: true })),
      "Ljudfilen är raderad — molntranskribering kräver ljudet. Transkript och analys finns kvar.",
    ],
    [
      "no file",
      () => {
        useAppStore.getState().setActiveJob(null);
        useAppStore.getState().setSession(null, null);
      },
      "Inspelningsfil saknas. Spela in igen och försök.",
    ],
    ["no token", () => useAuthStore.getState().clearSession(), "Kunde inte hämta autentiseringstoken. Logga in igen."],
  ])("%s: sends nothing", async (_name, arrange, text) => {
    arrange();
    await retranscribe(true);
    expect(seen.errors).toEqual([text]);
    expect(kit.bridge.callsOf("upload_cloud_audio")).toEqual([]);
    expect(runningTasks().length > 0).toBe(false);
  });

  it("refuses a second re-transcription of the same recording", async () => {
    expect(claimCloudJob(7, "retranscribe")).toBe(true);
    await retranscribe(false);
    releaseCloudJob(7, "retranscribe");
    expect(seen.toasts).toEqual(["Omtranskriberingen av mötet pågår redan."]);
    expect(kit.bridge.callsOf("upload_cloud_audio")).toEqual([]);
  });

  it("stores and shows the result here without cloud sync, and drops numbered names", async () => {
    useHomeViewStore.getState().setSpeakerData({
      names: { DU: "Eva", "TALARE 1": "Gammal" },
      participants: ["Eva", "Olle"],
      autoKeys: ["TALARE 1", "DU"],
      autoSources: {},
    });
    const segments = [{ start: 0, end: 2, text: "hej", speaker: "TALARE 1" }];
    kit.bridge.answer("upload_cloud_audio", sent(200, completed({ result: { text: "hej du", segments } })));
    await retranscribe(true);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([{ id: 7, transcript: "hej du" }]);
    expect(useAppStore.getState().activeJob?.cloud_transcript).toBe("hej du");
    expect(seen.events).toContainEqual(["cloud_sync_completed", { word_count: 2 }]);
    expect(seen.toasts).toEqual(["Transkriberad med KB-Whisper Large (resultat endast lokalt)."]);
    const view = useHomeViewStore.getState();
    expect([view.transcriptSource, view.names, view.autoKeys]).toEqual(["cloud", { DU: "Eva" }, ["DU"]]);
    expect(seen.identify).toEqual([
      [[{ speaker: "TALARE 1", text: "hej", start: 0 }], ["Eva", "Olle"], { DU: "Eva" }, ["DU"], true],
    ]);
    expect([useAppStore.getState().uploadStatus, runningTasks().length > 0]).toEqual(["success", false]);
    expect(claimCloudJob(7, "retranscribe")).toBe(true);
    releaseCloudJob(7, "retranscribe");
  });

  it.each([
    { name: "another meeting is opened", meanwhile: () => show(recording(8, { cloud_transcript: "B:s text" })), id: 8 },
    { name: "a recording is started", meanwhile: () => void getRecordingSession().owners.begin(Date.now()), id: 7 },
  ])("a result stored here while $name: its own row only, the screen stays", async ({ meanwhile, id }) => {
    kit.bridge.answer("upload_cloud_audio", sent(200, completed()));
    const held = kit.bridge.hold("save_cloud_transcript_to_db");
    const running = retranscribe(false);
    await held.waitFor(1);
    meanwhile();
    const shownBefore = useAppStore.getState().activeJob;
    held.release(null);
    await running;
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([
      { id: 7, transcript: "en ny text från molnet" },
    ]);
    expect(kit.bridge.callsOf("save_cloud_segments_to_db")).toEqual([{ id: 7, cloudSegments: "" }]);
    const app = useAppStore.getState();
    expect([app.activeJob?.id, app.activeJob]).toEqual([id, shownBefore]);
    expect(useHomeViewStore.getState().transcriptSource).toBe("local");
  });

  it("with cloud sync marks the row uploaded before the view follows the job", async () => {
    useSettingsStore.setState({ cloudSync: true });
    kit.bridge.answer("upload_cloud_audio", sent(200, completed({ id: "job-9" })));
    const followedAtMark: (string | null)[] = [];
    kit.bridge.answer("update_recording_status", () => {
      followedAtMark.push(useAppStore.getState().uploadedJobId);
      return null;
    });
    await retranscribe(false);
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "uploaded", cloudJobId: "job-9" }]);
    expect(followedAtMark).toEqual([null]);
    const app = useAppStore.getState();
    expect([app.uploadedJobId, app.processingStatus, app.activeJob?.sync_status, app.activeJob?.cloud_job_id]).toEqual([
      "job-9",
      "PROCESSING",
      "uploaded",
      "job-9",
    ]);
    expect(app.activeJobFromHistory).toBe(true);
    expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([]);
    expect(seen.toasts).toEqual(["Transkriberar med KB-Whisper Large..."]);
  });

  it.each([false, true])(
    "leaving during the upload stores the result on its own row only (cloud sync %s)",
    async (cloudSync) => {
      useSettingsStore.setState({ cloudSync });
      const upload = kit.bridge.hold("upload_cloud_audio");
      const running = retranscribe(false);
      await upload.waitFor(1);
      show(recording(8, { cloud_transcript: "B:s text" }));
      upload.release(sent(200, completed()));
      await running;
      expect(kit.bridge.callsOf("save_cloud_transcript_to_db")).toEqual([
        { id: 7, transcript: "en ny text från molnet" },
      ]);
      expect(kit.bridge.callsOf("update_recording_status")).toEqual([]);
      const app = useAppStore.getState();
      expect([app.activeJob?.id, app.activeJob?.cloud_transcript, app.uploadedJobId, app.uploadStatus]).toEqual([
        8,
        "B:s text",
        null,
        "success",
      ]);
      expect(useHomeViewStore.getState().transcriptSource).toBe("local");
      expect(seen.toasts).toEqual(["Omtranskriberingen är klar och sparad på mötet."]);
    },
  );

  it("reports a failed job and clears what it set", async () => {
    kit.bridge.answer("upload_cloud_audio", sent(200, { id: "job-7", status: "FAILED", error_message: "trasig fil" }));
    useAppStore.getState().setUploadedJobId("old");
    await retranscribe(false);
    expect(seen.reports).toEqual([
      ["unknown", "Uppladdning misslyckades: Kunde inte ladda upp: trasig fil", { action: "retranscribe" }],
    ]);
    const app = useAppStore.getState();
    expect([app.uploadStatus, app.uploadedJobId, runningTasks().length > 0]).toEqual(["error", null, false]);
  });

  it("signs out on a refused sign-in", async () => {
    kit.bridge.answer("upload_cloud_audio", sent(401, { detail: "utgången" }));
    await retranscribe(false);
    expect(useAuthStore.getState().isSignedIn).toBe(false);
    expect(seen.reports).toEqual([
      ["unauthorized", "Din session är inte längre giltig. Logga in igen.", { action: "retranscribe" }],
    ]);
  });
});
