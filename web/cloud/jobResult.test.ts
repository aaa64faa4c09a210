import { describe, expect, it } from "vitest";

import { analysisRecordJson, jobAnalysis, jobSpeakerSegments, jobText, wordCount } from "./jobResult";
import type { Job } from "./types";

const job = (fields: Partial<Job>): Job => ({ id: "j", status: "COMPLETED", ...fields });

describe("jobAnalysis", () => {
  it.each<[string, Partial<Job>, unknown]>([
    [
      "full minutes",
      { analysis: { summary: " Mötet ", key_decisions: ["A"], action_items: ["B", "C"], template_used: "board" } },
      { summary: " Mötet ", decisions: ["A"], actions: ["B", "C"], template_used: "board" },
    ],
    ["no lists and no template", { analysis: { summary: "S" } }, { summary: "S", decisions: [], actions: [] }],
    ["no analysis", { analysis: null }, null],
    ["a blank summary", { analysis: { summary: "  \n" } }, null],
    ["a summary that is no text", { analysis: { summary: 5 as unknown as string } }, null],
    ["the service says the analysis failed", { analysis: { summary: "S" }, result: { analysis_failed: true } }, null],
    [
      "lists with other things in them keep their texts",
      {
        analysis: {
          summary: "S",
          key_decisions: ["A", 3, null] as unknown as string[],
          action_items: "x" as unknown as string[],
        },
      },
      { summary: "S", decisions: ["A"], actions: [] },
    ],
  ])("%s", (_what, fields, record) => {
    expect(jobAnalysis(job(fields))).toEqual(record);
  });

  it("stores the keys in their order and leaves out a missing template", () => {
    expect(analysisRecordJson({ template_used: "g", actions: ["b"], decisions: ["a"], summary: "s" })).toBe(
      '{"summary":"s","decisions":["a"],"actions":["b"],"template_used":"g"}',
    );
    expect(analysisRecordJson({ summary: "s", decisions: [], actions: [] })).toBe(
      '{"summary":"s","decisions":[],"actions":[]}',
    );
  });
});

describe("jobSpeakerSegments", () => {
  const seg = (speaker: unknown, text: unknown, start: unknown = 1, end: unknown = 2) => ({
    speaker,
    text,
    start,
    end,
  });
  it.each<[string, unknown, unknown]>([
    ["no segments", undefined, null],
    ["segments that are no list", { a: 1 }, null],
    ["every speaker MOLN", [seg("MOLN", "a"), seg("MOLN", "b")], null],
    ["MOLN and empty speakers only", [seg("MOLN", "a"), seg("", "b")], null],
    [
      "named speakers keep their order, empty texts go, empty speakers become MÖTET",
      [seg("TALARE 1", " hej "), seg("TALARE 2", "  "), seg("", "du", "x", null), seg("MOLN", "moln", 3, 4)],
      [
        { start_time: 1, end_time: 2, text: "hej", speaker: "TALARE 1" },
        { start_time: 0, end_time: 0, text: "du", speaker: "MÖTET" },
        { start_time: 3, end_time: 4, text: "moln", speaker: "MOLN" },
      ],
    ],
    ["a named speaker but no text left", [seg("TALARE 1", " "), seg("MOLN", "")], null],
    [
      "things that are no segments are passed over",
      [null, 7, seg("DU", "ja")],
      [{ start_time: 1, end_time: 2, text: "ja", speaker: "DU" }],
    ],
  ])("%s", (_what, segments, expected) => {
    const text = jobSpeakerSegments(job({ result: { segments: segments as never } }));
    expect(text === null ? null : JSON.parse(text)).toEqual(expected);
  });

  it("writes each segment's keys in their order", () => {
    expect(jobSpeakerSegments(job({ result: { segments: [{ text: "a", speaker: "DU", end: 2, start: 1 }] } }))).toBe(
      '[{"start_time":1,"end_time":2,"text":"a","speaker":"DU"}]',
    );
  });
});

describe("the job's text", () => {
  it.each([
    [undefined, "", 0],
    ["   ", "", 0],
    ["  Hej  där\n\tallihop ", "Hej  där\n\tallihop", 3],
  ])("%j", (text, trimmed, words) => {
    const t = jobText(job({ result: { text } }));
    expect(t).toBe(trimmed);
    expect(wordCount(t)).toBe(words);
  });
});
