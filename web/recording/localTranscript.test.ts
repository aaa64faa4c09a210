import { describe, expect, it } from "vitest";
import { CancelGeneration } from "./cancelGeneration";
import { createErrorNotices, localChunkSegment, transcriptionErrorMessage } from "./localTranscript";

describe("localChunkSegment", () => {
  it("takes the chunk as it came", () => {
    expect(
      localChunkSegment(
        { text: " hej ", source: "DU", start: 1.5, end: 3, generation: 2 },
        10_000,
        new CancelGeneration(),
      ),
    ).toEqual({ text: " hej ", start_time: 1.5, end_time: 3, timestamp: 10_000, speaker: "DU" });
  });

  it("gives a chunk without times the arrival time in seconds", () => {
    const chunk = JSON.parse(JSON.stringify({ text: "hej", source: "MÖTET", start: null, end: null, generation: 0 }));
    expect(localChunkSegment(chunk, 12_345, new CancelGeneration())).toMatchObject({
      start_time: 12.345,
      end_time: 12.345,
      speaker: "MÖTET",
    });
  });

  it("drops what the cancel filter refuses", () => {
    const filter = new CancelGeneration();
    filter.beginCancel();
    const chunk = (generation: number) => ({ text: "hej", source: "DU", start: 0, end: 1, generation });
    expect(localChunkSegment(chunk(3), 0, filter)).toBeNull();
    filter.finishCancel(4);
    expect(localChunkSegment(chunk(3), 0, filter)).toBeNull();
    expect(localChunkSegment(chunk(4), 0, filter)).not.toBeNull();
    expect(localChunkSegment(null, 0, filter)).toBeNull();
  });
});

describe("transcriptionErrorMessage", () => {
  it.each([
    ["Igenkännaren kraschade", "Igenkännaren kraschade"],
    [new Error("fel"), "fel"],
    [null, ""],
    [42, "42"],
  ])("%s", (payload, text) => {
    expect(transcriptionErrorMessage(payload)).toBe(text);
  });
});

describe("createErrorNotices", () => {
  it("tells each text once per recording", () => {
    const notices = createErrorNotices();
    const cases: [string, number | null, boolean][] = [
      ["Modell saknas", null, true],
      ["Modell saknas", null, false],
      ["Modell saknas", 1, true],
      ["Modell saknas", 1, false],
      ["Sidecar (whisper-cli) kraschade: x", 1, true],
      ["Modell saknas", 1, false],
      ["Modell saknas", 2, true],
      ["Sidecar (whisper-cli) kraschade: x", 2, true],
      ["Modell saknas", 2, false],
    ];
    expect(cases.map(([message, recording]) => notices.shouldTell(message, recording))).toEqual(
      cases.map(([, , told]) => told),
    );
  });
});
