import { beforeEach, describe, expect, it } from "vitest";
import type { Recording } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { ownerIsShown, persistableSegments, RecordingOwners } from "./recordingOwners";

const T0 = 1_700_000_000_000;
const fileAt = (ms: number) => `/data/recordings/session_${Math.round(ms * 1000)}.wav`;

beforeEach(() => useAppStore.setState({ activeJob: null, currentSessionId: null, isRecording: false }));

describe("RecordingOwners", () => {
  it("gives each recording its own owner and token", () => {
    const owners = new RecordingOwners();
    expect(owners.current()).toBeNull();
    const a = owners.begin(T0);
    expect(owners.running()).toBe(a);
    owners.stop(a);
    expect(owners.running()).toBeNull();
    expect(owners.current()).toBe(a);
    const b = owners.begin(T0 + 60_000);
    expect(b.key).toBe(a.key + 1);
    expect(owners.stillRunning(a.key)).toBe(false);
    expect(owners.stillRunning(b.key)).toBe(true);
    b.segments.push({ text: "x", start_time: 0, end_time: 1, timestamp: 0, speaker: "DU" });
    expect(a.segments).toEqual([]);
  });

  it("a new start ends the previous recording's run", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    owners.begin(T0 + 1);
    expect(a.running).toBe(false);
  });

  it("binds a recording id by the file's name time within 2,000 ms", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    const b = owners.begin(T0 + 60_000);
    expect(owners.bindFile(fileAt(T0 + 30_000), 5)).toBeNull();
    expect(owners.bindFile("/data/recordings/other.wav", 5)).toBeNull();
    expect(owners.bindFile(fileAt(T0 + 60_000 - 1_500), 7)).toBe(b);
    expect(owners.bindFile(fileAt(T0 + 60_000), 8)).toBeNull();
    expect(owners.bindFile(fileAt(T0 + 40), 9)).toBe(a);
    expect([a.recordingId, b.recordingId]).toEqual([9, 7]);
    expect(owners.byRecordingId(7)).toBe(b);
  });

  it("keeps the last eight owners; an older one is given up", () => {
    const owners = new RecordingOwners();
    const first = owners.begin(T0);
    for (let i = 1; i <= 8; i++) owners.begin(T0 + i * 60_000);
    expect(first.current()).toBe(false);
    expect(owners.withKey(first.key)).toBeNull();
    expect(owners.withKey(first.key + 1)?.current()).toBe(true);
  });

  it("shows an owner's list only for the latest recording while the view is its own", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    expect(ownerIsShown(owners, a)).toBe(true);
    useAppStore.setState({ currentSessionId: "9" });
    expect(ownerIsShown(owners, a)).toBe(false);
    a.recordingId = 3;
    useAppStore.setState({ activeJob: { id: 3 } as Recording, currentSessionId: "3" });
    expect(ownerIsShown(owners, a)).toBe(true);
    useAppStore.setState({ activeJob: { id: 4 } as Recording, currentSessionId: "4" });
    expect(ownerIsShown(owners, a)).toBe(false);
    // Closed with "Stäng": nothing shown in either sense, and its late text does not bring it back.
    useAppStore.setState({ activeJob: null, currentSessionId: null });
    expect(ownerIsShown(owners, a)).toBe(false);
    useAppStore.setState({ activeJob: null, currentSessionId: "3" });
    expect(ownerIsShown(owners, a)).toBe(true);
    owners.begin(T0 + 10_000);
    expect(ownerIsShown(owners, a)).toBe(false);
  });

  it("writes an owner's list to its own recording id only", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    expect(persistableSegments(a)).toBeNull();
    a.segments = [{ id: 1, text: "hej", start_time: 1, end_time: 2, timestamp: 1_000, speaker: "DU" }];
    expect(persistableSegments(a)).toBeNull();
    a.recordingId = 12;
    expect(persistableSegments(a)).toEqual({
      recordingId: 12,
      segments: [{ start_time: 1, end_time: 2, text: "hej", speaker: "DU" }],
    });
  });
});
