import { beforeEach, describe, expect, it } from "vitest";
import type { Recording } from "../stores/types";
import { useAppStore } from "../stores/useAppStore";
import { ownerIsShown, persistableSegments, RecordingOwners } from "./recordingOwners";

const T0 = 1_700_000_000_000;
const seg = (text: string) => ({ text, start_time: 1, end_time: 2, timestamp: 1_000, speaker: "DU" });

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
    b.segments.push(seg("x"));
    expect(a.segments).toEqual([]);
    expect(a.current() && b.current()).toBe(true);
  });

  it("a new start ends the previous recording's run", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    owners.begin(T0 + 1);
    expect(a.running).toBe(false);
  });

  it("binds a row to the owner of its session key by equality alone, however close the starts", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    owners.started(a, "1700000000000000");
    const b = owners.begin(T0 + 300);
    owners.started(b, "1700000000300000");
    // A file-name time within milliseconds of a's start is still not a's key.
    expect(owners.bindRow("1700000000000001", 5)).toBeNull();
    expect(owners.bindRow(null, 5)).toBeNull();
    expect(owners.bindRow(undefined, 5)).toBeNull();
    expect(owners.bindRow("", 5)).toBeNull();
    expect(owners.bindRow("1700000000300000", 7)).toBe(b);
    expect(owners.bindRow("1700000000000000", 9)).toBe(a);
    expect([a.recordingId, b.recordingId]).toEqual([9, 7]);
    expect(owners.byRecordingId(7)).toBe(b);
  });

  it("text without a key goes to the latest recording whose start has answered", () => {
    const owners = new RecordingOwners();
    expect(owners.speaking()).toBeNull();
    const a = owners.begin(T0);
    expect(owners.speaking()).toBeNull();
    owners.started(a, "1");
    owners.stop(a);
    const b = owners.begin(T0 + 60_000);
    expect(owners.speaking()).toBe(a);
    owners.started(b, "2");
    expect(owners.speaking()).toBe(b);
  });

  it("a deleted recording's owner is released: no longer current, found by no lookup", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0, true);
    owners.started(a, "1");
    owners.bindRow("1", 3);
    a.segments = [seg("hej")];
    owners.releaseRecording(3);
    expect(a.current()).toBe(false);
    expect(owners.byRecordingId(3)).toBeNull();
    expect(owners.withKey(a.key)).toBeNull();
    expect(owners.bindRow("1", 4)).toBeNull();
    expect(persistableSegments(a)).toBeNull();
    // The token stays: a view owner taken before the delete does not become current again.
    expect(owners.current()?.key).toBe(a.key);
  });

  it("keeps the last eight owners; an older one is given up", () => {
    const owners = new RecordingOwners();
    const first = owners.begin(T0);
    for (let i = 1; i <= 8; i++) owners.begin(T0 + i);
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

  it("writes a streamed owner's list to its own recording id only", () => {
    const owners = new RecordingOwners();
    const local = owners.begin(T0, false);
    local.recordingId = 11;
    local.segments = [seg("lokalt")];
    expect(persistableSegments(local)).toBeNull();
    const a = owners.begin(T0 + 1, true);
    expect(persistableSegments(a)).toBeNull();
    a.segments = [seg("hej")];
    expect(persistableSegments(a)).toBeNull();
    a.recordingId = 12;
    expect(persistableSegments(a)).toEqual({
      recordingId: 12,
      segments: [{ start_time: 1, end_time: 2, text: "hej", speaker: "DU" }],
    });
  });
});
