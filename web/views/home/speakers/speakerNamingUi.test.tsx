// @vitest-environment jsdom
// The rename editor, the participants row and the names rebuilt from the stores, rendered.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const seen = vi.hoisted(() => ({ toasts: [] as string[] }));
vi.mock("sonner", () => ({
  toast: {
    success: (text: string) => seen.toasts.push(text),
    error: (text: string) => seen.toasts.push(text),
    info: (text: string) => seen.toasts.push(text),
  },
}));

import { installFakeBridge, type FakeBridge } from "../../../native/fakeBridge.testutil";
import { installMemoryStorage } from "../../../stores/memoryStorage.testutil";
import { useAppStore } from "../../../stores/useAppStore";
import { useAuthStore } from "../../../stores/useAuthStore";
import { useSettingsStore } from "../../../stores/useSettingsStore";
import { useTranscriptionStore } from "../../../stores/useTranscriptionStore";
import { resetHomeView, useHomeViewStore } from "../homeViewStore";
import { ParticipantsRow } from "./ParticipantsRow";
import { closeRename } from "./renameEditorStore";
import { SpeakerLabel } from "./SpeakerLabel";
import { cloudSegments, recording, setNames, show } from "./speakersTestKit.testutil";
import { useSpeakerNamesSync } from "./useSpeakerNamesSync";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: FakeBridge;

function Naming({ speakers }: { speakers: string[] }) {
  useSpeakerNamesSync();
  return (
    <div>
      <ParticipantsRow />
      {speakers.map((speaker, index) => (
        <p key={index}>
          <SpeakerLabel turnIndex={index} speaker={speaker} className="text-brand" />
        </p>
      ))}
    </div>
  );
}

function mount(speakers: string[] = ["mic", "MÖTET 1"]) {
  act(() => {
    resetHomeView();
    root.render(<Naming speakers={speakers} />);
  });
}

function unmount() {
  act(() => root.render(<></>));
}

const labels = () => [...host.querySelectorAll<HTMLButtonElement>('button[title="Namnge talaren"]')];
// The editor lies over the page, outside the transcript's rows.
const buttonNamed = (name: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.title === name)!;
const editorField = () => document.querySelector<HTMLInputElement>('[role="dialog"] input');
const participantsField = () => host.querySelector<HTMLInputElement>("#participants-input")!;
const view = () => useHomeViewStore.getState();

function type(field: HTMLInputElement, text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setValue.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
// Each step also lets the writes it started come back, so that their store changes render.
const step = (run: () => void) =>
  act(async () => {
    run();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const press = (field: HTMLElement, key: string) =>
  step(() => field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
const click = (element: Element) => step(() => (element as HTMLElement).click());
const focus = (field: HTMLElement) => step(() => field.focus());
const blur = (field: HTMLElement) => step(() => field.blur());

beforeEach(() => {
  installMemoryStorage();
  bridge = installFakeBridge();
  seen.toasts.length = 0;
  useAuthStore.setState({ token: "tok", email: "anna.berg@example.se", expiresAt: Date.now() / 1000 + 3600 });
  useAppStore.getState().resetToLive();
  useAppStore.setState({ isRecording: false, currentSessionId: null });
  useTranscriptionStore.setState({ segments: [] });
  useSettingsStore.setState({ nameSpeakersWithProtocol: true, pauseBreakMs: 1500 });
  setNames({});
  closeRename();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  bridge.uninstall();
});

describe("the rename editor", () => {
  beforeEach(() => show(recording(3)));

  it("opens under the label with its field focused, the account's name for the user, and saves on Enter", async () => {
    mount();
    expect(labels().map((b) => b.textContent)).toEqual(["Du:", "Mötet 1:"]);
    await click(labels()[0]!);
    const field = editorField()!;
    expect(field.placeholder).toBe('Namn för "Du"');
    expect(field.value).toBe("anna.berg");
    expect(document.activeElement).toBe(field);
    expect(field.closest('[role="dialog"]')!.parentElement).toBe(document.body);
    type(field, "Anna");
    await press(field, "Enter");
    expect(editorField()).toBeNull();
    expect(labels()[0]!.textContent).toBe("Anna:");
    await vi.waitFor(() => expect(bridge.callsOf("save_speaker_map_to_db")).toHaveLength(1));
  });

  it.each([
    ["Escape", (field: HTMLInputElement) => press(field, "Escape")],
    ["Avbryt", () => click(buttonNamed("Avbryt"))],
    ["a click beside it", () => click(document.querySelector('[data-testid="rename-backdrop"]')!)],
  ])("%s closes it without saving", async (_case, close) => {
    mount();
    await click(labels()[1]!);
    const field = editorField()!;
    expect(field.placeholder).toBe('Namn för "Mötet 1"');
    expect(field.value).toBe("");
    type(field, "Bo");
    await close(field);
    expect(editorField()).toBeNull();
    expect(view().names).toEqual({});
    expect(bridge.callsOf("save_speaker_map_to_db")).toHaveLength(0);
  });

  it("opens with the current name selected, and however it closes the focus is back on its label", async () => {
    show(recording(3, { speaker_map: JSON.stringify({ map: { "MÖTET 1": "Evva" }, participants: [], auto: [] }) }));
    mount();
    const closings: [string, (field: HTMLInputElement) => Promise<void>][] = [
      ["Enter", (field) => press(field, "Enter")],
      ["Escape", (field) => press(field, "Escape")],
      ["Avbryt", () => click(buttonNamed("Avbryt"))],
      ["Spara", () => click(buttonNamed("Spara"))],
      ["a click beside it", () => click(document.querySelector('[data-testid="rename-backdrop"]')!)],
    ];
    for (const [how, close] of closings) {
      await click(labels()[1]!);
      const field = editorField()!;
      expect(field.value, how).toBe("Evva");
      expect([field.selectionStart, field.selectionEnd], how).toEqual([0, 4]);
      await close(field);
      expect(editorField(), how).toBeNull();
      expect(document.activeElement, how).toBe(labels()[1]);
    }
  });

  it("closes when another recording is shown", async () => {
    mount();
    await click(labels()[1]!);
    expect(editorField()).not.toBeNull();
    act(() => show(recording(4)));
    expect(editorField()).toBeNull();
  });

  it("puts a participant's name into the field without saving, and saves with Spara", async () => {
    show(recording(3, { speaker_map: JSON.stringify({ map: {}, participants: ["Eva", "Bo"], auto: [] }) }));
    mount();
    await click(labels()[1]!);
    await click(buttonNamed("Bo"));
    expect(editorField()!.value).toBe("Bo");
    expect(view().names).toEqual({});
    await click(buttonNamed("Spara"));
    expect(view().names).toEqual({ "MÖTET 1": "Bo" });
  });

  it("offers merging into the other speakers on screen while the cloud turns are shown", async () => {
    const segments = cloudSegments(["MÖTET 1", "Hej"], ["MÖTET 3", "Eva här"], ["mic", "Ja"]);
    const speakerMap = JSON.stringify({ map: { "MÖTET 3": "Eva" }, participants: [], auto: [] });
    show(recording(4, { cloud_segments: segments, speaker_map: speakerMap }));
    mount(["MÖTET 1", "MÖTET 3", "mic"]);
    await click(labels()[1]!);
    expect(document.body.textContent).toContain("Samma röst? Slå ihop med:");
    const choices = ["Mötet 1", "Du"].map(buttonNamed);
    expect(choices.map((b) => b.title)).toEqual(['Alla "Eva"-turer blir "Mötet 1"', 'Alla "Eva"-turer blir "Du"']);
    await click(choices[0]!);
    await vi.waitFor(() => expect(seen.toasts).toEqual(["Slog ihop Mötet 3 med Eva."]));
    expect(labels().map((b) => b.textContent)).toEqual(["Eva:", "Mötet 3:", "Du:"]);
    expect(JSON.parse(String(bridge.callsOf("save_speaker_map_to_db")[0]!.speakerMap)).map).toEqual({
      "MÖTET 1": "Eva",
    });
  });

  it.each([
    ["without cloud turns", () => show(recording(5))],
    [
      "while the local text is chosen",
      () => {
        show(recording(5, { cloud_segments: cloudSegments(["MÖTET 1", "a"], ["MÖTET 2", "b"]) }));
        useTranscriptionStore.setState({
          segments: [{ start_time: 0, end_time: 1, text: "lokal", speaker: "MÖTET", timestamp: 0 }],
        });
      },
    ],
  ])("offers no merging %s", async (_case, arrange) => {
    arrange();
    mount(["MÖTET 1", "MÖTET 2"]);
    act(() => useHomeViewStore.setState({ transcriptSource: "local" }));
    await click(labels()[0]!);
    expect(editorField()).not.toBeNull();
    expect(document.body.textContent).not.toContain("Samma röst?");
  });
});

describe("the participants row", () => {
  beforeEach(() => show(recording(6)));

  it("adds on Enter and on leaving the field, and removes a chip", async () => {
    mount();
    const label = host.querySelector('label[for="participants-input"]')!;
    expect(label.textContent).toBe("Vilka är med?");
    const field = participantsField();
    expect(field.placeholder).toBe("Lägg till namn…");
    type(field, " Eva ");
    await press(field, "Enter");
    expect(field.value).toBe("");
    type(field, "Bo");
    await focus(field);
    await blur(field);
    expect(view().participants).toEqual(["Eva", "Bo"]);
    type(field, "Eva");
    await press(field, "Enter");
    expect(view().participants).toEqual(["Eva", "Bo"]);
    expect(field.value).toBe("");
    const remove = [...host.querySelectorAll<HTMLButtonElement>('button[title="Ta bort"]')];
    expect(remove).toHaveLength(2);
    await click(remove[0]!);
    expect(view().participants).toEqual(["Bo"]);
  });

  it.each([
    [true, "Namnen skickas med texten när du skapar ett protokoll, så att det kan föreslå vem som talar."],
    [
      false,
      "Namnen används som snabbval när du namnger en talare. Förslag med protokollet är avstängt i Inställningar.",
    ],
  ])("with naming by the minutes %s shows its hint while the field has focus", async (setting, hint) => {
    useSettingsStore.setState({ nameSpeakersWithProtocol: setting });
    mount();
    expect(host.textContent).not.toContain(hint);
    await focus(participantsField());
    expect(host.textContent).toContain(hint);
    await blur(participantsField());
    expect(host.textContent).not.toContain(hint);
  });
});

describe("names rebuilt from the stores", () => {
  const stored = JSON.stringify({
    map: { "MÖTET 1": "Eva" },
    participants: ["Eva"],
    auto: ["MÖTET 1"],
    auto_source: { "MÖTET 1": "identify" },
  });

  it("reads a library recording's map and empties the names when none is shown", async () => {
    show(recording(7, { speaker_map: stored }));
    mount();
    expect(view()).toMatchObject({
      names: { "MÖTET 1": "Eva" },
      participants: ["Eva"],
      autoKeys: ["MÖTET 1"],
      autoSources: { "MÖTET 1": "identify" },
    });
    act(() => show(recording(8)));
    expect(view()).toMatchObject({ names: {}, participants: [], autoKeys: [] });
    act(() => show(recording(7, { speaker_map: stored })));
    act(() => show(null));
    expect(view()).toMatchObject({ names: {}, participants: [] });
  });

  it("quick changes are not undone when their writes come back one by one", async () => {
    show(recording(7, { speaker_map: stored }));
    const held = bridge.hold("save_speaker_map_to_db");
    mount();
    for (const name of ["Bo", "Cia", "Dan"]) {
      type(participantsField(), name);
      await press(participantsField(), "Enter");
    }
    await held.waitFor(3);
    for (let n = 0; n < 3; n++) {
      await step(() => held.release());
      expect(view().participants).toEqual(["Eva", "Bo", "Cia", "Dan"]);
    }
    const last = String(bridge.callsOf("save_speaker_map_to_db").at(-1)!.speakerMap);
    expect(useAppStore.getState().activeJob?.speaker_map).toBe(last);
    expect(JSON.parse(last).participants).toEqual(["Eva", "Bo", "Cia", "Dan"]);
  });

  it("a map written by another flow is read", async () => {
    show(recording(7, { speaker_map: stored }));
    mount();
    type(participantsField(), "Bo");
    await press(participantsField(), "Enter");
    const other = JSON.stringify({ map: { "MÖTET 2": "Olle" }, participants: [], auto: [] });
    act(() => show(recording(7, { speaker_map: other })));
    expect(view()).toMatchObject({ names: { "MÖTET 2": "Olle" }, participants: [] });
  });

  it("reads the map of the recording just saved once it has one", async () => {
    show(recording(9), false);
    mount();
    expect(view().names).toEqual({});
    act(() => show(recording(9, { speaker_map: stored }), false));
    expect(view().names).toEqual({ "MÖTET 1": "Eva" });
  });

  it("keeps the live names and the participants typed during a recording across visits", async () => {
    useAppStore.setState({ isRecording: true, liveSpeakerMap: { DU: "Anna" }, liveAutoKeys: ["DU"] });
    mount();
    expect(view()).toMatchObject({ names: { DU: "Anna" }, autoKeys: ["DU"], participants: [] });
    const field = participantsField();
    type(field, "Eva");
    await press(field, "Enter");
    unmount();
    mount();
    type(participantsField(), "Bo");
    await press(participantsField(), "Enter");
    expect(view().participants).toEqual(["Eva", "Bo"]);
    expect(useAppStore.getState().pendingSpeakerData).toEqual({ map: { DU: "Anna" }, participants: ["Eva", "Bo"] });
    expect(bridge.callsOf("save_speaker_map_to_db")).toHaveLength(0);
    act(() => useAppStore.setState({ liveSpeakerMap: { DU: "Anna", "MÖTET 1": "Bo" } }));
    expect(view().names).toEqual({ DU: "Anna", "MÖTET 1": "Bo" });
    expect(view().participants).toEqual(["Eva", "Bo"]);
  });
});
