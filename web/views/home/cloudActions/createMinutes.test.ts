// Minutes of the shown transcript: stored on the recording they were asked for, names suggested
// on the way, the cloud copy forgotten when it is gone, and nothing written across meetings.
import { runningTasks } from "../../../stores/meetingWork.testutil";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({
  events: [] as unknown[][],
  toasts: [] as string[],
  errors: [] as string[],
  persisted: [] as unknown[][],
}));
vi.mock("sonner", () => ({
  toast: {
    success: (t: string) => seen.toasts.push(t),
    error: (t: string) => seen.errors.push(t),
    info: (t: string) => seen.toasts.push(t),
  },
}));
vi.mock("../../../analytics/telemetry", async (original) => {
  const real = await original<typeof import("../../../analytics/telemetry")>();
  return {
    ...real,
    reportError: (_code: string, message: string) => seen.errors.push(message),
    telemetryEvents: {
      analysisRequested: (source: string) => seen.events.push(["analysis_requested", source]),
      analysisCompleted: (source: string, extra?: object) => seen.events.push(["analysis_completed", source, extra]),
      analysisFailed: (error: unknown, source: string) =>
        seen.events.push(["analysis_failed", real.errorProperty(error), source]),
    },
  };
});
vi.mock("../speakers", async () => ({
  viewTurnsForNaming: () => [
    { speaker: "DU", text: "hej alla", start: 0 },
    { speaker: "MÖTET", text: "hej hej", start: 2 },
  ],
  applySuggestedNames: (await import("../speakers/applySuggestedNames")).applySuggestedNames,
}));
vi.mock("../speakers/persistSpeakerData", () => ({
  persistSpeakerData: (...args: unknown[]) => {
    seen.persisted.push(args.slice(0, 3));
    return Promise.resolve();
  },
}));

import { installCloudKit, json, type CloudKit, type SeenRequest } from "../../../cloud/cloudJobTestKit.testutil";
import { getRecordingSession } from "../../../recording/recordingSession";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { useHomeViewStore } from "../homeViewStore";
import { deferred, recording, show, tick } from "./cloudActionsTestKit.testutil";
import { createMinutes } from "./createMinutes";

let kit: CloudKit;
beforeEach(() => {
  for (const list of Object.values(seen)) list.length = 0;
  kit = installCloudKit();
  useSettingsStore.setState({ nameSpeakersWithProtocol: true, cloudSync: false });
  useAppStore.setState({ isOnline: true, templateId: "board" });
  show(recording(7));
});
afterEach(() => kit.uninstall());

const answer = { summary: "Vi bestämde", key_decisions: ["A"], action_items: ["B"], template_used: "general" };
const stored = JSON.stringify({ summary: "Vi bestämde", decisions: ["A"], actions: ["B"], template_used: "general" });
const analyzeCalls = () => kit.requests.filter((r) => r.url.endsWith("/analyze"));
const bodyOf = (request: SeenRequest | undefined) => JSON.parse(String(request?.body)) as Record<string, unknown>;

describe("createMinutes", () => {
  it("stores the minutes on the recording and shows them", async () => {
    useHomeViewStore.getState().setParticipants(["Eva"]);
    useAppStore.getState().setUploadedJobId("old-job");
    kit.script(() => json(answer));
    await createMinutes();
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([{ id: 7, analysis: stored, template: "general" }]);
    const app = useAppStore.getState();
    expect(app.analysisData).toEqual(JSON.parse(stored));
    expect([app.activeJob?.analysis_json, app.activeJob?.ai_template_used, app.activeJobFromHistory]).toEqual([
      stored,
      "general",
      true,
    ]);
    expect([app.uploadedJobId, app.templateId, runningTasks().length > 0]).toEqual([null, "general", false]);
    expect(bodyOf(analyzeCalls()[0])).toMatchObject({
      text: "hej alla hej hej",
      template_id: "general",
      name_speakers: true,
      participant_hints: ["Eva"],
    });
    expect(seen.events).toEqual([
      ["analysis_requested", "manual"],
      ["analysis_completed", "manual", undefined],
    ]);
  });

  it("takes the suggested names, keeps the user's own, and stores them", async () => {
    useHomeViewStore.getState().setSpeakerData({
      names: { DU: "Eva" },
      participants: ["Eva", "Bo"],
      autoKeys: [],
      autoSources: {},
    });
    kit.script(() => json({ ...answer, speaker_map: { DU: "Fel", MÖTET: "Bo" } }));
    await createMinutes();
    const view = useHomeViewStore.getState();
    expect([view.names, view.autoKeys, view.autoSources]).toEqual([
      { DU: "Eva", MÖTET: "Bo" },
      ["MÖTET"],
      { MÖTET: "protocol" },
    ]);
    expect(seen.persisted).toEqual([[{ DU: "Eva", MÖTET: "Bo" }, ["Eva", "Bo"], ["MÖTET"]]]);
    expect(seen.toasts).toEqual(["Föreslog namn på 1 talare. Klicka på ett namn för att ändra."]);
    expect(seen.events.at(-1)).toEqual([
      "analysis_completed",
      "manual",
      { names_applied: 1, groups_applied: 0, hint_count: 2 },
    ]);
  });

  it("sends no naming hints when naming is switched off", async () => {
    useSettingsStore.setState({ nameSpeakersWithProtocol: false });
    kit.script(() => json({ ...answer, speaker_map: { MÖTET: "Bo" } }));
    await createMinutes();
    expect(bodyOf(analyzeCalls()[0])).not.toHaveProperty("turns");
    expect(useHomeViewStore.getState().names).toEqual({});
    expect(seen.events.at(-1)).toEqual(["analysis_completed", "manual", undefined]);
  });

  it("answers from the local text when the cloud copy is gone, and forgets the job", async () => {
    useSettingsStore.setState({ cloudSync: true });
    show(recording(7, { sync_status: "synced", cloud_job_id: "job-1", cloud_transcript: "molnets text" }));
    kit.script((request) =>
      request.url.endsWith("/jobs/job-1/reanalyze") ? json({ detail: "finns inte" }, 404) : json(answer),
    );
    await createMinutes();
    expect(bodyOf(analyzeCalls()[0]).text).toBe("molnets text");
    expect(kit.bridge.callsOf("update_recording_status")).toEqual([{ id: 7, status: "local", cloudJobId: null }]);
    const shown = useAppStore.getState().activeJob;
    expect([shown?.sync_status, shown?.cloud_job_id, shown?.analysis_json]).toEqual(["local", null, stored]);
    expect(seen.toasts).toEqual(["Molnkopian finns inte längre, så analysen gjordes på texten på den här datorn."]);
  });

  it.each<[string, () => Response, string]>([
    ["an answer without a summary", () => json({ summary: " " }), "Omanalysen gav ingen sammanfattning."],
    ["a 413", () => json({ detail: "för lång" }, 413), "För stort: för lång"],
  ])("%s fails and is reported", async (_name, response, error) => {
    kit.script(response);
    await createMinutes();
    expect(seen.events.at(-1)).toEqual(["analysis_failed", error, "manual"]);
    expect(seen.errors).toHaveLength(1);
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([]);
    expect([useAppStore.getState().analysisData, runningTasks().length > 0]).toEqual([null, false]);
  });

  it.each<[string, () => void, string[]]>([
    ["while the text is processed", () => useTranscriptionStore.getState().setIsProcessing(true), []],
    ["offline", () => useAppStore.setState({ isOnline: false }), ["Denna funktion kräver internetanslutning."]],
    [
      "signed out",
      () => useAuthStore.getState().clearSession(),
      ["Kunde inte hämta autentiseringstoken. Logga in igen."],
    ],
  ])("asks nothing %s", async (_name, arrange, errors) => {
    arrange();
    await createMinutes();
    expect(seen.errors).toEqual(errors);
    expect(kit.requests).toEqual([]);
    expect(seen.events).toEqual([]);
    useTranscriptionStore.getState().setIsProcessing(false);
  });

  it("sends one idempotency key for the same minutes asked twice", async () => {
    const held = deferred();
    kit.script(async () => {
      await held.promise;
      return json(answer);
    });
    const both = Promise.all([createMinutes(), createMinutes()]);
    await tick();
    held.resolve();
    await both;
    const keys = analyzeCalls().map((r) => r.headers["x-idempotency-key"]);
    expect(keys).toHaveLength(2);
    expect(keys[0]).toBeTruthy();
    expect(keys[1]).toBe(keys[0]);
  });

  it.each<[string, () => void, number]>([
    ["another recording was opened", () => show(recording(8, { analysis_json: "B" })), 8],
    ["a new recording started", () => void getRecordingSession().owners.begin(Date.now()), 7],
  ])("a late answer after %s writes only its own row", async (_name, meanwhile, shownId) => {
    useHomeViewStore.getState().setParticipants(["Eva", "Bo"]);
    const held = deferred();
    kit.script(async () => {
      await held.promise;
      return json({ ...answer, speaker_map: { MÖTET: "Bo" } });
    });
    const running = createMinutes();
    await tick();
    meanwhile();
    // The request is recording 7's: a meeting shown meanwhile is not busy with it.
    expect(runningTasks()).toEqual(["7:minutes"]);
    const namesBefore = useHomeViewStore.getState().names;
    held.resolve();
    await running;
    expect(runningTasks()).toEqual([]);
    expect(kit.bridge.callsOf("save_analysis_to_db")).toEqual([{ id: 7, analysis: stored, template: "general" }]);
    const app = useAppStore.getState();
    expect([app.activeJob?.id, app.analysisData, app.templateId]).toEqual([shownId, null, "board"]);
    if (shownId === 8) expect(app.activeJob?.analysis_json).toBe("B");
    expect(useHomeViewStore.getState().names).toBe(namesBefore);
    expect(seen.persisted).toEqual([]);
  });
});
