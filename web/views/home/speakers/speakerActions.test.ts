// The naming actions against the fake bridge and a scripted cloud service: what they store,
// what they show, and that a late answer stays with its own recording.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({
  toasts: [] as { kind: string; text: string }[],
  events: [] as { name: string; properties: unknown }[],
  reports: [] as { code: string; text: string; extra: unknown }[],
}));
vi.mock("sonner", () => ({
  toast: {
    success: (text: string) => seen.toasts.push({ kind: "success", text }),
    error: (text: string) => seen.toasts.push({ kind: "error", text }),
    info: (text: string) => seen.toasts.push({ kind: "info", text }),
  },
}));
vi.mock("../../../analytics/telemetry", async (original) => {
  const real = await original<typeof import("../../../analytics/telemetry")>();
  const capture = (name: string, properties?: unknown) => seen.events.push({ name, properties });
  return {
    ...real,
    captureEvent: capture,
    reportError: (code: string, text: string, extra: unknown) => seen.reports.push({ code, text, extra }),
    telemetryEvents: { ...real.telemetryEvents, speakerRenamed: (p: unknown) => capture("speaker_renamed", p) },
  };
});

import { installCloudKit, json, type CloudKit } from "../../../cloud/cloudJobTestKit.testutil";
import { getRecordingSession } from "../../../recording/recordingSession";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { runningTasks } from "../../../stores/meetingWork.testutil";
import { useHomeViewStore } from "../homeViewStore";
import { identifySpeakersInView, nameSpeakersAgain } from "./identifySpeakersInView";
import { mergeSpeakers } from "./mergeSpeakers";
import { addParticipant, removeParticipant } from "./participants";
import { persistSpeakerData } from "./persistSpeakerData";
import { closeRename, startRename, useRenameEditorStore } from "./renameEditorStore";
import { saveRename } from "./saveRename";
import { cloudSegments, recording, setNames, show } from "./speakersTestKit.testutil";

let kit: CloudKit;
let clockMs = 1_900_000_000_000;
beforeEach(() => {
  seen.toasts.length = 0;
  seen.events.length = 0;
  seen.reports.length = 0;
  kit = installCloudKit();
  useAppStore.setState({ isOnline: true });
  setNames({});
  closeRename();
});
afterEach(() => kit.uninstall());

const view = () => useHomeViewStore.getState();
const savedMaps = () => kit.bridge.callsOf("save_speaker_map_to_db");
const lastMap = () => JSON.parse(String(savedMaps().at(-1)?.speakerMap));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const startRecording = () => getRecordingSession().owners.begin((clockMs += 60_000));

describe("storing the speaker data", () => {
  it("writes a shown recording's map and gives the shown copy the new text", async () => {
    show(recording(7, { cloud_segments: "[]" }));
    setNames(
      { "MÖTET 1": "Eva" },
      { autoKeys: ["MÖTET 1", "X"], autoSources: { "MÖTET 1": "identify", DU: "protocol" } },
    );
    useAppStore.setState({ pendingSpeakerData: { map: {}, participants: ["gammal"] } });
    await persistSpeakerData({ "MÖTET 1": "Eva" }, ["Eva"], ["MÖTET 1"]);
    const text = savedMaps()[0]!.speakerMap as string;
    expect(savedMaps()[0]!.id).toBe(7);
    expect(JSON.parse(text)).toEqual({
      map: { "MÖTET 1": "Eva" },
      participants: ["Eva"],
      auto: ["MÖTET 1"],
      auto_source: { "MÖTET 1": "identify" },
    });
    const app = useAppStore.getState();
    expect(app.activeJob).toMatchObject({ id: 7, speaker_map: text, cloud_segments: "[]" });
    expect(app.activeJobFromHistory).toBe(true);
    expect(app.pendingSpeakerData).toBeNull();
  });

  it("without a saved recording keeps the names as live and pending data and writes nothing", async () => {
    show(null);
    await persistSpeakerData({ DU: "Anna" }, ["Anna", "Bo"], ["DU"]);
    expect(savedMaps()).toHaveLength(0);
    expect(useAppStore.getState()).toMatchObject({
      liveSpeakerMap: { DU: "Anna" },
      liveAutoKeys: ["DU"],
      pendingSpeakerData: { map: { DU: "Anna" }, participants: ["Anna", "Bo"] },
    });
  });

  it("falls back to the recording saved last when none is shown", async () => {
    show(null);
    useAppStore.setState({ currentSessionId: "12" });
    await persistSpeakerData({}, ["Bo"]);
    expect(savedMaps()[0]!.id).toBe(12);
  });

  it("a write that ends after another recording was opened changes only its own recording", async () => {
    const held = kit.bridge.hold("save_speaker_map_to_db");
    show(recording(1));
    const writing = persistSpeakerData({ DU: "Anna" }, []);
    await held.waitFor();
    show(recording(2, { speaker_map: '{"map":{"DU":"Bo"},"participants":[],"auto":[]}' }));
    startRecording();
    useAppStore.setState({ pendingSpeakerData: { map: {}, participants: ["Cia"] } });
    held.release();
    await writing;
    expect(held.pending).toHaveLength(0);
    expect(kit.bridge.calls.find((c) => c.command === "save_speaker_map_to_db")?.args?.id).toBe(1);
    expect(useAppStore.getState().activeJob?.speaker_map).toContain("Bo");
    expect(useAppStore.getState().pendingSpeakerData).toEqual({ map: {}, participants: ["Cia"] });
  });

  it("a failed write is only logged and leaves the names in the view", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    kit.bridge.fail("save_speaker_map_to_db", "disken är full");
    show(recording(3));
    setNames({ DU: "Anna" });
    await persistSpeakerData({ DU: "Anna" }, []);
    expect(logged).toHaveBeenCalledWith("Failed to persist speaker map:", "disken är full");
    expect(view().names).toEqual({ DU: "Anna" });
    expect(useAppStore.getState().activeJob?.speaker_map).toBeNull();
    expect(seen.toasts).toEqual([]);
    logged.mockRestore();
  });
});

describe("renaming", () => {
  beforeEach(() => show(recording(5)));

  it("renaming a microphone label names every turn of the user, and reports it", async () => {
    startRename(0, "mic");
    expect(useRenameEditorStore.getState()).toMatchObject({ openTurn: 0, text: "a" });
    useRenameEditorStore.getState().setText("  Anna  ");
    saveRename("mic");
    await settle();
    expect(view().names).toEqual({ DU: "Anna" });
    expect(useRenameEditorStore.getState().openTurn).toBeNull();
    expect(lastMap().map).toEqual({ DU: "Anna" });
    expect(seen.events).toEqual([
      { name: "speaker_renamed", properties: { was_auto: false, source: "manual", cleared: false, is_group: false } },
    ]);
  });

  it("starts an unnamed label other than the user's empty, and a named one with its name", () => {
    setNames({ "MÖTET 2": "Bo" });
    startRename(3, "MÖTET 1");
    expect(useRenameEditorStore.getState().text).toBe("");
    startRename(4, "MÖTET 2");
    expect(useRenameEditorStore.getState().text).toBe("Bo");
    useAuthStore.setState({ email: null });
    startRename(1, "DU");
    expect(useRenameEditorStore.getState().text).toBe("");
  });

  it("a suggestion saved unchanged sends no event but becomes the user's own", async () => {
    setNames({ "MÖTET 1": "Eva" }, { autoKeys: ["MÖTET 1"], autoSources: { "MÖTET 1": "protocol" } });
    startRename(0, "MÖTET 1");
    saveRename("MÖTET 1");
    await settle();
    expect(seen.events).toEqual([]);
    expect(view()).toMatchObject({ names: { "MÖTET 1": "Eva" }, autoKeys: [], autoSources: {} });
    expect(lastMap()).toEqual({ map: { "MÖTET 1": "Eva" }, participants: [], auto: [] });
  });

  it("clearing the field removes the name", async () => {
    setNames({ "MÖTET 2": "Bo", DU: "Anna" }, { participants: ["Bo"] });
    startRename(0, "MÖTET 2");
    useRenameEditorStore.getState().setText("   ");
    saveRename("MÖTET 2");
    await settle();
    expect(view().names).toEqual({ DU: "Anna" });
    expect(lastMap()).toMatchObject({ map: { DU: "Anna" }, participants: ["Bo"] });
    expect(seen.events[0]?.properties).toMatchObject({ cleared: true, was_auto: false });
  });
});

describe("the participants", () => {
  beforeEach(() => show(recording(5)));

  it("adds trimmed names once and removes them", async () => {
    addParticipant("  Eva ");
    addParticipant("Eva");
    addParticipant("   ");
    addParticipant("Bo");
    expect(view().participants).toEqual(["Eva", "Bo"]);
    expect(savedMaps()).toHaveLength(2);
    removeParticipant("Eva");
    await settle();
    expect(lastMap().participants).toEqual(["Bo"]);
  });
});

describe("merging", () => {
  const eva = () =>
    recording(9, {
      cloud_segments: cloudSegments(["MÖTET 1", "Hej"], ["MÖTET 3", "Eva här"], ["MÖTET 3", "Igen"]),
    });

  it("merges Mötet 3 named Eva into an unnamed Mötet 1", async () => {
    show(eva());
    setNames({ "MÖTET 3": "Eva" }, { autoKeys: ["MÖTET 3"], autoSources: { "MÖTET 3": "identify" } });
    startRename(1, "MÖTET 3");
    await mergeSpeakers("MÖTET 3", "MÖTET 1");
    const stored = kit.bridge.callsOf("save_cloud_segments_to_db");
    expect(stored).toHaveLength(1);
    expect(stored[0]!.id).toBe(9);
    const speakers = JSON.parse(String(stored[0]!.cloudSegments)).map((s: { speaker: string }) => s.speaker);
    expect(speakers).toEqual(["MÖTET 1", "MÖTET 1", "MÖTET 1"]);
    expect(useAppStore.getState().activeJob?.cloud_segments).toBe(stored[0]!.cloudSegments);
    expect(useAppStore.getState().activeJobFromHistory).toBe(true);
    expect(view()).toMatchObject({ names: { "MÖTET 1": "Eva" }, autoKeys: [], merging: false });
    expect(lastMap()).toEqual({ map: { "MÖTET 1": "Eva" }, participants: [], auto: [] });
    expect(useRenameEditorStore.getState().openTurn).toBeNull();
    expect(seen.toasts).toEqual([{ kind: "success", text: "Slog ihop Mötet 3 med Eva." }]);
  });

  it("names the target by its label when neither has a name", async () => {
    show(eva());
    await mergeSpeakers("MÖTET 1", "MÖTET 3");
    expect(seen.toasts).toEqual([{ kind: "success", text: "Slog ihop Mötet 1 med Mötet 3." }]);
  });

  it.each([
    ["no saved cloud result", () => show(recording(4)), "Ihopslagning kräver ett sparat molnresultat."],
    ["no shown recording", () => show(null), "Ihopslagning kräver ett sparat molnresultat."],
    ["unreadable turns", () => show(recording(4, { cloud_segments: '{"a":1}' })), "Kunde inte läsa talarturerna."],
    [
      "a failed write",
      () => {
        show(eva());
        kit.bridge.fail("save_cloud_segments_to_db", "låst");
      },
      "Kunde inte spara ihopslagningen.",
    ],
  ])("%s shows its error and changes nothing", async (_case, arrange, text) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    arrange();
    const before = useAppStore.getState().activeJob;
    setNames({ "MÖTET 3": "Eva" });
    await mergeSpeakers("MÖTET 3", "MÖTET 1");
    expect(seen.toasts).toEqual([{ kind: "error", text }]);
    expect(view().names).toEqual({ "MÖTET 3": "Eva" });
    expect(view().merging).toBe(false);
    expect(useAppStore.getState().activeJob).toBe(before);
    expect(savedMaps()).toHaveLength(0);
    logged.mockRestore();
  });

  it("ignores a merge into itself and one started while another runs", async () => {
    show(eva());
    const held = kit.bridge.hold("save_cloud_segments_to_db");
    await mergeSpeakers("MÖTET 1", "MÖTET 1");
    const first = mergeSpeakers("MÖTET 3", "MÖTET 1");
    await held.waitFor();
    await mergeSpeakers("MÖTET 1", "MÖTET 3");
    held.release();
    await first;
    expect(kit.bridge.callsOf("save_cloud_segments_to_db")).toHaveLength(1);
  });

  it("a merge that ends after another recording was opened leaves that one alone", async () => {
    show(eva());
    setNames({ "MÖTET 3": "Eva" });
    const held = kit.bridge.hold("save_cloud_segments_to_db");
    const merging = mergeSpeakers("MÖTET 3", "MÖTET 1");
    await held.waitFor();
    const other = recording(10, { cloud_segments: cloudSegments(["MÖTET 3", "Annat möte"]) });
    show(other);
    setNames({ "MÖTET 3": "Olle" });
    held.release();
    await merging;
    expect(useAppStore.getState().activeJob).toBe(other);
    expect(view().names).toEqual({ "MÖTET 3": "Olle" });
    expect(savedMaps().map((call) => call?.id)).toEqual([9]);
    expect(lastMap().map).toEqual({ "MÖTET 1": "Eva" });
    expect(seen.toasts).toEqual([]);
  });
});

describe("identifying the speakers", () => {
  const turns = [
    { speaker: "DU", text: "Hej, jag heter Anna", start: 0 },
    { speaker: "MÖTET 1", text: "Bo här", start: 2 },
  ];
  const answered = (body: unknown, status = 200) => kit.script(() => json(body, status));
  const identifyRequests = () => kit.requests.filter((r) => r.url.endsWith("/identify-speakers"));

  beforeEach(() => show(recording(20, { cloud_segments: "[]" })));

  it("names the speakers the user has not named, stores them and says how many", async () => {
    setNames({ DU: "Anna" }, { participants: ["Bo"] });
    answered({ speaker_map: { DU: "Annika", "MÖTET 1": "Bo" }, speaker_groups: { "MÖTET 2": ["Cia", "Dan"] } });
    await identifySpeakersInView(turns, ["Bo"], view().names, [], false);
    expect(JSON.parse(String(identifyRequests()[0]!.body))).toEqual({ turns, participant_hints: ["Bo"] });
    expect(view()).toMatchObject({
      names: { DU: "Anna", "MÖTET 1": "Bo", "MÖTET 2": "Cia/Dan" },
      autoSources: { "MÖTET 1": "identify", "MÖTET 2": "identify" },
    });
    expect(runningTasks()).toEqual([]);
    expect(lastMap()).toMatchObject({ map: view().names, participants: ["Bo"] });
    expect(seen.events.map((e) => e.name)).toEqual(["speakers_identify_requested"]);
    expect(seen.toasts).toEqual([
      { kind: "success", text: "Identifierade 2 talare. Klicka på ett namn för att ändra." },
    ]);
  });

  it("in silent mode shows only its success", async () => {
    answered({ speaker_map: { "MÖTET 1": "Bo", "MÖTET 2": "Cia" } });
    await identifySpeakersInView(turns, [], {}, [], true);
    expect(seen.events).toEqual([]);
    expect(seen.toasts).toEqual([
      { kind: "success", text: "Namngav 2 talare automatiskt. Klicka på ett namn för att ändra." },
    ]);
  });

  const refusals: [string, () => void, unknown[], string][] = [
    ["offline", () => useAppStore.setState({ isOnline: false }), turns, "Denna funktion kräver internetanslutning."],
    [
      "no token",
      () => useAuthStore.setState({ token: null }),
      turns,
      "Kunde inte hämta autentiseringstoken. Logga in igen.",
    ],
    ["no turns", () => {}, [], "Inga talarsegment att identifiera."],
  ];
  it.each(refusals)("%s: refuses without asking the service", async (_case, arrange, given, text) => {
    arrange();
    await identifySpeakersInView(given as typeof turns, [], {}, [], false);
    expect(identifyRequests()).toHaveLength(0);
    expect(seen.toasts).toEqual([{ kind: "error", text }]);
    expect(seen.events).toEqual([]);
    seen.toasts.length = 0;
    await identifySpeakersInView(given as typeof turns, [], {}, [], true);
    expect(seen.toasts).toEqual([]);
  });

  it.each([
    [
      "no names found",
      { speaker_map: { DU: "  " }, speaker_groups: {} },
      "Kunde inte härleda namn ur samtalet. Klicka på en etikett för att namnge manuellt.",
    ],
    [
      "names already set",
      { speaker_map: { DU: "Anna", "MÖTET 1": "Bo" } },
      "Namnen är redan satta. Klicka på en etikett för att ändra manuellt.",
    ],
  ])("%s: tells so, and stores nothing", async (_case, answer, text) => {
    setNames({ DU: "Anna", "MÖTET 1": "Bo" });
    answered(answer);
    await identifySpeakersInView(turns, [], view().names, [], false);
    expect(seen.toasts).toEqual([{ kind: "info", text }]);
    expect(savedMaps()).toHaveLength(0);
    expect(runningTasks()).toEqual([]);
    seen.toasts.length = 0;
    await identifySpeakersInView(turns, [], view().names, [], true);
    expect(seen.toasts).toEqual([]);
  });

  it("a refused sign-in signs out and reports it", async () => {
    answered({ detail: "token expired" }, 401);
    await identifySpeakersInView(turns, [], {}, [], false);
    expect(useAuthStore.getState().token).toBeNull();
    expect(seen.reports).toEqual([
      {
        code: "unauthorized",
        text: "Din session är inte längre giltig. Logga in igen.",
        extra: { action: "identify_speakers" },
      },
    ]);
    expect(runningTasks()).toEqual([]);
  });

  it("other failures are reported with their message, or only logged in silent mode", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    kit.script(() => Promise.reject(new TypeError("Failed to fetch")));
    await identifySpeakersInView(turns, [], {}, [], false);
    answered({ detail: "överbelastad" }, 500);
    await identifySpeakersInView(turns, [], {}, [], false);
    expect(seen.reports.map(({ text }) => text)).toEqual([
      "Talaridentifiering misslyckades: Kunde inte nå molntjänsten. Kontrollera internetanslutningen.",
      "Talaridentifiering misslyckades: överbelastad",
    ]);
    expect(seen.reports[0]!.extra).toEqual({ action: "identify_speakers" });
    seen.reports.length = 0;
    await identifySpeakersInView(turns, [], {}, [], true);
    expect(seen.reports).toEqual([]);
    expect(warned).toHaveBeenCalledWith("Auto-namngivning misslyckades:", expect.any(Error));
    expect(useAuthStore.getState().token).toBe("tok");
    warned.mockRestore();
  });

  it("works on the names as they are when the answer comes", async () => {
    let answer!: () => void;
    kit.script(() => new Promise((resolve) => (answer = () => resolve(json({ speaker_map: { "MÖTET 1": "Bo" } })))));
    const running = identifySpeakersInView(turns, [], {}, [], false);
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    expect(runningTasks()).toEqual(["20:identify"]);
    setNames({ "MÖTET 1": "Berit", DU: "Anna" }, { participants: ["Berit"] });
    answer();
    await running;
    expect(seen.toasts).toEqual([
      { kind: "info", text: "Namnen är redan satta. Klicka på en etikett för att ändra manuellt." },
    ]);
    expect(view().names).toEqual({ "MÖTET 1": "Berit", DU: "Anna" });
  });

  it.each([
    ["another recording was opened", () => show(recording(21))],
    ["a recording started", () => startRecording()],
  ])("a late answer after %s goes to its own recording's row, not into the view", async (_case, meanwhile) => {
    // Recording 20's row has a name the user gave, and no name for "MÖTET 1" yet.
    const stored = JSON.stringify({ map: { DU: "Anna" }, participants: ["Bo"], auto: [] });
    kit.bridge.answer("get_recordings", [recording(20, { speaker_map: stored }), recording(21)]);
    let answer!: () => void;
    const names = { speaker_map: { "MÖTET 1": "Bo", DU: "Annika" } };
    kit.script(() => new Promise((resolve) => (answer = () => resolve(json(names)))));
    const running = identifySpeakersInView(turns, [], {}, [], false);
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    meanwhile();
    setNames({ DU: "Olle" });
    answer();
    await running;
    expect(view().names).toEqual({ DU: "Olle" });
    expect(savedMaps().map((m) => m?.id)).toEqual([20]);
    expect(lastMap()).toEqual({
      map: { DU: "Anna", "MÖTET 1": "Bo" },
      participants: ["Bo"],
      auto: ["MÖTET 1"],
      auto_source: { "MÖTET 1": "identify" },
    });
    expect(useAppStore.getState().activeJob?.speaker_map ?? "").not.toContain("Bo");
    expect(seen.toasts).toEqual([]);
    expect(runningTasks()).toEqual([]);
  });

  it("stays busy until the last of two identifications ends", async () => {
    const answers: (() => void)[] = [];
    kit.script(() => new Promise((resolve) => answers.push(() => resolve(json({ speaker_map: { "MÖTET 1": "Bo" } })))));
    const manual = identifySpeakersInView(turns, [], {}, [], false);
    const silent = identifySpeakersInView(turns, [], {}, [], true);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!();
    await silent;
    expect(runningTasks()).toEqual(["20:identify"]);
    answers[0]!();
    await manual;
    expect(runningTasks()).toEqual([]);
  });

  it("naming again sends the turns on screen with the participants", async () => {
    useTranscriptionStore.setState({
      segments: [
        { start_time: 0, end_time: 1, text: "Hej", speaker: "mic", timestamp: 0 },
        { start_time: 1, end_time: 2, text: "Hallå", speaker: "MÖTET 2", timestamp: 0 },
      ],
    });
    show(recording(22));
    setNames({}, { participants: ["Eva"] });
    answered({ speaker_map: { "MÖTET 2": "Eva" } });
    await nameSpeakersAgain();
    expect(JSON.parse(String(identifyRequests()[0]!.body))).toEqual({
      turns: [
        { speaker: "DU", text: "Hej", start: 0 },
        { speaker: "MÖTET 2", text: "Hallå", start: 1 },
      ],
      participant_hints: ["Eva"],
    });
    expect(view().names).toEqual({ "MÖTET 2": "Eva" });
  });
});
