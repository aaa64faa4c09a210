// @vitest-environment jsdom
// What the recording bar draws again while a recording runs: the levels only in their meters,
// at a modest rate and only when they move visibly, the timer only in its text.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each drawing of the bar itself draws its two icons again.
const drawn = vi.hoisted(() => ({ bar: 0 }));
vi.mock("lucide-react", () => ({
  Mic: () => null,
  Settings: () => {
    drawn.bar += 1;
    return null;
  },
}));
vi.mock("../cloud/useResumePendingCloudJobs", () => ({ useResumePendingCloudJobs: () => {} }));
vi.mock("./useAfterStopListeners", () => ({ useAfterStopListeners: () => {} }));

vi.mock("sonner", () => ({ toast: { warning: () => {} } }));

import { installFakeBridge, type FakeBridge } from "../native/fakeBridge.testutil";
import { useAppStore } from "../stores/useAppStore";
import { useAudioLevelStore } from "./audioLevelStore";
import { ControlBar } from "./ControlBar";
import { LEVEL_SHOWN_INTERVAL_MS } from "./levelPacer";
import { setRecordingBeat } from "./recordingBeat";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: FakeBridge;
let changes: MutationObserver;
let records: MutationRecord[] = [];

beforeEach(async () => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<ControlBar onViewChange={() => {}} />));
  await act(async () => {});
  expect(bridge.listenerCount("audio-amplitude")).toBe(1);
  act(() => useAppStore.setState({ isRecording: true }));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  drawn.bar = 0;
  records = [];
  changes = new MutationObserver((seen) => records.push(...seen));
  changes.observe(host, { subtree: true, attributes: true, characterData: true, childList: true });
});

afterEach(() => {
  changes?.disconnect();
  act(() => root.unmount());
  host.remove();
  act(() => useAppStore.setState({ isRecording: false }));
  setRecordingBeat(null);
  useAudioLevelStore.getState().unlisten();
  useAudioLevelStore.setState({ mic: 0, system: 0 });
  bridge.uninstall();
  vi.useRealTimers();
});

// The parts of the bar that changed in the DOM since the last call, by their test id, with the
// number of changes of each.
function changedParts(): Record<string, number> {
  const parts: Record<string, number> = {};
  const all = [...records, ...changes.takeRecords()];
  records = [];
  for (const record of all) {
    const target = record.target instanceof Element ? record.target : record.target.parentElement;
    const part = target?.closest("[data-testid]")?.getAttribute("data-testid") ?? "?";
    parts[part] = (parts[part] ?? 0) + 1;
  }
  return parts;
}

// One second of levels as the native side sends them, a pair every 50 ms.
async function levelsForASecond(level: (i: number) => number) {
  for (let i = 0; i < 20; i += 1) {
    act(() => void bridge.emit("audio-amplitude", { mic: level(i), system: level(i + 7) }));
    await act(() => vi.advanceTimersByTimeAsync(50));
  }
}

const fillChanges = (parts: Record<string, number>) => (parts["level-mic"] ?? 0) + (parts["level-sys"] ?? 0);

describe("the recording bar while it records", () => {
  it("draws moving levels in the meters alone, at most once a slot", async () => {
    changedParts();
    await levelsForASecond((i) => (i % 3) * 0.05);
    const parts = changedParts();
    expect(drawn.bar).toBe(0);
    // Each drawing changes a meter's fill and its data-fill.
    expect(fillChanges(parts)).toBeGreaterThan(0);
    expect(fillChanges(parts)).toBeLessThanOrEqual(2 * 2 * (1000 / LEVEL_SHOWN_INTERVAL_MS + 1));
    expect(
      Object.keys(parts).filter(
        (part) => !["level-mic", "level-sys", "recording-timer", "recording-status"].includes(part),
      ),
    ).toEqual([]);
    const shown = host.querySelector("[data-testid=level-mic]")?.getAttribute("data-fill");
    expect(Number(shown)).toBeCloseTo((19 % 3) * 0.05 * 500, 5);
  });

  it("draws nothing for levels that do not move a bar by a pixel", async () => {
    await levelsForASecond(() => 0.1);
    changedParts();
    await levelsForASecond((i) => 0.1 + (i % 2) * 0.0005);
    expect(fillChanges(changedParts())).toBe(0);
    expect(drawn.bar).toBe(0);
  });

  it("changes only the timer's text, and the beat of the status word, as the seconds pass", async () => {
    changedParts();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const parts = changedParts();
    expect(drawn.bar).toBe(0);
    expect(Object.keys(parts).sort()).toEqual(["recording-status", "recording-timer"]);
    expect(parts["recording-timer"]).toBeLessThanOrEqual(5 * 2);
    expect(host.querySelector("[data-testid=recording-timer]")?.textContent).toBe("00:00:06");
  });
});
