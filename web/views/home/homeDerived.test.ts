import { describe, expect, it } from "vitest";
import { recordingRow } from "../../native/recordingRow.testutil";
import { linesToText, type TranscriptSegment } from "../../transcript/transcriptText";
import { deriveHome, type HomeInput } from "./homeDerived";
import { defaultTranscriptSource } from "./shownSegmentsLoad";

const seg = (start: number, text: string, speaker = "DU", end = start + 1): TranscriptSegment => ({
  start_time: start,
  end_time: end,
  text,
  speaker,
  timestamp: start * 1000,
});

const cloudSegments = JSON.stringify([
  { start_time: 0, end_time: 2, text: "Molnet ett", speaker: "TALARE 1" },
  { start_time: 3, end_time: 4, text: "Molnet två", speaker: "TALARE 2" },
]);

const derive = (over: Partial<HomeInput>) =>
  deriveHome({ activeJob: null, segments: [], transcriptSource: "local", names: {}, pauseBreakMs: 1500, ...over });

const texts = (segments: readonly TranscriptSegment[]) => segments.map((s) => s.text);

describe("shown segments and the source choice", () => {
  const local = [
    seg(5, "sen"),
    seg(1, "först"),
    { ...seg(0, "utan start"), start_time: undefined as unknown as number },
  ];
  it.each([
    ["nothing at all", {}, [], false],
    ["live segments only, sorted by start", { segments: local }, ["utan start", "först", "sen"], false],
    [
      "both, cloud chosen",
      { segments: local, activeJob: recordingRow({ cloud_segments: cloudSegments }), transcriptSource: "cloud" },
      ["Molnet ett", "Molnet två"],
      true,
    ],
    [
      "both, local chosen",
      { segments: local, activeJob: recordingRow({ cloud_segments: cloudSegments }), transcriptSource: "local" },
      ["utan start", "först", "sen"],
      true,
    ],
    [
      "cloud text only, whatever the source says",
      { activeJob: recordingRow({ cloud_transcript: "  Hela texten  " }), transcriptSource: "local" },
      ["Hela texten"],
      false,
    ],
    [
      "cloud segments win over the cloud text",
      { activeJob: recordingRow({ cloud_transcript: "Text", cloud_segments: cloudSegments }) },
      ["Molnet ett", "Molnet två"],
      false,
    ],
    ["a blank cloud text is none", { activeJob: recordingRow({ cloud_transcript: "   " }) }, [], false],
  ] as const)("%s", (_name, over, shown, offered) => {
    const derived = derive(over as Partial<HomeInput>);
    expect(texts(derived.shownSegments)).toEqual(shown);
    expect(derived.sourceChoiceOffered).toBe(offered);
  });

  it("numbers the cloud segments negatively and makes a cloud text one MOLN segment", () => {
    const separated = derive({ activeJob: recordingRow({ cloud_segments: cloudSegments }) });
    expect(separated.shownSegments.map((s) => [s.id, s.timestamp])).toEqual([
      [-1, 0],
      [-2, 0],
    ]);
    const text = derive({ activeJob: recordingRow({ cloud_transcript: "Hej" }) });
    expect(text.shownSegments).toEqual([
      { id: -1, start_time: 0, end_time: 0, text: "Hej", speaker: "MOLN", timestamp: 0 },
    ]);
    expect(text.cloudTextOnly).toBe(true);
    expect(text.paragraphs).toEqual(["Hej"]);
    expect(text.hasSpeakerTurns).toBe(false);
  });

  it("splits speakerless cloud text at pauses of pauseBreakMs", () => {
    const segments = [seg(0, "a", "MOLN", 1), seg(1.4, "b", "MOLN", 2), seg(3.5, "c", "MOLN", 4)];
    expect(derive({ segments }).paragraphs).toEqual(["a b", "c"]);
  });

  it("copies two turns as lines with names, an empty line between", () => {
    const derived = derive({ segments: [seg(0, "Hej", "DU"), seg(2, "Hallå", "MÖTET 1")] });
    expect(linesToText(derived.displayLines)).toBe("Du: Hej\n\nMötet 1: Hallå");
    expect(derived.hasSpeakerTurns).toBe(true);
  });

  it("shows an empty transcript for blank and no-speech segments", () => {
    const derived = derive({ segments: [seg(0, "  "), seg(1, "<|nospeech|>")] });
    expect(derived.shownSegments).toHaveLength(2);
    expect(derived.displayTurns).toEqual([]);
    expect(linesToText(derived.displayLines)).toBe("");
  });
});

describe("defaultTranscriptSource", () => {
  it.each([
    [null, "local"],
    [{ cloud_transcript: null, cloud_segments: null }, "local"],
    [{ cloud_transcript: " ", cloud_segments: "" }, "local"],
    [{ cloud_transcript: "Hej", cloud_segments: null }, "cloud"],
    [{ cloud_transcript: null, cloud_segments: "[]" }, "cloud"],
  ] as const)("%o is %s", (recording, source) => {
    expect(defaultTranscriptSource(recording)).toBe(source);
  });
});
