process.env.TZ = "Europe/Stockholm";
import { beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({
  invoke: vi.fn(),
  save: vi.fn(),
  writeFile: vi.fn(),
}));
vi.mock("../native/bridge", () => ({ invoke: native.invoke }));
vi.mock("../native/dialog", () => ({ save: native.save }));
vi.mock("../native/fs", () => ({ writeFile: native.writeFile }));

import {
  type ExportRecording,
  hasAnalysis,
  hasTranscript,
  isExportable,
  parseExportAnalysis,
  pendingExportMeetings,
  saveDialogTarget,
  withoutExtension,
} from "./exportSource";

function recording(partial: Partial<ExportRecording> = {}): ExportRecording {
  return {
    id: 1,
    filename: "session_1712.wav",
    created_at: "2025-03-03T13:05:00Z",
    analysis_json: null,
    cloud_transcript: null,
    cloud_segments: null,
    speaker_map: null,
    has_segments: false,
    ...partial,
  };
}

beforeEach(() => {
  native.invoke.mockReset();
  native.save.mockReset();
  native.writeFile.mockReset();
});

describe("reading recordings", () => {
  it.each<[string, string | null, unknown]>([
    ["absent", null, null],
    ["not JSON", "{", null],
    ["an array", "[1]", null],
    ["blank summary, no lists", '{"summary":"  ","decisions":[" "],"actions":[]}', null],
    [
      "lists kept untrimmed, blanks dropped, values turned into text",
      '{"summary":5,"decisions":[" Köp ",""," ",7,null],"actions":"nej"}',
      { summary: "", decisions: [" Köp ", "7"], actions: [] },
    ],
    ["summary alone", '{"summary":"Bra möte."}', { summary: "Bra möte.", decisions: [], actions: [] }],
  ])("minutes: %s", (_name, text, expected) => {
    expect(parseExportAnalysis(text)).toEqual(expected);
  });

  it.each<[string, Partial<ExportRecording>, boolean, boolean]>([
    ["empty", {}, false, false],
    ["local segments", { has_segments: true }, true, false],
    ["cloud segments", { cloud_segments: '[{"text":"hej"}]' }, true, false],
    ["blank cloud segments and text", { cloud_segments: '[{"text":" "}]', cloud_transcript: " \n" }, false, false],
    ["minutes only", { analysis_json: '{"decisions":["x"]}' }, false, true],
  ])("%s", (_name, partial, transcript, analysis) => {
    const r = recording(partial);
    expect([hasTranscript(r), hasAnalysis(r), isExportable(r)]).toEqual([transcript, analysis, transcript || analysis]);
  });

  it.each([
    ["session_1712.wav", "session_1712"],
    ["möte.v2.wav", "möte.v2"],
    ["slut.", "slut."],
    ["utan", "utan"],
  ])("file name %s without its extension", (name, expected) => {
    expect(withoutExtension(name)).toBe(expected);
  });
});

describe("pendingExportMeetings", () => {
  it("tells what each holds before reading, then prefers cloud segments, then cloud text, then local segments", async () => {
    native.invoke.mockResolvedValue([
      { start_time: 5, end_time: 6, text: "sedan", speaker: "MÖTET" },
      { start_time: 1, end_time: 2, text: "först", speaker: "mic" },
    ]);
    const pending = pendingExportMeetings(
      [
        recording({
          id: 1,
          created_at: "2025-03-05T10:00:00Z",
          has_segments: true,
          speaker_map: '{"map":{"DU":"Eva"}}',
        }),
        recording({ id: 2, created_at: "okänt", cloud_transcript: "  Molntext  ", has_segments: true }),
        recording({
          id: 3,
          created_at: "2025-03-01T10:00:00Z",
          cloud_segments: '[{"text":"hej","speaker":"TALARE 1","start_time":0,"end_time":1}]',
          analysis_json: '{"summary":"S"}',
        }),
      ],
      1500,
    );
    expect(pending.map(({ createdAt, hasTranscript, hasAnalysis }) => [createdAt, hasTranscript, hasAnalysis])).toEqual(
      [
        ["2025-03-05T10:00:00Z", true, false],
        ["okänt", true, false],
        ["2025-03-01T10:00:00Z", true, true],
      ],
    );
    expect(native.invoke).not.toHaveBeenCalled();
    const meetings = [];
    for (const meeting of pending) meetings.push(await meeting.load());
    expect(native.invoke).toHaveBeenCalledWith("get_recording_segments", { recordingId: 1 });
    expect(meetings[2]).toEqual({
      createdAt: "2025-03-01T10:00:00Z",
      lines: [{ label: "Talare 1", text: "hej" }],
      analysis: { summary: "S", decisions: [], actions: [] },
      fallbackTitle: "session_1712",
    });
    expect(meetings[0]!.lines).toEqual([
      { label: "Eva", text: "först" },
      { label: "Mötet", text: "sedan" },
    ]);
    expect(meetings[1]!.lines).toEqual([{ label: null, text: "Molntext" }]);
  });
});

describe("saveDialogTarget", () => {
  it.each([
    ["docx", "single", { name: "Word-dokument", extensions: ["docx"] }],
    ["pdf", "combined", { name: "PDF-dokument", extensions: ["pdf"] }],
    ["md", "single", { name: "Markdown", extensions: ["md"] }],
    ["txt", "single", { name: "Textfil", extensions: ["txt"] }],
    ["pdf", "zip", { name: "Zip-arkiv", extensions: ["zip"] }],
  ] as const)("%s as %s asks through the save dialog and writes there", async (format, bundle, filter) => {
    native.save.mockResolvedValue("/home/u/ut.fil");
    expect(await saveDialogTarget.choose("Möten 2025-03-03.zip", format, bundle)).toBe("/home/u/ut.fil");
    expect(native.save).toHaveBeenCalledWith({ defaultPath: "Möten 2025-03-03.zip", filters: [filter] });
    const bytes = new Uint8Array([1, 2]);
    await saveDialogTarget.write("/home/u/ut.fil", bytes);
    expect(native.writeFile).toHaveBeenCalledWith("/home/u/ut.fil", bytes);
  });

  it("answers null when the dialog is cancelled", async () => {
    native.save.mockResolvedValue(null);
    expect(await saveDialogTarget.choose("Möte.pdf", "pdf", "single")).toBeNull();
  });
});
