import { describe, expect, it } from "vitest";
import type { LiveSegment } from "../stores/types";
import { insertChunkSegment, segmentFromChunk } from "./chunkSegments";

const seg = (start: number, speaker: string, text: string): LiveSegment => ({
  text,
  start_time: start,
  end_time: start + 15,
  timestamp: start * 1000,
  speaker,
});
const view = (list: LiveSegment[] | null) => list?.map((s) => `${s.start_time} ${s.speaker}: ${s.text}`) ?? null;

describe("segmentFromChunk", () => {
  it("makes the segment of a chunk", () => {
    expect(segmentFromChunk({ audio: new Uint8Array(), speaker: "MÖTET", start: 12.5, duration: 3 }, "  hej ")).toEqual(
      {
        text: "hej",
        start_time: 12.5,
        end_time: 15.5,
        timestamp: 12_500,
        speaker: "MÖTET",
      },
    );
  });
});

describe("insertChunkSegment", () => {
  it.each([
    ["into an empty list", [], seg(0, "DU", " hej "), ["0 DU: hej"]],
    ["at the end", [seg(0, "DU", "a")], seg(15, "DU", "b"), ["0 DU: a", "15 DU: b"]],
    [
      "before later ones",
      [seg(0, "DU", "a"), seg(30, "DU", "c")],
      seg(15, "DU", "b"),
      ["0 DU: a", "15 DU: b", "30 DU: c"],
    ],
    ["after one with the same start", [seg(5, "DU", "a")], seg(5, "MÖTET", "b"), ["5 DU: a", "5 MÖTET: b"]],
    [
      "without the words its speaker said last",
      [seg(0, "DU", "vi ses på måndag klockan tio"), seg(10, "MÖTET", "klockan tio")],
      seg(15, "DU", "Klockan tio, då börjar vi"),
      ["0 DU: vi ses på måndag klockan tio", "10 MÖTET: klockan tio", "15 DU: då börjar vi"],
    ],
    [
      "keeping another speaker's words",
      [seg(0, "MÖTET", "klockan tio")],
      seg(15, "DU", "klockan tio då"),
      ["0 MÖTET: klockan tio", "15 DU: klockan tio då"],
    ],
  ])("inserts %s", (_name, list, segment, expected) => {
    expect(view(insertChunkSegment(list, segment))).toEqual(expected);
  });

  it("returns nothing when the chunk only repeats its speaker's last words", () => {
    const list = [seg(0, "DU", "och sedan går vi vidare")];
    expect(insertChunkSegment(list, seg(15, "DU", "går vi vidare"))).toBeNull();
    expect(insertChunkSegment(list, seg(15, "DU", "   "))).toBeNull();
    expect(list).toHaveLength(1);
  });

  it("trims the next segment of the same speaker once, and only that one", () => {
    const list = [
      seg(0, "DU", "början"),
      seg(30, "MÖTET", "då börjar vi"),
      seg(30, "DU", "då börjar vi nu"),
      seg(45, "DU", "då börjar vi igen"),
    ];
    expect(view(insertChunkSegment(list, seg(15, "DU", "klockan tio då börjar vi")))).toEqual([
      "0 DU: början",
      "15 DU: klockan tio då börjar vi",
      "30 MÖTET: då börjar vi",
      "30 DU: nu",
      "45 DU: då börjar vi igen",
    ]);
  });

  it("leaves the next segment when trimming would empty it", () => {
    const list = [seg(30, "DU", "börjar vi")];
    expect(view(insertChunkSegment(list, seg(15, "DU", "då börjar vi")))).toEqual([
      "15 DU: då börjar vi",
      "30 DU: börjar vi",
    ]);
  });

  it("keeps time order whatever order the answers come in", () => {
    let list: LiveSegment[] = [];
    for (const start of [30, 0, 15]) list = insertChunkSegment(list, seg(start, "DU", `text ${start}`)) ?? list;
    expect(list.map((s) => s.start_time)).toEqual([0, 15, 30]);
  });
});
