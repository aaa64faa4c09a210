// The pure rules of speaker naming: which turns go to a naming request, what a rename reports,
// and how a merge rewrites the stored cloud turns and the names.
import { describe, expect, it } from "vitest";
import type { Job } from "../../../cloud/types";
import { jobTurns, turnsForNaming } from "./namingTurns";
import { mergeCloudSegmentsText, mergeNames, otherSpeakers } from "./mergeSpeakers";
import { renameEvent } from "./saveRename";
import { positionUnder } from "./anchoredPosition";

const turn = (speaker: string, text: string, start_time: number) => ({
  speaker,
  text,
  start_time,
  end_time: start_time,
});

describe("the turns of a naming request", () => {
  it.each([
    [
      "the channel names become their keys",
      [turn("mic", "Hej", 1), turn("sys", "Hallå", 2)],
      [
        { speaker: "DU", text: "Hej", start: 1 },
        { speaker: "MÖTET", text: "Hallå", start: 2 },
      ],
    ],
    [
      "the speakerless cloud text is left out",
      [turn("MOLN", "Allt", 0), turn("MÖTET 2", "Ja", 3)],
      [{ speaker: "MÖTET 2", text: "Ja", start: 3 }],
    ],
    [
      "a missing start is none",
      [{ speaker: "TALARE 1", text: "Ok", end_time: 0 } as never],
      [{ speaker: "TALARE 1", text: "Ok", start: null }],
    ],
  ])("view turns: %s", (_case, turns, expected) => {
    expect(turnsForNaming(turns)).toEqual(expected);
  });

  const job = (segments: unknown): Job => ({ id: "j1", status: "COMPLETED", result: { segments } as never });
  it.each([
    [
      "texts trimmed, speakers made canonical, start kept",
      [
        { speaker: "mic", text: "  Hej  ", start: 1.5, end: 2 },
        { speaker: "MÖTET 1", text: "Då så", start: 4, end: 5 },
      ],
      [
        { speaker: "DU", text: "Hej", start: 1.5 },
        { speaker: "MÖTET 1", text: "Då så", start: 4 },
      ],
    ],
    [
      "blank texts, MOLN and missing speakers dropped",
      [
        { speaker: "MÖTET", text: "   ", start: 0 },
        { speaker: "MOLN", text: "Allt", start: 0 },
        { text: "Vem?", start: 1 },
        { speaker: "TALARE 2", text: "Jag", start: "3" },
      ],
      [{ speaker: "TALARE 2", text: "Jag", start: null }],
    ],
    ["no segments", undefined, []],
    ["segments that are no list", { a: 1 }, []],
  ])("job turns: %s", (_case, segments, expected) => {
    expect(jobTurns(job(segments))).toEqual(expected);
  });

  it("a job without a result has no turns", () => {
    expect(jobTurns({ id: "j", status: "PENDING", result: null })).toEqual([]);
  });
});

describe("what a rename reports", () => {
  const sources = { "MÖTET 1": "protocol", "MÖTET 2": "identify" } as const;
  const auto = ["MÖTET 1", "MÖTET 2", "MÖTET 3"];
  it.each([
    ["a first name", "", "Eva", "MÖTET 1", { was_auto: false, source: "manual", cleared: false, is_group: false }],
    [
      "a suggestion from the minutes replaced",
      "Bo",
      "Eva",
      "MÖTET 1",
      {
        was_auto: true,
        source: "protocol",
        cleared: false,
        is_group: false,
      },
    ],
    [
      "an identified group cleared",
      "Anna/Bo",
      "",
      "MÖTET 2",
      {
        was_auto: true,
        source: "identify",
        cleared: true,
        is_group: true,
      },
    ],
    [
      "an auto name without a known source",
      "Anna, Bo +2",
      "Cia",
      "MÖTET 3",
      {
        was_auto: true,
        source: "other",
        cleared: false,
        is_group: true,
      },
    ],
    [
      "a name the user gave, with a slash",
      "Anna/Bo",
      "Anna",
      "DU",
      {
        was_auto: false,
        source: "manual",
        cleared: false,
        is_group: false,
      },
    ],
  ])("%s", (_case, oldName, newName, key, expected) => {
    expect(renameEvent(oldName, newName, key, auto, sources)).toEqual(expected);
  });

  it("an unchanged name reports nothing", () => {
    expect(renameEvent("Eva", "Eva", "MÖTET 1", auto, sources)).toBeNull();
  });
});

describe("merging two labels", () => {
  const stored = JSON.stringify([
    { start_time: 0, end_time: 2, text: "Hej", speaker: "MÖTET 1", words: [1] },
    { start_time: 2, end_time: 4, text: "Eva här", speaker: "MÖTET 3" },
    { start_time: 4, end_time: 6, text: "Jag", speaker: "mic" },
    { start_time: 6, end_time: 8, text: "Igen", speaker: "MÖTET 3" },
  ]);

  it("gives every turn of the merged label the target's own label and keeps everything else", () => {
    const merged = JSON.parse(mergeCloudSegmentsText(stored, "MÖTET 3", "MÖTET 1")!);
    expect(merged.map((s: { speaker: string }) => s.speaker)).toEqual(["MÖTET 1", "MÖTET 1", "mic", "MÖTET 1"]);
    expect(merged[0]).toEqual(JSON.parse(stored)[0]);
    expect(merged[1]).toEqual({ ...JSON.parse(stored)[1], speaker: "MÖTET 1" });
  });

  it("takes the target's raw label from the first of its turns, or the key when it has none", () => {
    const intoDu = JSON.parse(mergeCloudSegmentsText(stored, "MÖTET 3", "DU")!);
    expect(intoDu[1].speaker).toBe("mic");
    const intoNew = JSON.parse(mergeCloudSegmentsText(stored, "MÖTET 3", "MÖTET 9")!);
    expect(intoNew[3].speaker).toBe("MÖTET 9");
  });

  it.each([
    ["not JSON", "{"],
    ["an object", '{"speaker":"MÖTET 1"}'],
  ])("refuses stored turns that are %s", (_c, text) => {
    expect(mergeCloudSegmentsText(text, "MÖTET 3", "MÖTET 1")).toBeNull();
  });

  it.each([
    ["the name moves to an unnamed target", { "MÖTET 3": "Eva" }, { "MÖTET 1": "Eva" }],
    ["a named target keeps its name", { "MÖTET 3": "Eva", "MÖTET 1": "Bo" }, { "MÖTET 1": "Bo" }],
    ["nothing to move", { DU: "Anna" }, { DU: "Anna" }],
  ])("names: %s", (_case, names, expected) => {
    const result = mergeNames(names, ["MÖTET 3", "MÖTET 1", "DU"], "MÖTET 3", "MÖTET 1");
    expect(result).toEqual({ names: expected, autoKeys: ["DU"] });
  });

  it("offers the other speakers on screen in order of first appearance", () => {
    const turns = [
      turn("mic", "a", 0),
      turn("MÖTET 3", "b", 1),
      turn("MOLN", "c", 2),
      turn("DU", "d", 3),
      turn("MÖTET 1", "e", 4),
    ];
    expect(otherSpeakers(turns, "MÖTET 3")).toEqual(["DU", "MÖTET 1"]);
  });
});

describe("where the rename editor lies", () => {
  const rect = (left: number, bottom: number) => ({ left, bottom }) as DOMRect;
  it.each([
    ["under the label", rect(100, 40), 1280, { top: 44, left: 100 }],
    ["inside the window's right edge", rect(1200, 40), 1280, { top: 44, left: 1016 }],
    ["inside its left edge", rect(2, 40), 1280, { top: 44, left: 8 }],
  ])("%s", (_case, label, width, expected) => {
    expect(positionUnder(label, width)).toEqual({ position: "fixed", ...expected });
  });
});
