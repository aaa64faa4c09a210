import { describe, expect, it } from "vitest";
import type { Segment } from "../../native/records";
import type { LiveSegment } from "../../stores/types";
import { isJustMade, segmentsAfterLoad } from "./shownSegmentsLoad";

const saved = (n: number): Segment[] =>
  Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    recording_id: 7,
    start_time: i * 2.5,
    end_time: i * 2.5 + 2,
    text: `s${i}`,
    speaker: "DU",
  }));
const live = (n: number): LiveSegment[] =>
  Array.from({ length: n }, (_, i) => ({ start_time: i, end_time: i + 1, text: `l${i}`, speaker: "DU", timestamp: i }));

describe("segmentsAfterLoad", () => {
  it.each([
    ["another recording: a longer live list is replaced", 2, 3, false, "answer"],
    ["another recording: an empty answer clears", 0, 3, false, "empty"],
    ["just made: the live list ahead stays", 2, 3, true, "keep"],
    ["just made: an answer as long replaces", 3, 3, true, "answer"],
    ["just made: an empty answer keeps the live text", 0, 3, true, "keep"],
    ["just made with nothing held: an empty answer clears", 0, 0, true, "empty"],
  ] as const)("%s", (_name, answered, held, justMade, outcome) => {
    const next = segmentsAfterLoad(saved(answered), live(held), justMade);
    if (outcome === "keep") expect(next).toBeNull();
    else if (outcome === "empty") expect(next).toEqual([]);
    else expect(next?.map((s) => s.text)).toEqual(saved(answered).map((s) => s.text));
  });

  it("stamps each saved segment with its start in milliseconds", () => {
    expect(segmentsAfterLoad(saved(2), [], false)?.map((s) => s.timestamp)).toEqual([0, 2500]);
  });
});

describe("isJustMade", () => {
  it.each([
    [7, "7", false, true],
    [7, "7", true, false],
    [7, "8", false, false],
    [7, null, false, false],
  ] as const)("recording %s, session %s, from the library %s", (id, session, fromHistory, expected) => {
    expect(isJustMade(id, session, fromHistory)).toBe(expected);
  });
});
