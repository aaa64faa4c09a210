import { describe, expect, it } from "vitest";
import type { LiveSegment } from "../stores/types";
import { addLocalSegment, relabelOwner } from "./ownerWrites";
import { RecordingOwners } from "./recordingOwners";

const seg = (speaker: string, start: number, end: number, text = "hej"): LiveSegment => ({
  text,
  start_time: start,
  end_time: end,
  timestamp: start * 1000,
  speaker,
});

describe("owner writes", () => {
  it("puts local text into the latest started recording, also while it is finished after its stop", () => {
    const owners = new RecordingOwners();
    expect(addLocalSegment(owners, seg("DU", 0, 1))).toBeNull();
    const a = owners.begin(0);
    owners.started(a, "1");
    expect(addLocalSegment(owners, seg("DU", 0, 1))).toBe(a);
    owners.stop(a);
    expect(addLocalSegment(owners, seg("DU", 2, 3))).toBe(a);
    const b = owners.begin(100_000);
    // The last speech of a still comes while b's start is awaited.
    expect(addLocalSegment(owners, seg("DU", 4, 5))).toBe(a);
    owners.started(b, "2");
    expect(addLocalSegment(owners, seg("MÖTET", 0, 1))).toBe(b);
    expect(a.segments).toHaveLength(3);
    expect(b.segments).toHaveLength(1);
  });

  it("relabels the list of the recording the turns were heard in, even after a new start", () => {
    const owners = new RecordingOwners();
    const a = owners.begin(0);
    a.segments = [seg("MÖTET", 10, 20), seg("DU", 10, 20)];
    const b = owners.begin(100_000);
    b.segments = [seg("MÖTET", 10, 20)];
    const turns = [
      { start: 5, end: 12, speaker: "MÖTET 1" },
      { start: 12, end: 30, speaker: "MÖTET 2" },
    ];
    expect(relabelOwner(owners, a.key, turns)).toBe(a);
    expect(a.segments.map((s) => s.speaker)).toEqual(["MÖTET 2", "DU"]);
    expect(b.segments[0]!.speaker).toBe("MÖTET");
    expect(relabelOwner(owners, a.key, turns)).toBeNull();
    expect(relabelOwner(owners, 99, turns)).toBeNull();
  });
});
