import { describe, expect, it } from "vitest";
import { ownerIsShown, persistableSegments, RecordingOwners } from "./recordingOwners";

const T0 = 1_700_000_000_000;
const fileAt = (ms: number) => `/data/recordings/session_${Math.round(ms * 1000)}.wav`;

describe("RecordingOwners", () => {
  it("gives each recording its own owner and generation", () => {
    const owners = new RecordingOwners();
    expect(owners.current()).toBeNull();
    const a = owners.begin(T0);
    expect(owners.running()).toBe(a);
    owners.stop(a);
    expect(owners.running()).toBeNull();
    expect(owners.current()).toBe(a);
    const b = owners.begin(T0 + 60_000);
    expect(b.generation).toBe(a.generation + 1);
    expect(owners.stillRunning(a.generation)).toBe(false);
    expect(owners.stillRunning(b.generation)).toBe(true);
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
    owners.release(b);
    expect(owners.byRecordingId(7)).toBeNull();
  });

  it("shows an owner's list only for the current recording while no other one is shown", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(T0);
    a.recordingId = 3;
    expect(ownerIsShown(owners, a, null)).toBe(true);
    expect(ownerIsShown(owners, a, 3)).toBe(true);
    expect(ownerIsShown(owners, a, 4)).toBe(false);
    owners.begin(T0 + 10_000);
    expect(ownerIsShown(owners, a, null)).toBe(false);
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
